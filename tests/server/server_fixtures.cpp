/*
 * Supplies what the server tests run against. It builds fixture documents with the client's
 * payload builders for one fixed machine, runs a throwaway PostgreSQL cluster through initdb and
 * pg_ctl, serves the API in-process on a loopback port, and starts the server binary as a child
 * process. The cluster takes connections only through a Unix socket in its own folder, and
 * create_database hands out a fresh database on each call. freeze and thaw stop and resume the
 * cluster's processes, so a test can make the database stall. The HTTP helpers open a new client
 * per request and turn any reply, or the lack of one, into an HttpAnswer.
 */
#include "server_fixtures.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "submit/payloads.hpp"
#include "support/run_program.hpp"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The machine every fixture document describes. The screening bounds in the tests follow from its
// 16 logical and 8 physical cores.
CpuInfo fixture_cpu() {
  CpuInfo cpu;
  cpu.arch = "x86_64";
  cpu.vendor = "GenuineIntel";
  cpu.model = "Fixture CPU @ 3.00GHz";
  cpu.logical_cores = 16;
  cpu.physical_cores = 8;
  cpu.cache.l1_data = 48 * 1024;
  cpu.cache.l2 = 1024 * 1024;
  cpu.cache.l3 = 32 * 1024 * 1024;
  cpu.cache.has_l1 = cpu.cache.has_l2 = cpu.cache.has_l3 = true;
  return cpu;
}

SubmissionPlatform fixture_platform() {
  SubmissionPlatform platform;
  // Reports SSE2, AVX and AVX2; other SIMD flags keep their defaults.
  platform.simd.sse2 = platform.simd.avx = platform.simd.avx2 = true;
  platform.os_version = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64";
  return platform;
}

BenchConfig fixture_config() {
  BenchConfig config;
  config.size = GridSize{256, 256, 256};
  config.threads = 16;
  return config;
}

// Returns the text after marker on the first line that holds it. It returns an empty string when
// no line does or the file cannot be opened, which the start-up poll reads as "not yet".
std::string first_line_after(const std::string& path, const std::string& marker) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(marker);
    if (at != std::string::npos) return line.substr(at + marker.size());
  }
  return {};
}

httplib::Client client_for(const std::string& base_url) {
  httplib::Client client(base_url);
  // Connect 5 s, read 20 s, write 10 s, so a hung server fails one request instead of stalling the
  // test run.
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(20, 0);
  client.set_write_timeout(10, 0);
  return client;
}

// With no response, as on a refused connection or a timeout, the answer stays default-constructed.
// Absent headers come back from httplib as empty strings.
HttpAnswer answer_of(const httplib::Result& result) {
  HttpAnswer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.body = result->body;
  answer.content_type = result->get_header_value("Content-Type");
  answer.retry_after = result->get_header_value("Retry-After");
  return answer;
}

}  // namespace

std::string compute_document(int variant, const std::string& session_id) {
  ComputeSubmission s;
  s.st_time_sec = 10.000123;
  // variant shifts both rates so each document differs. Scores truncate 100 x GFLOPS: variant 0
  // gives st 512 and mt 3898, and overall = trunc(3898 x 0.7 + 512 x 0.3) = trunc(2882.2) = 2882.
  s.st_gflops = 5.123456789123 + variant * 0.0137;
  s.st_threads = 1;
  s.mt_time_sec = 10.000456;
  s.mt_gflops = 38.987654321 + variant * 0.291;
  s.mt_threads = 16;
  // The client's scoring of the compute benchmark.
  s.st_score = static_cast<std::int32_t>(100.0 * s.st_gflops);
  s.mt_score = static_cast<std::int32_t>(100.0 * s.mt_gflops);
  s.overall_score = static_cast<std::int32_t>(s.mt_score * 0.7 + s.st_score * 0.3);
  s.simd_level = "scalar_fp64";
  s.frequency_available = true;
  s.min_mhz = 2900.5;
  s.max_mhz = 4100.25;
  s.avg_mhz = 3800.125;
  s.os_version = "Debian GNU/Linux 12";
  s.session_id = session_id;
  BenchConfig config = fixture_config();
  config.threads = 16;
  return build_compute_payload(s, config, fixture_cpu(), "fixture", fixture_platform());
}

