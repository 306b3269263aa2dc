#pragma once
#include <cstddef>
#include <iosfwd>
#include <string>

#include "server/http/http_server.hpp"
#include "server/storage.hpp"

namespace vantorel {

// The command line of vantorel-server.
struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port, printed at start
  std::string database = "sqlite:vantorel-results.db";
  std::string admin_token_file;  // empty: moderation is off
  double rate_per_second = 5.0;  // 0: no limit
  double rate_burst = 20.0;
  HttpLimits limits;  // --max-body is its max_body
  DatabaseTimeouts database_timeouts;
  CommitSync sqlite_sync = CommitSync::EachCommit;  // --sqlite-sync=full (normal: Checkpoints)
  bool show_help = false;
  bool show_version = false;
  bool valid = true;
  std::string error_message;
};

ServerOptions parse_server_options(int argc, const char* const* argv);
std::string server_usage_text(const std::string& program_name);
std::string server_version_text();

// The admin token: the file's first line without its line end. The file is opened without
// blocking, so that a FIFO cannot hold start-up,; std::runtime_error when it cannot be read, is not
// a regular file or holds no token. A line on `warnings` when its group or others may read it.
std::string read_admin_token(const std::string& path, std::ostream& warnings);

}  // namespace vantorel
