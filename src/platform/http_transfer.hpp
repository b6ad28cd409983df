#pragma once
// One HTTP transfer as a libcurl easy handle: the request's options, the response it collects and
// the texts of its outcome. The runtime's multi handle drives it (http.hpp); the span exporter,
// on its thread of its own, performs it directly (perform_blocking).
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/http.hpp"

namespace vl::platform::http {

class Transfer {
 public:
  // The body goes to sink when it has an on_data; otherwise it is kept, up to body_limit bytes.
  // When the request follows redirects, a redirect (http_redirect.hpp) ends the transfer once its
  // head is in: its outcome is that response, without a body, and the sink never sees it.
  static Result<std::unique_ptr<Transfer>> create(const Request& request, Sink sink = {},
                                                  std::size_t body_limit = SIZE_MAX);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* handle() const { return curl_.get(); }
  // The outcome once libcurl has ended the transfer with code.
  Result<Response> finish(CURLcode code);
  // Ends the outcome with "transfer cancelled", whatever libcurl reports.
  void mark_cancelled() { stopped_by_ = "transfer cancelled"; }

 private:
  Transfer() = default;
  static size_t on_body(char* data, size_t size, size_t n, void* self);
  static size_t on_header(char* data, size_t size, size_t n, void* self);

  Sink sink_;
  std::size_t body_limit_ = SIZE_MAX;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, curl_slist_free_all};
  std::string url_, method_, body_;  // libcurl keeps pointers into these
  char error_[CURL_ERROR_SIZE] = {};
  Response response_;
  bool response_reported_ = false;
  // Where the header callback is: libcurl hands it each response's head (interim 1xx ones first),
  // then a chunked body's trailer.
  enum class Head { Status, Fields, Complete };
  Head head_ = Head::Status;
  bool interim_ = false;  // the head is a 1xx response's
  bool stop_at_redirect_ = false;
  bool redirected_ = false;  // stopped at a redirect's head
  std::optional<std::string> stopped_by_;  // why the transfer was stopped on our side
};

// Sends the request on the calling thread, which it blocks until the request has ended, following
// its redirects: as fetch (body_limit) or download (sink) do, for a thread of its own.
Result<Response> perform_blocking(const Request& request, Sink sink = {}, std::size_t body_limit = SIZE_MAX);

}  // namespace vl::platform::http
