/*
 * Starts the server: reads the command line, answers help, version or a bad argument at once, then
 * builds the storage, the API context, the router with API and page routes, and the HTTP server
 * over them. The stop signals are blocked before any thread starts, and one stopper thread waits
 * for them with sigwait and calls server.stop(). When run() returns without a signal, SIGUSR1
 * wakes the stopper so that it can be joined. Any exception from set-up ends the process with
 * status 1.
 */
#include <pthread.h>
#include <signal.h>

#include <exception>
#include <iostream>
#include <thread>

#include "server/api.hpp"
#include "server/http/http_server.hpp"
#include "server/server_options.hpp"
#include "server/storage.hpp"
#include "server/storage_pages.hpp"

int main(int argc, char** argv) {
  using namespace vantorel;
  const ServerOptions options = parse_server_options(argc, argv);
  // The program name only feeds the usage text; argv[0] may be absent or null, hence the fallback.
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
  // the blocked mask, so no handler runs inside a request. SIGUSR1 only wakes that thread
  // when the server ends by itself.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGUSR1);
  // This must come before the first std::thread is made: threads inherit the mask, and a stop
  // signal left unblocked in any thread could be delivered there instead of to sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, a write to a connection the client has closed fails with an error
  // instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  try {
    ApiSettings settings;
    settings.max_body = options.limits.max_body;
    settings.rate_per_second = options.rate_per_second;
    settings.rate_burst = options.rate_burst;
    // read_admin_token throws when the file cannot be used, which the catch below turns into exit
    // status 1; its warnings go to standard error.
    if (!options.admin_token_file.empty())
      settings.admin_token = read_admin_token(options.admin_token_file, std::cerr);

    auto storage = open_storage(options.database, options.database_timeouts, options.sqlite_sync);
    ApiContext context(*storage, settings);
    Router router;
    configure_server(router, settings);
    register_api_routes(router, context);
    const auto pages = make_storage_page_source(*storage);
    add_page_routes(router, *pages);
    HttpServer server(router, options.limits);

    // bind returns the port actually bound, so with port 0 the log line below shows the one the
    // system chose.
    const int port = server.bind(options.host, options.port);
    if (port < 0) {
      std::cerr << "Error: cannot listen on " << options.host << ':' << options.port << '\n';
      return 1;
    }
    // Only a sqlite: URL is written out in full; any other database shows as the word
    // "postgresql".
    write_log_line("vantorel-server listening on http://" + options.host + ':' +
                   std::to_string(port) + " with database " +
                   (options.database.rfind("sqlite:", 0) == 0 ? options.database : "postgresql"));

    // The stopper takes its own copy of the signal set and a reference to `server`, which outlives
    // it because the thread is joined before this block ends.
    std::thread stopper([&server, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      if (signal_number == SIGUSR1) return;
      write_log_line("vantorel-server stopping (signal " + std::to_string(signal_number) + ")");
      server.stop();
    });
    // Blocks until server.stop() is called from the stopper or the server ends by itself.
    server.run();
    // Ended without a signal: wake the stopper with the signal kept for that.
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << '\n';
    return 1;
  }
}
