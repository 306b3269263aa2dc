/*
 * Starts a vantorel server as a child process on an ephemeral loopback port, learns that port by
 * polling the server's standard error for its start line, and stops it with SIGTERM, escalating to
 * SIGKILL. Standard error lands in an unlinked temporary file whose descriptor both processes
 * share, so log() can re-read everything written so far at any time. port_ stays 0 unless the
 * start line was seen, and pid_ becomes -1 once the child has been reaped, so stop() and the
 * destructor never signal a reaped process.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace vantorel::testing {

ServerProcess::ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                             double start_timeout_sec) {
  // Standard error goes to a file, not a pipe: the request log must never fill a buffer
  // nobody reads and stall the server.
  char name[] = "/tmp/vantorel-server-log-XXXXXX";
  err_fd_ = mkstemp(name);
  if (err_fd_ < 0) return;
  // The open descriptor alone keeps the file alive; once it is closed, nothing is left on disk.
  unlink(name);
  std::vector<std::string> all = {binary, "--listen=127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(err_fd_, 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid_ < 0) return;
  const std::regex listening(R"(listening on http://127\.0\.0\.1:([0-9]+))");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(start_timeout_sec * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string& text = log();
    std::smatch match;
    if (std::regex_search(text, match, listening)) {
      port_ = std::stoi(match[1]);
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // exited before listening
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

const std::string& ServerProcess::log() const {
  log_.clear();
  if (err_fd_ < 0) return log_;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread leaves the shared file offset alone, so the child's writes keep landing at the end.
    const ssize_t n = pread(err_fd_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    log_.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return log_;
}

std::string ServerProcess::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool ServerProcess::stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 200 && !exited; ++i) {  // 10 s
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!exited) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  port_ = 0;
  return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop();
  if (err_fd_ >= 0) close(err_fd_);
}

}  // namespace vantorel::testing
