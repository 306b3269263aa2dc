#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <thread>

#include "server/api.hpp"
#include "server/server_options.hpp"
#include "server/storage.hpp"
#include "server/storage_pages.hpp"

namespace {

constexpr std::size_t kWorkerThreads = 16;

}  // namespace

int main(int argc, char** argv) {
  using namespace vantorel;
  const ServerOptions options = parse_server_options(argc, argv);
  const std::string program = argc > 0 && argv[0] ? argv[0] : "vantorel-server";
  if (options.show_help) {
    std::cout << server_usage_text(program);
    return 0;
  }
  if (options.show_version) {
    std::cout << server_version_text() << '\n';
    return 0;
  }
  if (!options.valid) {
    std::cerr << "Error: " << options.error_message << "\n\n" << server_usage_text(program);
    return 1;
  }

  // SIGTERM and SIGINT are taken by one thread with sigwait; every other thread inherits
  // the blocked mask, so no handler runs inside a request.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    ApiSettings settings;
    settings.max_body = options.max_body;
    settings.rate_per_second = options.rate_per_second;
    settings.rate_burst = options.rate_burst;
    if (!options.admin_token_file.empty())
      settings.admin_token = read_admin_token(options.admin_token_file);

    auto storage = open_storage(options.database, options.database_timeouts);
    ApiContext context(*storage, settings);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    configure_server(server, settings);
    register_api_routes(server, context);
    const auto pages = make_storage_page_source(*storage);
    add_page_routes(server, *pages);
    // Headers and body leave in separate writes: without this, Nagle's algorithm holds the
    // body until the client's delayed acknowledgement, 40 ms a response.
    server.set_tcp_nodelay(true);

    int port = options.port;
    if (port == 0) {
      port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
      port = -1;
    }
    if (port < 0) {
      std::cerr << "Error: cannot listen on " << options.host << ':' << options.port << '\n';
      return 1;
    }
    std::cerr << "vantorel-server listening on http://" << options.host << ':' << port
              << " with database "
              << (options.database.rfind("sqlite:", 0) == 0 ? options.database : "postgresql")
              << std::endl;

    std::atomic<bool> signalled{false};
    std::thread stopper([&server, &signalled, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      if (signalled.exchange(true)) return;
      std::cerr << "vantorel-server stopping (signal " << signal_number << ")" << std::endl;
      server.stop();
    });
    const bool ok = server.listen_after_bind();
    // Without a signal (the listening socket failed) the stopper still waits: wake it.
    if (!signalled.exchange(true)) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << '\n';
    return 1;
  }
}