std::string precision_document(int variant, const std::string& session_id) {
  PrecisionSubmission s;
  // The entry order fixes the indices the screen tests address: 0 float, 1 fp64, 2 fp16, 3 int8, 4
  // fp4.
  const char* names[] = {"float", "fp64", "fp16", "int8", "fp4"};
  for (int i = 0; i < 5; ++i) {
    PrecisionSubmissionEntry e;
    e.precision = names[i];
    e.fp16_mode = "emulated";
    // fp4 takes half a byte per element and the rest take 4.0. Only int8 is an integer type, and
    // the entries from fp16 on are emulated.
    e.bytes_per_element = i == 4 ? 0.5 : 4.0;
    e.is_integer = i == 3;
    e.is_emulated = i >= 2;
    e.time_min_sec = 0.01 + i * 0.001 + variant * 1e-6;
    e.time_avg_sec = e.time_min_sec * 1.01;
    e.time_stddev_sec = 0.0001;
    // Rates fall with the index: 100, 50, 33.3, 25 and 20 GFLOPS at variant 0, with the maximum 2
    // % above each.
    e.gflops_avg = 100.0 / (i + 1) + variant * 0.01;
    e.gflops_max = e.gflops_avg * 1.02;
    e.total_flops = 123456789u + static_cast<unsigned>(i);
    e.iterations = 5000;
    s.entries.push_back(e);
  }
  s.os_version = "Debian GNU/Linux 12";
  s.session_id = session_id;
  return build_precision_payload(s, fixture_config(), fixture_cpu(), "fixture", fixture_platform());
}

// A cache-mode run in float; variant moves the average time, the average rate and the flop count.
std::string single_document(int variant) {
  BenchResult r;
  r.time_avg = 0.5 + variant * 1e-5;
  r.time_min = 0.49;
  r.time_stddev = 0.01;
  r.gflops_avg = 77.25 + variant * 0.125;
  r.gflops_max = 80.5;
  r.total_flops = 38625000000ull + static_cast<std::uint64_t>(variant);
  r.iterations = 10;
  BenchConfig config = fixture_config();
  config.mode = BenchMode::Cache;
  config.precision = PrecisionType::Float;
  return build_single_payload(r, config, fixture_cpu(), "fixture", fixture_platform());
}

// Each level's working set is smaller than its paired cache size, yet only the first three levels
// are flagged as fitting.
std::string cache_document(int variant) {
  CacheBenchResult result;
  const std::uint64_t sizes[] = {36864, 786432, 25165824, 134217720};
  const std::uint64_t caches[] = {49152, 1048576, 33554432, 134217728};
  const double times[] = {0.0000012345, 0.0000456789, 0.0031234567, 0.0201234567};
  for (std::int32_t i = 0; i < 4; ++i) {
    CacheLevelResult level;
    level.level = i;
    level.data_size_bytes = sizes[i];
    level.cache_size_bytes = caches[i];
    level.time_min_sec = times[i] * (1.0 + variant * 1e-3);
    level.time_avg_sec = level.time_min_sec * 1.25;
    // Level 0 at variant 0: 36864 bytes / 1.2345 us is about 29.86 GB/s. The flop count rounds the
    // byte count down to a multiple of twelve first: 36864 / 12 x 3 = 9216 flops.
    level.bandwidth_gbs = static_cast<double>(sizes[i]) / level.time_min_sec / 1e9;
    level.gflops = static_cast<double>(sizes[i] / 12 * 3) / level.time_min_sec / 1e9;
    level.fits_in_cache = i < 3;
    result.levels.push_back(level);
  }
  BenchConfig config = fixture_config();
  config.mode = BenchMode::Cache;
  return build_cache_payload(result, config, fixture_cpu(), "fixture", fixture_platform());
}

