#pragma once
#include <string>
#include <utility>

#include "server/storage.hpp"

namespace vantorel {

// Seconds that Retry-After asks a client to wait when the database is unavailable.
inline constexpr int kUnavailableRetryAfterSec = 5;

// `handler` with one addition: when the database cannot give it the data in time
// (StorageUnavailable), the answer gets Retry-After and `unavailable(res)` writes the rest
// (status 503 and a body). Any request and response records that have set_header will do.
template <typename Handler, typename Answer>
auto answering_unavailable(Handler handler, Answer unavailable) {
  return [handler = std::move(handler), unavailable = std::move(unavailable)](const auto& req,
                                                                              auto& res) {
    try {
      handler(req, res);
    } catch (const StorageUnavailable&) {
      res.set_header("Retry-After", std::to_string(kUnavailableRetryAfterSec));
      unavailable(res);
    }
  };
}

// Registers routes on `server` as its Get, Post and Delete do, each handler wrapped by
// answering_unavailable with `unavailable`.
template <typename Server, typename Answer>
class AnsweringUnavailable {
 public:
  AnsweringUnavailable(Server& server, Answer unavailable)
      : server_(server), unavailable_(std::move(unavailable)) {}

  template <typename Handler>
  void Get(const std::string& pattern, Handler handler) {
    server_.Get(pattern, answering_unavailable(std::move(handler), unavailable_));
  }
  template <typename Handler>
  void Post(const std::string& pattern, Handler handler) {
    server_.Post(pattern, answering_unavailable(std::move(handler), unavailable_));
  }
  template <typename Handler>
  void Delete(const std::string& pattern, Handler handler) {
    server_.Delete(pattern, answering_unavailable(std::move(handler), unavailable_));
  }

 private:
  Server& server_;
  Answer unavailable_;
};

}  // namespace vantorel
