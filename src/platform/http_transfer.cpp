/*
 * Wraps one libcurl easy handle per hop. create copies the request's URL, method and body into the
 * Transfer, so that libcurl's pointers stay valid, then sets the handle's options and registers
 * on_header and on_body with the Transfer as their data. libcurl feeds those callbacks the head
 * lines and body pieces. They fill response_ or pass the body to the sink, and record why a
 * transfer was stopped on our side. finish turns libcurl's code and those records into the
 * outcome. perform_blocking repeats create, curl_easy_perform and finish through a RedirectChain.
 */
#include "platform/http_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "platform/http_redirect.hpp"

namespace vl::platform::http {

namespace {

void global_init() {
  static std::once_flag once;
  // call_once runs the global init exactly once before the first easy handle, even when several
  // threads create transfers at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Stored names are already lower-cased by on_header, so only the argument is lowered:
  // header("Location") finds "location".
  for (const auto& [k, v] : headers)
    if (std::ranges::equal(k, name, [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return v;
  return std::nullopt;
}

Result<std::unique_ptr<Transfer>> Transfer::create(const Request& request, Sink sink, std::size_t body_limit) {
  global_init();
  // The constructor is private, hence new instead of make_unique.
  std::unique_ptr<Transfer> t(new Transfer());
  t->curl_.reset(curl_easy_init());
  if (!t->curl_) return fail("could not create an HTTP client");
  t->sink_ = std::move(sink);
  t->body_limit_ = body_limit;
  t->url_ = request.url;
  t->method_ = request.method;
  t->body_ = request.body;
  for (const auto& [k, v] : request.headers)
    t->headers_.reset(curl_slist_append(t->headers_.release(), (k + ": " + v).c_str()));

  CURL* c = t->curl_.get();
  curl_easy_setopt(c, CURLOPT_URL, t->url_.c_str());
  // finish prefers this detailed text to curl_easy_strerror.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error_);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A connection and a name lookup of its own for every request, nothing kept when it ends.
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  // Ending during a name lookup must not wait for the resolver thread: a silent name server holds it 10 s.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
  // A proxy's answer to CONNECT is no head of the response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Redirects are followed hop by hop (http_redirect.hpp): libcurl would read a redirect's whole
  // body, unbounded, before following it.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  t->stop_at_redirect_ = request.follow_redirects;
  // The scheme limit also covers the first address, not only redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(request.low_speed_time.count()));
  }
  if (t->headers_) curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers_.get());
  if (t->method_ == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (t->method_ == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl reads this pointer in place, so body_ must live as long as the handle.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, t->body_.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body_.size()));
  } else if (t->method_ != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, t->method_.c_str());
  }
  return t;
}

size_t Transfer::on_body(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t len = size * n;
  // on_response runs before the first body piece; a response with no body never reaches on_body.
  if (!t->response_reported_) {
    t->response_reported_ = true;
    if (t->sink_.on_response) {
      curl_easy_getinfo(t->curl_.get(), CURLINFO_RESPONSE_CODE, &t->response_.status);
      if (!t->sink_.on_response(t->response_.status, t->response_.headers)) {
        t->stopped_by_ = "transfer aborted";
        // Returning fewer bytes than were given makes libcurl end the transfer. stopped_by_ lets
        // finish report our own text rather than libcurl's write error.
        return 0;
      }
    }
  }
  if (t->sink_.on_data) {
    if (!t->sink_.on_data(std::string_view(data, len))) {
      t->stopped_by_ = "transfer aborted";
      return 0;
    }
  } else if (len > t->body_limit_ - t->response_.body.size()) {
    t->stopped_by_ = fmt::format("the response body exceeds {} bytes", t->body_limit_);
    return 0;
  } else {
    t->response_.body.append(data, len);
  }
  return len;
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * n);
  // In a status line such as "HTTP/1.1 100 Continue", the text after the first space starts with
  // '1', which marks an interim response.
  if (t->head_ == Head::Status) {
    // A new response begins: the final one, or another interim (1xx) one.
    t->response_.headers.clear();
    const auto space = line.find(' ');
    t->interim_ = space != std::string_view::npos && line.substr(space + 1).starts_with('1');
    t->head_ = Head::Fields;
  } else if (t->head_ == Head::Complete) {
    // A chunked body's trailer: never a header.
  } else if (line == "\r\n" || line == "\n") {
    // A blank line ends the head. After an interim head, the next line is a new status line.
    if (t->interim_) {
      t->head_ = Head::Status;
      return size * n;
    }
    // The head is complete: a redirect to follow ends here, before any of its body is read.
    t->head_ = Head::Complete;
    curl_easy_getinfo(t->curl_.get(), CURLINFO_RESPONSE_CODE, &t->response_.status);
    // Returning 0 aborts the transfer before its body. redirected_ makes finish return this head
    // as the response anyway.
    if (t->stop_at_redirect_ && is_followed_redirect(t->response_)) {
      t->redirected_ = true;
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // "Location:  /next\r\n" becomes ("location", "/next"). Lines with no colon are not kept.
    std::string name(line.substr(0, colon));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->response_.headers.emplace_back(std::move(name), std::string(value));
  }
  return size * n;
}

Result<Response> Transfer::finish(CURLcode code) {
  // Our own stop reasons, including a cancellation, win over the code that libcurl reports for the
  // abort.
  if (stopped_by_) return fail(*stopped_by_);
  if (redirected_) return std::move(response_);
  // An empty error buffer falls back to libcurl's generic text for the code.
  if (code != CURLE_OK) return fail(error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &response_.status);
  return std::move(response_);
}

Result<Response> perform_blocking(const Request& request, Sink sink, std::size_t body_limit) {
  RedirectChain chain(request);
  for (;;) {
    // Every hop gets a copy of the same sink.
    auto transfer = Transfer::create(chain.hop(), sink, body_limit);
    if (!transfer) return fail(transfer.error());
    auto response = (*transfer)->finish(curl_easy_perform((*transfer)->handle()));
    if (!response) return response;
    auto more = chain.follow(*response);
    if (!more) return fail(more.error());
    if (!*more) return response;
  }
}

}  // namespace vl::platform::http