// A memory-mode float run whose rates follow from its flops: 2 x 256^3 x 10 = 335544320. That
// gives about 0.671 GFLOPS on average over 0.5 s and 0.685 at best over 0.49 s. An empty cpu_model
// keeps the fixture model.
std::string mem_document(int variant, const std::string& cpu_model) {
  BenchResult r;
  r.iterations = 10;
  r.total_flops = 2ull * 256 * 256 * 256 * r.iterations;
  r.time_avg = 0.5 + variant * 1e-5;
  r.time_min = 0.49;
  r.time_stddev = 0.01;
  r.gflops_avg = static_cast<double>(r.total_flops) / r.time_avg / 1e9;
  r.gflops_max = static_cast<double>(r.total_flops) / r.time_min / 1e9;
  BenchConfig config = fixture_config();
  config.mode = BenchMode::Mem;
  config.precision = PrecisionType::Float;
  CpuInfo cpu = fixture_cpu();
  if (!cpu_model.empty()) cpu.model = cpu_model;
  return build_single_payload(r, config, cpu, "fixture", fixture_platform());
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vantorel-test-XXXXXX").string();
  // mkdtemp writes the unique name into the pattern's own buffer, so pattern holds the created
  // path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Returns nullptr, with the reason in why, when no server binaries exist, so callers can skip. Any
// later failure throws instead.
std::unique_ptr<PostgresCluster> PostgresCluster::start(std::string& why) {
  std::string bin;
  std::error_code error;
  // Among the version folders holding both initdb and pg_ctl, keeps the one whose path compares
  // greatest as a string. An unreadable folder sets error and leaves the loop with nothing to
  // visit.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const fs::path candidate = entry.path() / "bin";
    if (fs::exists(candidate / "initdb") && fs::exists(candidate / "pg_ctl") &&
        candidate.string() > bin) {
      bin = candidate.string();
    }
  }
  if (bin.empty()) {
    why = "PostgreSQL server binaries (initdb, pg_ctl) are not installed";
    return nullptr;
  }
  // The cluster is owned from here on, so a throw below runs the destructor, which removes the
  // folder. running_ stays false until pg_ctl start succeeds, so a failed start is never stopped.
  std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
  cluster->bin_ = bin;
  std::string pattern = "/tmp/vantorel-pg-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  cluster->dir_ = pattern;
  // initdb and the server refuse to run as root. Under root, the folder is handed to the postgres
  // account and each command is prefixed with runuser.
  if (geteuid() == 0) {
    const passwd* user = getpwnam("postgres");
    if (user == nullptr) throw std::runtime_error("running as root without a postgres user");
    if (chown(pattern.c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("chown of the cluster folder failed");
    }
    const std::string runuser =
        fs::exists("/usr/sbin/runuser") ? "/usr/sbin/runuser" : "/sbin/runuser";
    cluster->run_as_ = {runuser, "-u", "postgres", "--"};
  }
  // Runs one command under run_as_ with a 60 s limit, and throws with the command's output on a
  // non-zero exit.
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> full = cluster->run_as_;
    full.insert(full.end(), args.begin(), args.end());
    ProgramOptions options;
    options.timeout_sec = 60;
    const ProgramRun result = run_program(full, options);
    if (result.exit_code != 0) {
      throw std::runtime_error(args[0] + " failed: " + result.out + result.err);
    }
  };
  const std::string data = cluster->dir_ + "/data";
  // Trust authentication and the superuser vantorel let the connection strings connect without a
  // password. --no-sync skips flushing the new data to disk.
  run({bin + "/initdb", "-D", data, "-A", "trust", "-U", "vantorel", "--no-sync", "-E", "UTF8",
       "--locale=C"});
  // -w waits up to 30 s for the server to come up. -k puts its socket in the cluster folder, an
  // empty listen_addresses opens no TCP port, and -F turns off fsync.
  run({bin + "/pg_ctl", "-D", data, "-l", cluster->dir_ + "/log", "-w", "-t", "30", "-o",
       "-k " + cluster->dir_ + " -c listen_addresses='' -F", "start"});
  cluster->running_ = true;
  return cluster;
}

