// Arguments are the input split at NUL bytes: the parser must never throw or exit, and
// every refusal carries exactly one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"vantorel"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  const vantorel::BenchConfig config =
      vantorel::parse_command_line(static_cast<int>(args.size()), argv.data());
  if (!config.valid && config.error_message.empty()) std::abort();
  if (config.valid && !config.error_message.empty()) std::abort();
  if (config.valid && !config.show_help && !config.show_version) {
    std::string message;
    if (!config.validate(message)) std::abort();
  }
  return 0;
}
