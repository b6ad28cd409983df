// The next hop of a redirect: which responses are followed, where to, with which method, body and
// headers, and when following fails.
#include <gtest/gtest.h>

#include <thread>

#include "platform/http_redirect.hpp"

namespace http = vl::platform::http;

namespace {

http::Request request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  if (r.method == "POST") r.body = "payload";
  r.headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer secret"}, {"cookie", "id=1"}};
  return r;
}

http::Response redirect(long status, std::optional<std::string> location) {
  http::Response r;
  r.status = status;
  r.headers = {{"content-length", "68719476736"}};
  if (location) r.headers.emplace_back("location", *location);
  return r;
}

// "METHOD url [body] [header names]", "final" or the failure.
std::string describe(const vl::Result<std::optional<http::Request>>& hop) {
  if (!hop) return hop.error();
  if (!*hop) return "final";
  std::string out = (*hop)->method + " " + (*hop)->url;
  if (!(*hop)->body.empty()) out += " " + (*hop)->body;
  out += " [";
  for (const auto& [name, value] : (*hop)->headers) out += (out.back() == '[' ? "" : " ") + name;
  return out + "]";
}

}  // namespace

TEST(HttpRedirect, NextHop) {
  const std::string all = "[Content-Type Authorization cookie]";
  const std::string public_only = "[Content-Type]";
  const std::string credentials = "[Authorization cookie]";
  struct Case {
    http::Request hop;
    long status;
    std::optional<std::string> location;
    int followed;
    std::string next;
  } cases[] = {
      // Where to: the Location read against the hop's address.
      {request("GET", "http://a.test/x/y?q"), 302, "z", 0, "GET http://a.test/x/z " + all},
      {request("GET", "http://a.test/x/y"), 301, "/p/../q?r=1#f", 0, "GET http://a.test/q?r=1#f " + all},
      {request("GET", "http://a.test/x"), 308, "//a.test:80/same", 0, "GET http://a.test/same " + all},
      {request("GET", "http://a.test/x"), 307, "https://A.test/secure", 0, "GET https://a.test/secure " + public_only},
      // The method and body as redone: 301 and 302 make a POST a GET, 303 anything but a HEAD;
      // a request made a GET loses the content headers of the body it no longer sends.
      {request("POST", "http://a.test/x"), 301, "/y", 0, "GET http://a.test/y " + credentials},
      {request("POST", "http://a.test/x"), 302, "/y", 0, "GET http://a.test/y " + credentials},
      {request("POST", "http://a.test/x"), 303, "/y", 0, "GET http://a.test/y " + credentials},
      {request("PUT", "http://a.test/x"), 303, "/y", 0, "GET http://a.test/y " + credentials},
      {request("HEAD", "http://a.test/x"), 303, "/y", 0, "HEAD http://a.test/y " + all},
      {request("HEAD", "http://a.test/x"), 302, "/y", 0, "HEAD http://a.test/y " + all},
      {request("POST", "http://a.test/x"), 307, "/y", 0, "POST http://a.test/y payload " + all},
      {request("POST", "http://a.test/x"), 308, "/y", 0, "POST http://a.test/y payload " + all},
      // Credentials only to the first request's origin (scheme, host and port).
      {request("GET", "http://a.test/x"), 302, "http://b.test/y", 0, "GET http://b.test/y " + public_only},
      {request("GET", "http://a.test/x"), 302, "http://a.test:8080/y", 0, "GET http://a.test:8080/y " + public_only},
      {request("GET", "http://b.test/x"), 302, "http://a.test/back", 1, "GET http://a.test/back " + all},
      // Userinfo in the Location only to the first request's origin too.
      {request("GET", "http://a.test/x"), 302, "http://user:pass@b.test/y", 0, "GET http://b.test/y " + public_only},
      {request("GET", "http://a.test/x"), 307, "//user:pass@a.test:8080/y", 0,
       "GET http://a.test:8080/y " + public_only},
      {request("GET", "http://a.test/x"), 302, "http://user:pass@a.test/y", 0, "GET http://user:pass@a.test/y " + all},
      {request("GET", "http://b.test/x"), 302, "http://user@a.test/back", 1, "GET http://user@a.test/back " + all},
      // Up to 10 redirects: the 11th fails.
      {request("GET", "http://a.test/x"), 302, "/y", 9, "GET http://a.test/y " + all},
      {request("GET", "http://a.test/x"), 302, "/y", 10, "Maximum (10) redirects followed"},
      // Only to http and https, and only to https from a request that is https only.
      {request("GET", "http://a.test/x"), 302, "file:///etc/passwd", 0,
       "Protocol \"file\" not supported or disabled in libcurl"},
      {request("GET", "http://a.test/x"), 302, "ftp://a.test/y", 0, "Protocol \"ftp\" not supported or disabled in libcurl"},
      {request("GET", "http://a.test/x"), 302, "http://[::1", 0,
       "The redirect target URL could not be parsed: invalid IPv6 address"},
      // Final: not one of the followed statuses, no Location, an empty one.
      {request("GET", "http://a.test/x"), 200, "/y", 0, "final"},
      {request("GET", "http://a.test/x"), 300, "/y", 0, "final"},
      {request("GET", "http://a.test/x"), 304, "/y", 0, "final"},
      {request("GET", "http://a.test/x"), 302, std::nullopt, 0, "final"},
      {request("GET", "http://a.test/x"), 302, "", 0, "final"},
  };
  const http::Request first = request("GET", "http://a.test/x");
  for (const auto& c : cases)
    EXPECT_EQ(describe(http::next_hop(c.followed == 0 ? c.hop : first, c.hop, redirect(c.status, c.location),
                                      c.followed)),
              c.next)
        << c.hop.method << " " << c.hop.url << " " << c.status << " " << c.location.value_or("(none)");

  http::Request https_only = request("GET", "https://a.test/x");
  https_only.https_only = true;
  EXPECT_EQ(describe(http::next_hop(https_only, https_only, redirect(302, "http://a.test/y"), 0)),
            "Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_EQ(describe(http::next_hop(https_only, https_only, redirect(302, "/y"), 0)), "GET https://a.test/y " + all);

  http::Request upload = request("POST", "http://a.test/x");
  upload.headers = {{"content-type", "text/plain"}, {"Content-Length", "7"}, {"Content-Encoding", "gzip"},
                    {"Content-Language", "en"}, {"Content-Location", "/z"}, {"X-Kept", "1"}};
  EXPECT_EQ(describe(http::next_hop(upload, upload, redirect(303, "/y"), 0)), "GET http://a.test/y [X-Kept]");

  // A request that may not become a GET ends at a redirect that would make it one, and its own
  // origin-only headers go where its credentials go.
  http::Request post_only = request("POST", "http://a.test/x");
  post_only.headers.emplace_back("X-Api-Key", "key");
  post_only.origin_only_headers = {"x-api-key"};
  post_only.follow_as_get = false;
  EXPECT_EQ(describe(http::next_hop(post_only, post_only, redirect(302, "/y"), 0)), "final");
  EXPECT_EQ(describe(http::next_hop(post_only, post_only, redirect(303, "/y"), 0)), "final");
  EXPECT_EQ(describe(http::next_hop(post_only, post_only, redirect(308, "/y"), 0)),
            "POST http://a.test/y payload [Content-Type Authorization cookie X-Api-Key]");
  EXPECT_EQ(describe(http::next_hop(post_only, post_only, redirect(307, "http://b.test/y"), 0)),
            "POST http://b.test/y payload [Content-Type]");

  // A request that may not go on in cleartext ends at a redirect from https to http, and only there.
  struct Downgrade {
    std::string method, url;
    long status;
    std::string location, next;
  } downgrades[] = {
      {"GET", "https://a.test/x", 302, "http://a.test/y", "final"},
      {"POST", "https://a.test/x", 307, "http://b.test/y", "final"},
      {"POST", "https://a.test/x", 308, "//a.test/y", "POST https://a.test/y payload " + all},
      {"POST", "https://a.test/x", 307, "https://b.test/y", "POST https://b.test/y payload " + public_only},
      {"POST", "http://a.test/x", 308, "http://b.test/y", "POST http://b.test/y payload " + public_only},
  };
  for (const auto& d : downgrades) {
    http::Request no_cleartext = request(d.method, d.url);
    no_cleartext.follow_to_http = false;
    EXPECT_EQ(describe(http::next_hop(no_cleartext, no_cleartext, redirect(d.status, d.location), 0)), d.next)
        << d.url << " " << d.status << " " << d.location;
  }

  http::Request no_follow = first;
  no_follow.follow_redirects = false;
  EXPECT_EQ(describe(http::next_hop(no_follow, no_follow, redirect(302, "/y"), 0)), "final");
}

TEST(HttpRedirect, TheChainCountsItsHopsAndSharesOneTimeout) {
  http::Request first = request("POST", "http://a.test/0");
  first.timeout = std::chrono::seconds(60);
  http::RedirectChain chain(first);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(chain.follow(redirect(307, "/" + std::to_string(i))), true) << i;
    EXPECT_EQ(chain.hop().url, "http://a.test/" + std::to_string(i));
    EXPECT_EQ(chain.hop().body, "payload");
    EXPECT_GT(chain.hop().timeout, std::chrono::seconds(50));
    EXPECT_LE(chain.hop().timeout, first.timeout);
  }
  EXPECT_EQ(chain.follow(redirect(307, "/11")), vl::fail("Maximum (10) redirects followed"));

  // Once made a GET, the request stays one without the content headers, whatever hops follow.
  http::RedirectChain as_get(first);
  ASSERT_EQ(as_get.follow(redirect(302, "/get")), true);
  ASSERT_EQ(as_get.follow(redirect(307, "/still")), true);
  EXPECT_EQ(as_get.hop().method + " " + as_get.hop().url + " " + as_get.hop().body, "GET http://a.test/still ");
  EXPECT_EQ(as_get.hop().headers, (http::Headers{{"Authorization", "Bearer secret"}, {"cookie", "id=1"}}));

  http::RedirectChain final_answer(first);
  EXPECT_EQ(final_answer.follow(redirect(200, std::nullopt)), false);

  // A redirect that comes after the whole request's time fails as a timeout.
  first.timeout = std::chrono::milliseconds(1);
  http::RedirectChain late(first);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2)) std::this_thread::yield();
  auto followed = late.follow(redirect(302, "/y"));
  ASSERT_FALSE(followed.has_value());
  EXPECT_TRUE(followed.error().starts_with("Operation timed out after ")) << followed.error();
}
