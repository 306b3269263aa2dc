#pragma once
#include <memory>

#include "server/pages/page_routes.hpp"
#include "server/storage.hpp"

namespace vantorel {

// The pages' view of the results database. The CPU model ranking of the leaderboard reads
// every stored result, so it is computed at most once per `ranking_ttl_ms` and shared; the
// unfiltered leaderboard takes its result count from it too.
std::unique_ptr<PageSource> make_storage_page_source(Storage& storage,
                                                     std::int64_t ranking_ttl_ms = 10'000);

// A stored record in the pages' terms; the figures the columns lack come from the document.
ResultRowView result_row_view(const StoredResult& result);
ResultView result_view(const StoredResult& result);

}  // namespace vantorel
