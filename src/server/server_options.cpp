/*
 * Turns the server's command line into a ServerOptions, every argument being a --name=value form
 * that is checked for syntax and range. The first bad argument ends parsing with valid false and
 * an error message; --help and --version end it at once with their flag set. The transport limits
 * are described by a table of flag descriptors, each with its range and a setter into HttpLimits,
 * and one routine parses any of them. The file also holds the usage and version texts and reads
 * the admin token from the first line of a regular file.
 */
#include "server/server_options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace vantorel {
namespace {

// True when `arg` starts with `prefix`, with the rest put in `rest`; on no match `rest` is left as
// it was.
bool take(std::string_view arg, std::string_view prefix, std::string& rest) {
  if (arg.substr(0, prefix.size()) != prefix) return false;
  rest = std::string(arg.substr(prefix.size()));
  return true;
}

// The whole text must be read and must not be empty: "12" passes, "12x", " 12" and "" fail. For a
// double, from_chars also reads forms such as "2.5", "1e3", "inf" and "nan", which the callers'
// range checks then judge.
template <typename T>
bool whole_number(const std::string& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The port is after the last colon, so "[::1]:8080" gives host "::1" and port 8080 once the
// brackets are stripped. A colon at position 0 (":8080") means an empty host and is refused; port
// 0 is accepted.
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

// PER_SECOND or PER_SECOND,BURST. Without a burst it is four times the rate and at least 1: "5"
// gives 5 and 20, "0.1" gives 0.1 and 1, and "0" gives 0 and 0, which turns the limit off. "10,3"
// sets the burst to 3.
bool parse_rate(const std::string& text, ServerOptions& options) {
  const auto comma = text.find(',');
  double rate = 0.0;
  // Written as !(rate >= 0.0) so that "nan" is refused too; "inf" fails the upper bound.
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

// The transport's limits: a count, or seconds with up to three decimals.
struct LimitFlag {
  // The argument's prefix including its '='; no prefix in the table is the start of another's
  // argument, because the '=' comes right after the name.
  const char* prefix;
  // Inclusive bounds on the parsed value.
  double min, max;
  // True for durations, which may have a fraction; false for counts, which must be whole and
  // unsigned.
  bool seconds;
  // Stores the checked value into its HttpLimits member.
  void (*set)(HttpLimits&, double);
};

// Each entry is tried by the loop in parse_server_options; an argument matching none of them is
// unknown.
const LimitFlag kLimitFlags[] = {
    {"--max-connections=", 1, 1e6, false,
     [](HttpLimits& l, double v) { l.max_connections = static_cast<std::size_t>(v); }},
    {"--max-connections-per-address=", 1, 1e6, false,
     [](HttpLimits& l, double v) { l.max_connections_per_address = static_cast<std::size_t>(v); }},
    {"--max-head-bytes=", 1024, 1 << 20, false,
     [](HttpLimits& l, double v) { l.max_head_bytes = static_cast<std::size_t>(v); }},
    {"--max-headers=", 1, 10000, false,
     [](HttpLimits& l, double v) { l.max_headers = static_cast<std::size_t>(v); }},
    {"--head-timeout=", 0.01, 3600, true,
     [](HttpLimits& l, double v) {
       // Seconds become milliseconds rounded to the nearest one: 0.0125 gives 12.5 and then 13 ms;
       // the lowest allowed value, 0.01, gives 10 ms.
       l.head_timeout = std::chrono::milliseconds(std::llround(v * 1e3));
     }},
    {"--body-timeout=", 0.01, 3600, true,
     [](HttpLimits& l, double v) {
       l.body_timeout = std::chrono::milliseconds(std::llround(v * 1e3));
     }},
    {"--idle-timeout=", 0.01, 3600, true,
     [](HttpLimits& l, double v) {
       l.idle_timeout = std::chrono::milliseconds(std::llround(v * 1e3));
     }},
    {"--workers=", 1, 256, false,
     [](HttpLimits& l, double v) { l.workers = static_cast<std::size_t>(v); }},
    {"--queue=", 1, 1e6, false,
     [](HttpLimits& l, double v) { l.queue_length = static_cast<std::size_t>(v); }},
};

// Counts go through an unsigned integer parse, so "1.5" or "-1" is refused for them, while
// durations are read as doubles. The negated range test also refuses "nan". With "--workers=0", 0
// is below the minimum of 1 and the flag is refused.
bool parse_limit(const LimitFlag& flag, const std::string& text, HttpLimits& limits) {
  double value = 0.0;
  if (flag.seconds) {
    if (!whole_number(text, value)) return false;
  } else {
    std::uint64_t count = 0;
    if (!whole_number(text, count)) return false;
    value = static_cast<double>(count);
  }
  if (!(value >= flag.min && value <= flag.max)) return false;
  flag.set(limits, value);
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

// Starts from the defaults in ServerOptions; an argument given twice keeps its last value. Help
// and version win only when they come before any bad argument, since parsing stops at the first
// failure.
ServerOptions parse_server_options(int argc, const char* const* argv) {
  ServerOptions options;
  // Marks the options invalid with `message` and yields them for the caller to return.
  const auto fail = [&](const std::string& message) {
    options.valid = false;
    options.error_message = message;
    return options;
  };
  // argv[0] is the program name and is skipped.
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
      // The URL is kept as given; open_storage splits it later by the same prefixes.
      if (rest.rfind("sqlite:", 0) != 0 && rest.rfind("postgresql://", 0) != 0 &&
          rest.rfind("postgres://", 0) != 0) {
        return fail("Invalid --database value (expected sqlite:PATH or postgresql://...): " + rest);
      }
      // "sqlite:" with no path passes the prefix check but names no file.
      if (rest == "sqlite:") return fail("Invalid --database value: sqlite: needs a file name");
      options.database = rest;
    } else if (take(arg, "--admin-token-file=", rest)) {
      if (rest.empty()) return fail("Invalid --admin-token-file value: empty path");
      options.admin_token_file = rest;
    } else if (take(arg, "--max-body=", rest)) {
      std::size_t bytes = 0;
      // Accepted range is 1024 bytes to 64 MiB, that is 67108864 bytes.
      if (!whole_number(rest, bytes) || bytes < 1024 || bytes > (std::size_t{64} << 20)) {
        return fail("Invalid --max-body value (1024 to 67108864 bytes): " + rest);
      }
      options.limits.max_body = bytes;
    } else if (int* milliseconds = timeout_option(arg, options.database_timeouts, rest)) {
      if (!whole_number(rest, *milliseconds) || *milliseconds < 1 || *milliseconds > 3'600'000) {
        // The flag's name is the argument up to its '=', for example "--db-pool-wait".
        return fail("Invalid " + arg.substr(0, arg.find('=')) +
                    " value (1 to 3600000 milliseconds): " + rest);
      }
    } else if (take(arg, "--sqlite-sync=", rest)) {
      // "full" maps to CommitSync::EachCommit and "normal" to CommitSync::Checkpoints.
      if (rest == "full") {
        options.sqlite_sync = CommitSync::EachCommit;
      } else if (rest == "normal") {
        options.sqlite_sync = CommitSync::Checkpoints;
      } else {
        return fail("Invalid --sqlite-sync value (expected full or normal): " + rest);
      }
    } else if (take(arg, "--rate-limit=", rest)) {
      if (!parse_rate(rest, options)) {
        return fail("Invalid --rate-limit value (expected PER_SECOND[,BURST]): " + rest);
      }
    } else {
      // Only arguments that none of the branches above took reach the limit table.
      const LimitFlag* flag = nullptr;
      for (const LimitFlag& candidate : kLimitFlags) {
        if (take(arg, candidate.prefix, rest)) flag = &candidate;
      }
      if (flag == nullptr) return fail("Unknown argument: " + arg);
      if (!parse_limit(*flag, rest, options.limits)) {
        // The prefix without its trailing '=', for example "--workers".
        const std::string name(flag->prefix, std::string_view(flag->prefix).size() - 1);
        char range[64];
        // %.10g prints the bounds without exponents at these sizes: "--head-timeout" reports
        // "seconds, 0.01 to 3600", and "--max-head-bytes" reports "1024 to 1048576".
        std::snprintf(range, sizeof range, "%s%.10g to %.10g", flag->seconds ? "seconds, " : "",
                      flag->min, flag->max);
        return fail("Invalid " + name + " value (" + range + "): " + rest);
      }
    }
  }
  return options;
}

// The defaults printed here are text only and must be kept in step with ServerOptions and
// HttpLimits by hand.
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
         "  --admin-token-file=PATH   Admin token (first line of a regular file): deleting,\n"
         "                            listing held and releasing results\n"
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
         "  --sqlite-sync=full|normal SQLite: full puts each submission on the disk\n"
         "                            before its answer (default); normal writes it to\n"
         "                            the system first and to the disk at the next\n"
         "                            checkpoint: a crash of the server loses nothing, a\n"
         "                            crash of the machine the last seconds' submissions\n"
         "\n"
         "Connection limits (a request over one is answered with the status shown):\n"
         "  --max-connections=N       Open connections in all (default: 1024)\n"
         "  --max-connections-per-address=N\n"
         "                            Open connections per client address (default: 32)\n"
         "  --max-head-bytes=BYTES    Request line and headers together (default: 16384; 431)\n"
         "  --max-headers=N           Header fields of a request (default: 100; 431)\n"
         "  --head-timeout=SECONDS    Time to send the request line and headers\n"
         "                            (default: 10; 408)\n"
         "  --body-timeout=SECONDS    Time to send the whole body (default: 30; 408)\n"
         "  --idle-timeout=SECONDS    A kept-alive connection waiting for its next request\n"
         "                            is closed after this (default: 5)\n"
         "  --workers=N               Threads that answer requests (default: 4)\n"
         "  --queue=N                 Requests waiting for a worker; past this, 503 at once\n"
         "                            (default: 256)\n"
         "  --version                 Show the version\n"
         "  --help                    Show this help message\n";
}

std::string server_version_text() { return "vantorel-server 1.0.0"; }

// Opens without blocking, checks with fstat that the descriptor is a regular file, warns when its
// group or others can read it, reads until the first newline or until more than kMaxLine bytes
// have arrived, and returns that first line without trailing CR, blanks or tabs. Each failure
// throws std::runtime_error; the descriptor is closed on every path.
std::string read_admin_token(const std::string& path, std::ostream& warnings) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    throw std::runtime_error("cannot read the admin token file " + path + ": " +
                             std::strerror(errno));
  }
  // Closes the descriptor when the function leaves, whether it returns or throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw std::runtime_error("cannot read the admin token file " + path + ": " +
                             std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error("the admin token file " + path + " is not a regular file");
  }
  // A readable file still gives its token; the mode is printed in octal, such as "0644".
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    warnings << "Warning: the admin token file " << path << " can be read by its group or others"
             << " (mode " << mode << "); chmod 600 it\n";
  }
  // The token is the first line; a longer first line than this is no token.
  constexpr std::size_t kMaxLine = 4096;
  std::string text;
  char buffer[1024];
  // Stops reading at the first newline or once the text passes kMaxLine, so a large file is never
  // read whole: at most one 1024-byte read beyond 4096 bytes.
  while (text.find('\n') == std::string::npos && text.size() <= kMaxLine) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw std::runtime_error("cannot read the admin token file " + path + ": " +
                               std::strerror(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Without a newline the whole text read is the line.
  std::string token = text.substr(0, text.find('\n'));
  // A file of 5000 bytes with no newline is read in five pieces up to 5000 bytes, the loop stops,
  // and the 5000-byte line is refused.
  if (token.size() > kMaxLine) {
    throw std::runtime_error("the first line of the admin token file " + path + " is longer than " +
                             std::to_string(kMaxLine) + " bytes");
  }
  // Only the end is trimmed, so a CRLF file works; leading blanks stay part of the token.
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) {
    token.pop_back();
  }
  if (token.empty()) throw std::runtime_error("the admin token file " + path + " is empty");
  return token;
}

}  // namespace vantorel
