/*
 * Starts a program with pipes on standard input, output and error, feeds it text and collects its
 * output under a time limit, then reports the exit code. run_program builds argv and the
 * environment and can put standard error on a pseudo-terminal. It then forks and polls all the
 * pipe ends until both output streams close or the deadline passes, and wait_for_exit reaps the
 * child against that same deadline. run_vantorel puts the built binary's path in front of the
 * arguments.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vantorel::testing {
namespace {

// Reads and writes then return EAGAIN instead of blocking, so one stalled stream cannot hold up
// the others in the poll loop.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Checks with WNOHANG every 10 ms until the deadline, then kills the child and waits for it
// blocking; a caller that has already set timed_out gets the blocking wait at once.
int wait_for_exit(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        kill(pid, SIGKILL);
      } else {
        usleep(10'000);
      }
    }
  }
  return status;
}

ProgramRun run_program(const std::vector<std::string>& args, const ProgramOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec, so that a program started at the same time from another thread does not
  // hold this run's pipe ends open (and keep its end of data from arriving); dup2 onto 0, 1
  // and 2 clears the flag for the child's own copies.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : options.env) {
      if (entry.rfind(key + "=", 0) == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
  std::vector<char*> argv;
  // execve takes non-const pointers, hence the cast.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // With a terminal for standard error, the error pipe's places are taken by the terminal's
  // two sides. The slave side is opened here, before the fork, so the master never sees a
  // moment without a slave (which reads as end of data).
  if (options.stderr_terminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    winsize size{};
    size.ws_row = 24;
    // Only the column count is configurable; the terminal always has 24 rows.
    size.ws_col = options.terminal_columns;
    ioctl(master, TIOCSWINSZ, &size);
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    close(err_pipe[0]);
    close(err_pipe[1]);
    // The master takes the read end's place and the slave the write end's, so the rest of the
    // function handles the terminal like the error pipe.
    err_pipe[0] = master;
    err_pipe[1] = slave;
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Once 0, 1 and 2 are duplicated, all six original descriptors are closed, so the child keeps
    // no extra pipe ends.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    // A stdout_path replaces the output pipe with a truncated file; exit code 126 reports that it
    // could not be opened or duplicated.
    if (!options.stdout_path.empty()) {
      const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    if (options.close_stdout) close(1);
    // The disposition is set explicitly because an ignored SIGPIPE is inherited across fork and
    // exec, and the parent ignores it below.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (!options.cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (unsigned cpu : options.cpus) CPU_SET(cpu, &set);
      // Exit code 125 reports that the CPU affinity could not be set.
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.close_stdout_pipe) close(out_pipe[0]);
  // Writing to a stdin pipe whose reader has gone then fails with EPIPE, instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);

  ProgramRun run;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  set_nonblocking(in_fd);
  // With no input text and close_stdin set, the child sees end of input at once; with close_stdin
  // false, the write end stays open until after the loop.
  if (options.stdin_text.empty() && options.close_stdin) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = options.close_stdout_pipe ? -1 : out_pipe[0];
  int err_fd = err_pipe[0];
  if (out_fd >= 0) set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(options.timeout_sec * 1000));
  // The loop runs while either output stream is still open; input left to write does not keep it
  // going on its own.
  while (out_fd >= 0 || err_fd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0 && written < options.stdin_text.size()) fds[n++] = {in_fd, POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Waits at most 100 ms or the time left, whichever is less.
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left > 100 ? 100 : left)) < 0 &&
        errno != EINTR) {
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, options.stdin_text.data() + written,
                                options.stdin_text.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Any write error other than EAGAIN, such as EPIPE once the child has closed its input,
        // counts all the text as written, so the input is no longer polled.
        if (w < 0 && errno != EAGAIN) written = options.stdin_text.size();
        if (written >= options.stdin_text.size() && options.close_stdin) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& target = fds[i].fd == out_fd ? run.out : run.err;
      if (r > 0) {
        target.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Closes whatever is still open, including the input end when close_stdin was false.
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  // A child may close its output and still run on: the time limit holds for the exit as well.
  const int status = wait_for_exit(pid, deadline, run.timed_out);
  // An exit code is reported only for a normal exit within the time limit; a signal or a timeout
  // gives -1.
  run.exit_code = WIFEXITED(status) && !run.timed_out ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun run_vantorel(const std::vector<std::string>& args, const ProgramOptions& options) {
  // VANTOREL_BINARY becomes argv[0], which is also the path execve runs.
  std::vector<std::string> full{VANTOREL_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  return run_program(full, options);
}

}  // namespace vantorel::testing
