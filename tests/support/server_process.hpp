#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace vantorel::testing {

// A vantorel-server child process on loopback. The constructor starts it with
// --listen=127.0.0.1:0 plus `args` and waits for the line that names its port; the
// destructor stops it with SIGTERM (SIGKILL after a grace period) and reaps it.
class ServerProcess {
 public:
  ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                double start_timeout_sec = 20.0);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // What the server wrote to standard error so far (the start line, request log lines).
  const std::string& log() const;
  // SIGTERM, then wait; true when it exited with status 0.
  bool stop();

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;  // an unlinked file that holds the server's standard error
  int port_ = 0;
  mutable std::string log_;
};

}  // namespace vantorel::testing
