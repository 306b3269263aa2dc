#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when killed by a signal or the time limit
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::string stdin_text;
  bool close_stdin = true;  // end of input after stdin_text
  std::vector<std::pair<std::string, std::string>> env;  // added to or replacing the environment
  double timeout_sec = 60.0;
  // Standard error on a pseudo-terminal of `terminal_columns` columns instead of a pipe; what
  // the program writes there arrives in `err` as the terminal passes it on ("\n" as "\r\n").
  bool stderr_terminal = false;
  unsigned short terminal_columns = 100;
  std::string stdout_path;         // non-empty: standard output goes to this file instead
  bool close_stdout = false;       // the program starts with descriptor 1 closed
  bool close_stdout_pipe = false;  // the reading end of the output pipe is closed at once
  bool ignore_sigpipe = false;     // the program starts with SIGPIPE ignored
  std::vector<unsigned> cpus;      // non-empty: the program's affinity mask
};

// Runs the built vantorel binary with `args` (argv[0] is the binary path).
ProgramRun run_vantorel(const std::vector<std::string>& args, const ProgramOptions& options = {});
// Runs any program; args[0] is the executable path.
ProgramRun run_program(const std::vector<std::string>& args, const ProgramOptions& options = {});

// Waits for child `pid` to exit; at `deadline` it is killed and `timed_out` set (already set:
// waits without a limit). Returns the wait status.
int wait_for_exit(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timed_out);

}  // namespace vantorel::testing
