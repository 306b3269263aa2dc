#include "server/server_options.hpp"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace vantorel {
namespace {

bool take(std::string_view arg, std::string_view prefix, std::string& rest) {
  if (arg.substr(0, prefix.size()) != prefix) return false;
  rest = std::string(arg.substr(prefix.size()));
  return true;
}

template <typename T>
bool whole_number(const std::string& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parse_listen(const std::string& text, ServerOptions& options) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int port = 0;
  if (!whole_number(text.substr(colon + 1), port) || port < 0 || port > 65535) return false;
  options.host = host;
  options.port = port;
  return true;
}

bool parse_rate(const std::string& text, ServerOptions& options) {
  const auto comma = text.find(',');
  double rate = 0.0;
  if (!whole_number(text.substr(0, comma), rate) || !(rate >= 0.0) || rate > 1e6) return false;
  double burst = rate > 0.0 ? std::max(1.0, rate * 4.0) : 0.0;
  if (comma != std::string::npos &&
      (!whole_number(text.substr(comma + 1), burst) || !(burst >= 1.0) || burst > 1e6)) {
    return false;
  }
  options.rate_per_second = rate;
  options.rate_burst = burst;
  return true;
}

// The field that a --db-...-timeout=MS argument sets; null for other arguments.
int* timeout_option(std::string_view arg, DatabaseTimeouts& timeouts, std::string& rest) {
  if (take(arg, "--db-connect-timeout=", rest)) return &timeouts.connect_ms;
  if (take(arg, "--db-statement-timeout=", rest)) return &timeouts.statement_ms;
  if (take(arg, "--db-pool-wait=", rest)) return &timeouts.pool_wait_ms;
  if (take(arg, "--db-busy-timeout=", rest)) return &timeouts.busy_ms;
  return nullptr;
}

}  // namespace

ServerOptions parse_server_options(int argc, const char* const* argv) {
  ServerOptions options;
  const auto fail = [&](const std::string& message) {
    options.valid = false;
    options.error_message = message;
    return options;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string rest;
    if (arg == "--help" || arg == "-h") {
      options.show_help = true;
      return options;
    }
    if (arg == "--version" || arg == "-v") {
      options.show_version = true;
      return options;
    }
    if (take(arg, "--listen=", rest)) {
      if (!parse_listen(rest, options))
        return fail("Invalid --listen value (expected HOST:PORT): " + rest);
    } else if (take(arg, "--database=", rest)) {
      if (rest.rfind("sqlite:", 0) != 0 && rest.rfind("postgresql://", 0) != 0 &&
          rest.rfind("postgres://", 0) != 0) {
        return fail("Invalid --database value (expected sqlite:PATH or postgresql://...): " + rest);
      }
      if (rest == "sqlite:") return fail("Invalid --database value: sqlite: needs a file name");
      options.database = rest;
    } else if (take(arg, "--admin-token-file=", rest)) {
      if (rest.empty()) return fail("Invalid --admin-token-file value: empty path");
      options.admin_token_file = rest;
    } else if (take(arg, "--max-body=", rest)) {
      std::size_t bytes = 0;
      if (!whole_number(rest, bytes) || bytes < 1024 || bytes > (std::size_t{64} << 20)) {
        return fail("Invalid --max-body value (1024 to 67108864 bytes): " + rest);
      }
      options.max_body = bytes;
    } else if (int* milliseconds = timeout_option(arg, options.database_timeouts, rest)) {
      if (!whole_number(rest, *milliseconds) || *milliseconds < 1 || *milliseconds > 3'600'000) {
        return fail("Invalid " + arg.substr(0, arg.find('=')) +
                    " value (1 to 3600000 milliseconds): " + rest);
      }
    } else if (take(arg, "--rate-limit=", rest)) {
      if (!parse_rate(rest, options)) {
        return fail("Invalid --rate-limit value (expected PER_SECOND[,BURST]): " + rest);
      }
    } else {
      return fail("Unknown argument: " + arg);
    }
  }
  return options;
}

std::string server_usage_text(const std::string& program_name) {
  return "Usage: " + program_name +
         " [options]\n"
         "\n"
         "Receives, verifies and stores benchmark submissions and serves them.\n"
         "\n"
         "Options:\n"
         "  --listen=HOST:PORT        Address to listen on (default: 127.0.0.1:8080)\n"
         "  --database=URL            sqlite:PATH or postgresql://... (default:\n"
         "                            sqlite:vantorel-results.db)\n"
         "  --admin-token-file=PATH   Enables DELETE /api/results/{id} for this token\n"
         "  --max-body=BYTES          Largest accepted request body (default: 65536)\n"
         "  --rate-limit=N[,BURST]    Submissions per second per client address\n"
         "                            (default: 5,20; 0 turns the limit off)\n"
         "  --db-connect-timeout=MS   PostgreSQL: longest wait for a new connection\n"
         "                            (default: 5000)\n"
         "  --db-statement-timeout=MS PostgreSQL: longest run of one statement\n"
         "                            (statement_timeout; default: 10000); a server\n"
         "                            silent for a second longer loses the connection\n"
         "  --db-pool-wait=MS         Longest wait for a free database connection\n"
         "                            (default: 5000)\n"
         "  --db-busy-timeout=MS      SQLite: longest wait for another writer's lock\n"
         "                            (default: 5000)\n"
         "  --version                 Show the version\n"
         "  --help                    Show this help message\n";
}

std::string server_version_text() { return "vantorel-server 1.0.0"; }

std::string read_admin_token(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the admin token file " + path);
  std::string token;
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) {
    token.pop_back();
  }
  if (token.empty()) throw std::runtime_error("the admin token file " + path + " is empty");
  return token;
}

}  // namespace vantorel
