#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/config.hpp"
#include "app/output_buffer.hpp"
#include "app/sequences.hpp"
#include "exec/progress.hpp"
#include "platform/terminal.hpp"
#include "platform/topology.hpp"

namespace {

constexpr const char* kBanner =
    "\n"
    "  #     #     #     #     #  #######   #####   ######   #######  #\n"
    "  #     #    # #    ##    #     #     #     #  #     #  #        #\n"
    "  #     #   #   #   # #   #     #     #     #  ######   #####    #\n"
    "   #   #   #######  #  #  #     #     #     #  #   #    #        #\n"
    "    # #    #     #  #   # #     #     #     #  #    #   #        #\n"
    "     #     #     #  #    ##     #      #####   #     #  #######  #######\n"
    "\n";

int run(int argc, char** argv) {
  using namespace vantorel;
  const BenchConfig config = parse_command_line(argc, argv);
  // A process may be started with no arguments at all, not even its own name.
  const std::string program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "vantorel";

  if (config.show_version) {
    std::cout << version_string() << '\n';
    return 0;
  }
  if (config.show_help) {
    print_usage(program_name);
    return 0;
  }
  if (!config.valid) {
    std::cerr << "Error: " << config.error_message << '\n';
    if (!config.error_hint.empty()) std::cerr << config.error_hint << '\n';
    std::cerr << '\n';
    print_usage(program_name);
    return 1;
  }

  if (config.output == OutputFormat::Text) std::cout << kBanner;

  const CpuInfo cpu = detect_cpu_info();
  if (progress_wanted(config.output == OutputFormat::Text, config.quiet, is_terminal(STDERR_FILENO),
                      std::getenv("TERM"))) {
    set_progress_output(STDERR_FILENO);
  }
  return config.full_suite ? run_full_suite(config, cpu) : run_single(config, cpu);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output through a buffer that keeps the reason of a failed write: a report lost
  // to a full disk or a closed descriptor must not end as a success.
  vantorel::DescriptorBuffer out(STDOUT_FILENO);
  std::streambuf* const previous = std::cout.rdbuf(&out);
  int code = vantorel::run_with_exit_codes([&] { return run(argc, argv); }, std::cerr);
  out.pubsync();
  std::cout.rdbuf(previous);
  const std::string failure = vantorel::output_failure_message(out.error());
  if (!failure.empty()) {
    std::cerr << failure << '\n';
    code = 99;
  }
  return code;
}
