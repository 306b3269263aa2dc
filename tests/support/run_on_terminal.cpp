/*
 * Runs the vantorel binary on a fresh pseudo-terminal with standard output sent to a temporary
 * file, and types scripted answers as their prompts appear. The parent builds argv and the
 * environment before forking, then reads the terminal in a poll loop until it closes or the
 * deadline passes. It reaps the child through wait_for_exit with the same deadline, then reads the
 * file back and unlinks it.
 */
#include "support/run_on_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/run_program.hpp"

extern char** environ;

namespace vantorel::testing {

TerminalRun run_vantorel_on_terminal(const std::vector<std::string>& args,
                                     const std::vector<TypedAnswer>& answers,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     double timeout_sec) {
  // mkstemp replaces XXXXXX in this writable array and returns an open descriptor, which the child
  // inherits and uses as its standard output.
  char path[] = "/tmp/vantorel-terminal-XXXXXX";
  const int file_fd = mkstemp(path);
  if (file_fd < 0) throw std::runtime_error("mkstemp failed");

  // Everything the child needs is built before the fork.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : env) {
      // An inherited variable is dropped when any override has the same key, matched as "KEY=" at
      // the start so that FOO does not drop FOOBAR; the overrides are appended afterwards.
      if (entry.rfind(key + "=", 0) == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<std::string> full{VANTOREL_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  // forkpty gives the child the terminal's slave side as standard input, output and error; the
  // child then swaps its standard output for the file.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    close(file_fd);
    unlink(path);
    throw std::runtime_error("forkpty failed");
  }
  if (pid == 0) {
    dup2(file_fd, STDOUT_FILENO);
    close(file_fd);
    execve(argv[0], argv.data(), envp.data());
    // Exit code 127 reports that execve failed.
    _exit(127);
  }
  close(file_fd);

  TerminalRun run;
  std::size_t next_answer = 0;
  std::size_t searched_from = 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeout_sec * 1000));
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{master, POLLIN, 0};
    // The 100 ms poll timeout keeps the deadline and prompt checks running even while the program
    // prints nothing.
    if (poll(&fd, 1, 100) < 0 && errno != EINTR) break;
    if (fd.revents != 0) {
      char buf[4096];
      const ssize_t r = read(master, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      // EIO: every holder of the terminal's other side has closed it, the program has ended.
      if (r <= 0) break;
      run.terminal.append(buf, static_cast<std::size_t>(r));
    }
    if (next_answer < answers.size()) {
      // The search starts just past the previous matched prompt, so one appearance of a prompt
      // answers only one entry; two identical prompts in a row each need their own appearance.
      const std::size_t at = run.terminal.find(answers[next_answer].prompt, searched_from);
      if (at != std::string::npos) {
        const std::string line = answers[next_answer].line + "\n";
        // A short or failed write ends the loop, and the child is then reaped as usual.
        if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        searched_from = at + answers[next_answer].prompt.size();
        ++next_answer;
      }
    }
  }

  // If timed_out is already set, the child has been killed and wait_for_exit blocks until it is
  // gone; otherwise it still allows the time that remains.
  const int status = wait_for_exit(pid, deadline, run.timed_out);
  close(master);
  run.exit_code = WIFEXITED(status) && !run.timed_out ? WEXITSTATUS(status) : -1;

  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  run.file = content.str();
  unlink(path);
  return run;
}

}  // namespace vantorel::testing