PostgresCluster::~PostgresCluster() {
  // Thaws first, because a stopped postmaster could not act on the shutdown request. Immediate
  // mode skips a clean shutdown, and the result is ignored.
  thaw();
  if (running_) {
    std::vector<std::string> args = run_as_;
    args.insert(args.end(),
                {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
    ProgramOptions options;
    options.timeout_sec = 60;
    run_program(args, options);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Each call creates results1, results2 and so on from a counter, connecting through the socket
// folder given as host. The connection is closed on every path before any throw.
std::string PostgresCluster::create_database() {
  const std::string name = "results" + std::to_string(++next_database_);
  const std::string admin = "postgresql:///postgres?host=" + dir_ + "&user=vantorel";
  PGconn* conn = PQconnectdb(admin.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot reach the test cluster: " + message);
  }
  PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("CREATE DATABASE failed");
  // Connection string for the new database, over the same socket and user.
  return "postgresql:///" + name + "?host=" + dir_ + "&user=vantorel";
}

// Returns the postmaster's pid first, then its direct children found in /proc. An empty list means
// no readable pid file.
std::vector<pid_t> PostgresCluster::processes() const {
  std::ifstream pid_file(dir_ + "/data/postmaster.pid");
  pid_t postmaster = 0;
  if (!(pid_file >> postmaster) || postmaster <= 0) return {};
  std::vector<pid_t> found = {postmaster};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent is the second field after the command name, which may hold spaces.
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Parsing resumes after the last ')', so a ')' inside the command name cannot shift the
    // fields.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    std::string state;
    pid_t parent = 0;
    // state is read only to step past it; the parent pid comes next.
    if (fields >> state >> parent && parent == postmaster) found.push_back(std::stoi(name));
  }
  return found;
}

// Stops the postmaster and then its children with SIGSTOP, recording each stopped pid for thaw.
// Does nothing when no postmaster is found or it cannot be signalled.
void PostgresCluster::freeze() {
  const std::vector<pid_t> running = processes();
  if (running.empty() || kill(running[0], SIGSTOP) != 0) return;
  frozen_.push_back(running[0]);
  // Children are listed once the postmaster is stopped: it starts none that would escape.
  const std::vector<pid_t> stopped = processes();
  for (std::size_t i = 1; i < stopped.size(); ++i) {
    if (kill(stopped[i], SIGSTOP) == 0) frozen_.push_back(stopped[i]);
  }
}

void PostgresCluster::thaw() {
  // Resumes in reverse order, children before the postmaster. Clearing the list makes a second
  // call do nothing.
  for (auto pid = frozen_.rbegin(); pid != frozen_.rend(); ++pid) kill(*pid, SIGCONT);
  frozen_.clear();
}

// Serves the API from a background thread on a loopback port the OS chooses. The body limit always
// comes from settings and overrides the one in limits.
InProcessServer::InProcessServer(Storage& storage, const ApiSettings& settings,
                                 const HttpLimits& limits)
    : context_(storage, settings) {
  configure_server(router_, settings);
  register_api_routes(router_, context_);
  HttpLimits with_body = limits;
  with_body.max_body = settings.max_body;
  server_ = std::make_unique<HttpServer>(router_, with_body);
  // Port 0 lets the OS pick a free port; a negative result means bind failed.
  port_ = server_->bind("127.0.0.1", 0);
  if (port_ < 0) throw std::runtime_error("cannot bind a loopback port");
  // The socket already listens: connections wait in its backlog until run() accepts them.
  thread_ = std::thread([this] { server_->run(); });
}

InProcessServer::~InProcessServer() {
  // stop must come first, so that run() returns and join does not wait forever.
  server_->stop();
  thread_.join();
}

std::string InProcessServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Runs the server binary, behind an optional launcher prefix, on a port the OS chooses. It learns
// the port from the listening line in the server's log.
ServerProcess::ServerProcess(const std::vector<std::string>& args, const std::string& log_path,
                             const std::vector<std::string>& launcher) {
  std::vector<std::string> full = launcher;
  full.insert(full.end(), {VANTOREL_SERVER_BINARY, "--listen=127.0.0.1:0"});
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of full, which stay alive until execv runs in the child.
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The original descriptor closes on exec. Its dup2 copies on stdout and stderr do not carry that
  // flag, so the server still writes to the log.
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open " + log_path);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(log, 1);
    dup2(log, 2);
    execv(argv[0], argv.data());
    // Exit code 127 if execv fails. _exit skips the atexit handlers and stdio buffers the child
    // inherited from the parent.
    _exit(127);
  }
  close(log);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string rest = first_line_after(log_path, "listening on http://127.0.0.1:");
    if (!rest.empty()) {
      // stoi reads the leading digits of the rest of the line as the port.
      port_ = std::stoi(rest);
      return;
    }
    int status = 0;
    // A child that has already exited is reaped here and pid_ is cleared, so the destructor
    // signals nothing. Its log goes into the error.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream in(log_path);
      std::stringstream text;
      text << in.rdbuf();
      throw std::runtime_error("vantorel-server ended at start: " + text.str());
    }
    std::this_thread::sleep_for(20ms);
  }
  // A throwing constructor runs no destructor, so the child must be killed here.
  kill_hard();
  throw std::runtime_error("vantorel-server did not start in time");
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Sends SIGKILL and reaps the child. Setting pid_ to -1 makes later stop and kill_hard calls
// return at once.
void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Asks the server to end with SIGTERM and polls every 10 ms for up to 20 s. Returns its exit
// status, or -1 when it was not running, died from a signal, or had to be killed.
int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill_hard();
  return -1;
}

// Each helper builds a fresh client with the timeouts above and converts the result.
HttpAnswer http_post(const std::string& base_url, const std::string& path, const std::string& body,
                     const std::string& content_type) {
  auto client = client_for(base_url);
  return answer_of(client.Post(path.c_str(), body, content_type.c_str()));
}

HttpAnswer http_get(const std::string& base_url, const std::string& path) {
  auto client = client_for(base_url);
  return answer_of(client.Get(path.c_str()));
}

namespace {
httplib::Headers bearer_headers(const std::string& bearer) {
  httplib::Headers headers;
  // An empty bearer sends no Authorization header, so tests can call without credentials.
  if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
  return headers;
}
}  // namespace

HttpAnswer http_delete(const std::string& base_url, const std::string& path,
                       const std::string& bearer) {
  auto client = client_for(base_url);
  return answer_of(client.Delete(path.c_str(), bearer_headers(bearer)));
}

HttpAnswer http_get(const std::string& base_url, const std::string& path,
                    const std::string& bearer) {
  auto client = client_for(base_url);
  return answer_of(client.Get(path.c_str(), bearer_headers(bearer)));
}

HttpAnswer http_post_empty(const std::string& base_url, const std::string& path,
                           const std::string& bearer) {
  auto client = client_for(base_url);
  // POST with an empty body labelled application/json.
  return answer_of(client.Post(path.c_str(), bearer_headers(bearer), "", "application/json"));
}

}  // namespace vantorel::testing
