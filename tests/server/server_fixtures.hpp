#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/api.hpp"
#include "server/storage.hpp"

#include "server/http/http_server.hpp"

namespace vantorel::testing {

// Documents written by the client's own payload builders for a fixed machine. `variant`
// changes the measured numbers so that each call gives a different, valid document.
std::string compute_document(int variant = 0, const std::string& session_id = "");
std::string precision_document(int variant = 0, const std::string& session_id = "");
std::string single_document(int variant = 0);
// A cache run with its four levels (L1 48 KiB, L2 1 MiB, L3 32 MiB as measured working sets),
// and a mem-mode run of a 256 x 256 x 256 float grid: 10 sweeps in 0.5 s, 4.026531840 GB/s
// for variant 0. `cpu_model` replaces the fixture's model when not empty.
std::string cache_document(int variant = 0);
std::string mem_document(int variant = 0, const std::string& cpu_model = "");

// A folder removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A throwaway PostgreSQL cluster: initdb and pg_ctl in a temporary folder, listening on a
// Unix socket only, stopped at destruction. As root the cluster runs as the "postgres"
// system user, since PostgreSQL refuses to run as root.
class PostgresCluster {
 public:
  // Empty when no PostgreSQL server binaries are installed (the reason in `why`).
  static std::unique_ptr<PostgresCluster> start(std::string& why);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new empty database of the cluster, as a postgresql:// URL.
  std::string create_database();

  // SIGSTOP to the server and every process it started, as if its machine hung; thaw()
  // sends SIGCONT. The destructor thaws a frozen cluster before stopping it.
  void freeze();
  void thaw();

 private:
  PostgresCluster() = default;
  std::vector<pid_t> processes() const;  // the postmaster first, then its children
  std::string bin_;
  std::string dir_;
  std::vector<std::string> run_as_;  // "runuser -u postgres --" as root, else empty
  int next_database_ = 0;
  bool running_ = false;
  std::vector<pid_t> frozen_;
};

// The API routes of one storage on a loopback port, served by a thread of this process.
class InProcessServer {
 public:
  InProcessServer(Storage& storage, const ApiSettings& settings,
                  const HttpLimits& limits = HttpLimits{});
  ~InProcessServer();
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  int port() const { return port_; }
  std::string base_url() const;

 private:
  ApiContext context_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = -1;
};

// The vantorel-server program, started with `args` plus --listen=127.0.0.1:0; its port is
// read from its start line. Stopped with SIGTERM (then SIGKILL) at destruction. A
// `launcher` (a command by its full path that ends by executing its arguments, such as
// unshare) runs first in the same process.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const std::string& log_path,
                const std::vector<std::string>& launcher = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base_url() const;
  // SIGKILL and reap; the destructor then has nothing left to do.
  void kill_hard();
  // SIGTERM and wait; the exit code, or -1 when it had to be killed.
  int stop();

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
  std::string retry_after;
};

HttpAnswer http_post(const std::string& base_url, const std::string& path, const std::string& body,
                     const std::string& content_type = "application/json");
HttpAnswer http_get(const std::string& base_url, const std::string& path);
// With "Authorization: Bearer <bearer>", none when `bearer` is empty.
HttpAnswer http_delete(const std::string& base_url, const std::string& path,
                       const std::string& bearer);
HttpAnswer http_get(const std::string& base_url, const std::string& path,
                    const std::string& bearer);
HttpAnswer http_post_empty(const std::string& base_url, const std::string& path,
                           const std::string& bearer);

}  // namespace vantorel::testing
