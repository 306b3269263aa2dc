// Latency of the leaderboard page over loopback with many stored results: seeds a SQLite
// database through the submission verifier and the storage (once; later runs reuse it), then
// times GET / and a few other pages with a keep-alive client.
//
//   pages_bench [RESULTS [DATABASE]]    defaults: 100000 /dev/shm/vantorel-pages-bench.db
#include <httplib.h>

#include "server/http/http_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/server/pages/seed_payloads.hpp"
#include "server/api.hpp"
#include "server/pages/page_routes.hpp"
#include "server/pages/pages.hpp"
#include "server/storage_pages.hpp"
#include "server/verify.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a double rather than whole ticks, so request times under one millisecond keep
// their fraction.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Tops the store up to `wanted` results and returns at once when it already holds that many, so a
// later run against the same database file skips seeding. Every seed document goes through
// verify_submission just as a real submission would. A refusal ends the process with status 1, so
// no timing is taken over a partly seeded store.
void seed(vantorel::Storage& storage, std::size_t wanted) {
  vantorel::ResultQuery everything;
  const auto stored = static_cast<std::size_t>(storage.count(everything));
  if (stored >= wanted) return;
  std::printf("seeding %zu results...\n", wanted - stored);
  const auto start = Clock::now();
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  std::size_t added = 0;
  std::size_t serial = stored * 2;  // past every serial an earlier run used
  while (stored + added < wanted) {
    // Batches hold at most 10,000 documents. For example, wanting 100,000 with 95,000 stored asks
    // for a single batch of 5,000.
    const std::size_t batch = std::min<std::size_t>(10'000, wanted - stored - added);
    for (const auto& document : vantorel::seed::seed_documents(batch, SIZE_MAX, "", serial)) {
      if (stored + added >= wanted) break;
      vantorel::Verification v = vantorel::verify_submission(document.body);
      if (v.status != 0) {
        std::fprintf(stderr, "seed document refused: %s\n", v.error.c_str());
        std::exit(1);
      }
      v.result.id = vantorel::new_result_id();
      // Receive times step back one second per added result from the moment seeding began. With
      // 100,000 added, the results span about 28 hours.
      v.result.received_at_ms = now_ms - static_cast<std::int64_t>(added) * 1000;
      v.result.client_address = "127.0.0.1";
      std::string existing;
      // Only an insert that reports Stored counts toward `added`. Any other outcome leaves the
      // count as it was, so the outer loop keeps drawing batches until the store holds `wanted`
      // results.
      if (storage.insert(v.result, existing) == vantorel::InsertOutcome::Stored) ++added;
    }
    // The serial moves on by the whole batch even when some of its documents were not stored, so
    // the next batch asks for serials not yet used.
    serial += batch;
  }
  std::printf("seeded in %.1f s\n", ms_since(start) / 1000.0);
}

// Sends `rounds` GETs for one path over the kept-alive connection and prints nearest-rank
// percentiles of the sorted times. Any transport failure or status other than 200 ends the
// process. With 100 rounds, p50 is ms[50] and p90 is ms[90]; p99 is ms[99], which is the maximum
// itself.
void time_page(httplib::Client& client, const std::string& path, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const auto res = client.Get(path.c_str());
    ms.push_back(ms_since(start));
    if (!res || res->status != 200) {
      std::fprintf(stderr, "%s: failed (%d)\n", path.c_str(), res ? res->status : -1);
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-48s p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%d requests)\n",
              path.c_str(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms[ms.size() * 99 / 100],
              ms.back(), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // strtoull is not checked for errors, so a non-numeric count reads as 0. With a count of 0, seed
  // returns at once.
  const std::size_t results = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const std::string path = argc > 2 ? argv[2] : "/dev/shm/vantorel-pages-bench.db";
  auto storage = vantorel::open_storage("sqlite:" + path);
  seed(*storage, results);
  vantorel::ResultQuery everything;
  std::printf("%lld results stored in %s\n", static_cast<long long>(storage->count(everything)),
              path.c_str());

  auto source = vantorel::make_storage_page_source(*storage);
  vantorel::Router router;
  vantorel::add_page_routes(router, *source);
  vantorel::HttpServer server(router, vantorel::HttpLimits{});
  // Port 0 lets the system choose a free port. The port returned here is the one the client
  // connects to.
  const int port = server.bind("127.0.0.1", 0);
  // The server runs on its own thread so that main can act as its client. stop comes before join
  // at the end so that run can return.
  std::thread thread([&] { server.run(); });

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // The first request builds the CPU model ranking; report it apart.
  const auto first = Clock::now();
  client.Get("/");
  std::printf("%-48s %7.2f ms (first request, ranking built)\n", "/", ms_since(first));
  time_page(client, "/", 200);
  time_page(client, "/?tab=single&page=100", 100);
  time_page(client, "/?tab=precision&sort=gflops_fp32", 100);
  time_page(client, "/?cpu=ryzen&min_cores=16", 100);
  // Takes the best compute result under the Overall sort, so both the result page and the CPU page
  // below name data that is stored. An empty store skips those two pages.
  vantorel::ResultQuery best;
  best.kind = "compute";
  best.sort = vantorel::ResultSort::Overall;
  best.limit = 1;
  const auto top = storage->query(best);
  if (!top.empty()) {
    time_page(client, "/results/" + top[0].id, 100);
    time_page(client, vantorel::cpu_url(top[0].cpu_vendor, top[0].cpu_model), 50);
  }
  server.stop();
  thread.join();
  return 0;
}
