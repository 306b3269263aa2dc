#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

struct TerminalRun {
  int exit_code = -1;  // -1 when killed by a signal or the time limit
  bool timed_out = false;
  std::string terminal;  // what the pseudo-terminal showed (standard error, echoed answers)
  std::string file;      // what the program wrote to standard output
};

// A line typed on the terminal once `prompt` has appeared there.
struct TypedAnswer {
  std::string prompt;
  std::string line;  // without the line end
};

// Runs the built vantorel binary with `args`, standard input and standard error on a
// pseudo-terminal and standard output in a file, as `vantorel ... > file` typed at a shell.
// The answers are typed in order, each after its prompt appeared on the terminal; after the
// last one nothing more is typed (the terminal stays open).
TerminalRun run_vantorel_on_terminal(const std::vector<std::string>& args,
                                     const std::vector<TypedAnswer>& answers,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     double timeout_sec);

}  // namespace vantorel::testing
