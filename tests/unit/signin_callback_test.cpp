/*
 * Tests the parts of the loopback sign-in callback. parse_callback_request takes whole request
 * heads, checked against port 49152 and state S; the tests also cover the exact list of sign-in
 * error codes, the JSON form of an outcome, RequestHead's step-by-step reading with its size limit
 * and UTF-8 check, and the fixed response text with its completion page. The table shows the order
 * of checks. The request line comes first (NotCallback), then Host (WrongHost), then the query,
 * where an unknown, repeated or malformed piece is BadQuery even ahead of a wrong state. The state
 * itself is compared before the grant or error value is judged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/signin/callback_request.hpp"
#include "shell/signin/loopback_response.hpp"
#include "shell/signin/request_head.hpp"

using namespace vl::shell::signin;

namespace {

// The Host header must name this port exactly, in decimal with no leading zero; 049152 and 49153
// are both WrongHost.
constexpr std::uint16_t P = 49152;
const std::string S = "state-0123456789_abcdefXYZ";  // 26 token characters
// 43 bytes is the only grant length accepted: 42 and 44 are BadQuery, as is a '.' in place of the
// last byte.
const std::string G = std::string(43, 'g');

// The defaults give a valid request line ending and Host line, so each row replaces just the part
// it tests.
std::string request(const std::string& target, const std::string& host_line = "Host: 127.0.0.1:49152",
                    const std::string& request_line_tail = " HTTP/1.1") {
  return "GET " + target + request_line_tail + "\r\n" + host_line + "\r\n\r\n";
}

struct Case {
  const char* name;
  std::string request;
  CallbackResult expected;
};

// An outcome holds exactly one of grant or error; these helpers build each kind for the expected
// column.
SigninOutcome grant(std::string g) { return SigninOutcome{std::move(g), std::nullopt}; }
SigninOutcome error(std::string e) { return SigninOutcome{std::nullopt, std::move(e)}; }

}  // namespace

TEST(ParseCallbackRequest, Table) {
  using R = CallbackRejection;
  // Values are taken as written, with no percent-decoding: %73 in the state is a mismatch and %67
  // in the grant is BadQuery. A value runs to the end of its piece, so "expired=x" is not a known
  // code. A missing or empty state is StateMismatch, as is a missing or empty query.
  std::vector<Case> cases = {
      {"grant then state", request("/callback?grant=" + G + "&state=" + S), grant(G)},
      {"state then grant", request("/callback?state=" + S + "&grant=" + G), grant(G)},
      {"HTTP/1.0", request("/callback?state=" + S + "&grant=" + G, "Host: 127.0.0.1:49152", " HTTP/1.0"), grant(G)},
      {"error expired", request("/callback?state=" + S + "&error=expired"), error("expired")},
      {"error unavailable", request("/callback?state=" + S + "&error=unavailable"), error("unavailable")},
      {"error mfa_required", request("/callback?state=" + S + "&error=mfa_required"), error("mfa_required")},
      {"error sign_in_failed", request("/callback?state=" + S + "&error=sign_in_failed"), error("sign_in_failed")},
      {"error in upper case", request("/callback?state=" + S + "&error=EXPIRED"), R::BadQuery},
      {"unknown error", request("/callback?state=" + S + "&error=nope"), R::BadQuery},
      {"grant and error", request("/callback?state=" + S + "&grant=" + G + "&error=expired"), R::BadQuery},
      {"grant of 42", request("/callback?state=" + S + "&grant=" + G.substr(1)), R::BadQuery},
      {"grant of 44", request("/callback?state=" + S + "&grant=" + G + "g"), R::BadQuery},
      {"grant with a dot", request("/callback?state=" + S + "&grant=" + G.substr(1) + "."), R::BadQuery},
      {"neither grant nor error", request("/callback?state=" + S), R::BadQuery},
      {"no state", request("/callback?grant=" + G), R::StateMismatch},
      {"empty state", request("/callback?state=&grant=" + G), R::StateMismatch},
      {"state off by one byte", request("/callback?state=" + S.substr(1) + "X&grant=" + G), R::StateMismatch},
      {"state with a byte added", request("/callback?state=" + S + "X&grant=" + G), R::StateMismatch},
      {"fourth name beats a wrong state", request("/callback?state=nope&grant=" + G + "&x=1"), R::BadQuery},
      {"state twice", request("/callback?state=" + S + "&state=" + S + "&grant=" + G), R::BadQuery},
      {"piece without =", request("/callback?state=" + S + "&grant"), R::BadQuery},
      {"stray separators", request("/callback?&&state=" + S + "&&grant=" + G + "&"), grant(G)},
      {"value keeps later =", request("/callback?state=" + S + "&error=expired=x"), R::BadQuery},
      {"percent-escaped state", request("/callback?state=%73" + S.substr(1) + "&grant=" + G), R::StateMismatch},
      {"percent-escaped grant", request("/callback?state=" + S + "&grant=%67" + G.substr(1)), R::BadQuery},
      {"no query", request("/callback"), R::StateMismatch},
      {"empty query", request("/callback?"), R::StateMismatch},
      {"POST", "POST /callback?state=" + S + "&grant=" + G + " HTTP/1.1\r\nHost: 127.0.0.1:49152\r\n\r\n",
       R::NotCallback},
      {"get in lower case", "get /callback?state=" + S + "&grant=" + G + " HTTP/1.1\r\nHost: 127.0.0.1:49152\r\n\r\n",
       R::NotCallback},
      {"trailing slash", request("/callback/?state=" + S + "&grant=" + G), R::NotCallback},
      {"capital letter", request("/Callback?state=" + S + "&grant=" + G), R::NotCallback},
      {"fragment without query", request("/callback#x"), R::NotCallback},
      {"HTTP/2", request("/callback?state=" + S + "&grant=" + G, "Host: 127.0.0.1:49152", " HTTP/2"), R::NotCallback},
      {"two spaces", "GET  /callback?state=" + S + "&grant=" + G + " HTTP/1.1\r\nHost: 127.0.0.1:49152\r\n\r\n",
       R::NotCallback},
      {"other path, wrong host", request("/favicon.ico", "Host: localhost"), R::NotCallback},
      {"text after the version", request("/callback?state=" + S + "&grant=" + G, "Host: 127.0.0.1:49152", " HTTP/1.1 x"),
       grant(G)},
      {"LF-only lines", "GET /callback?state=" + S + "&grant=" + G + " HTTP/1.1\nHost: 127.0.0.1:49152\n\n",
       R::NotCallback},
      {"no Host", "GET /callback?state=" + S + "&grant=" + G + " HTTP/1.1\r\n\r\n", R::WrongHost},
      {"localhost", request("/callback?state=" + S + "&grant=" + G, "Host: localhost:49152"), R::WrongHost},
      {"other port", request("/callback?state=" + S + "&grant=" + G, "Host: 127.0.0.1:49153"), R::WrongHost},
      {"port with a leading zero", request("/callback?state=" + S + "&grant=" + G, "Host: 127.0.0.1:049152"),
       R::WrongHost},
      {"host name in lower case", request("/callback?state=" + S + "&grant=" + G, "host: 127.0.0.1:49152"), grant(G)},
      {"host name in upper case", request("/callback?state=" + S + "&grant=" + G, "HOST:127.0.0.1:49152"), grant(G)},
      {"spaces and tabs around the value",
       request("/callback?state=" + S + "&grant=" + G, "Host: \t 127.0.0.1:49152 \t"), grant(G)},
      {"no-break space around the value",
       request("/callback?state=" + S + "&grant=" + G, "Host:\u00a0127.0.0.1:49152\u3000"), grant(G)},
      {"space before the colon", request("/callback?state=" + S + "&grant=" + G, "Host : 127.0.0.1:49152"),
       R::WrongHost},
      {"Host after the blank line",
       "GET /callback?state=" + S + "&grant=" + G + " HTTP/1.1\r\nAccept: */*\r\n\r\nHost: 127.0.0.1:49152\r\n\r\n",
       R::WrongHost},
      {"wrong Host, then the right one",
       request("/callback?state=" + S + "&grant=" + G, "Host: evil\r\nHost: 127.0.0.1:49152"), grant(G)},
      {"empty request", "", R::NotCallback},
  };
  // The request line must be "GET", one space, "/callback" with an optional query, one space, then
  // HTTP/1.0 or HTTP/1.1; text after the version is accepted. Lines must end in CRLF. For Host,
  // the name's case is ignored, but a space before the colon is not allowed. Spaces, tabs, U+00A0
  // and U+3000 around the value are trimmed. A wrong Host followed by the right one still grants,
  // but a Host after the blank line is never seen.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_callback_request(c.request, P, S), c.expected) << c.name;
  }
}

TEST(ParseCallbackRequest, SigninErrorCodesAreExact) {
  // Codes match byte for byte: no case folding, no trimming, no prefix match, so "expired " and
  // "mfa_required\n" fail.
  for (const char* code : {"expired", "unavailable", "mfa_required", "sign_in_failed"})
    EXPECT_TRUE(is_signin_error_code(code)) << code;
  for (const char* text : {"", "Expired", "expired ", "sign_in", "mfa_required\n"})
    EXPECT_FALSE(is_signin_error_code(text)) << text;
}

TEST(SigninOutcome, ReplyListsGrantBeforeErrorWithTheAbsentOneNull) {
  // Comparing whole strings pins both the key order and the explicit null for the absent member,
  // so any change to either breaks these lines.
  EXPECT_EQ(signin_outcome_json(grant(G)).dump(), "{\"grant\":\"" + G + "\",\"error\":null}");
  EXPECT_EQ(signin_outcome_json(error("expired")).dump(), "{\"grant\":null,\"error\":\"expired\"}");
}

TEST(RequestHead, CompletesOnTheTerminatorEvenWhenSplitAcrossReads) {
  RequestHead head;
  std::string text = "GET /callback HTTP/1.1\r\nHost: x\r\n\r\n";
  // The head is fed one byte per append, and every byte before the last must give NeedMore, so the
  // terminator is found even when split across reads.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    ASSERT_EQ(head.append(text.substr(i, 1)), RequestHead::Step::NeedMore) << i;
  ASSERT_EQ(head.append(text.substr(text.size() - 1)), RequestHead::Step::Complete);
  // take_text hands back everything appended, here the whole head including the blank line.
  EXPECT_EQ(head.take_text(), text);
}

TEST(RequestHead, SizeLimitAppliesOnlyWithoutATerminator) {
  {
    RequestHead head;
    // Exactly kMaxHeadBytes without a terminator still asks for more; one byte beyond, still
    // without a terminator, is TooLarge.
    EXPECT_EQ(head.append(std::string(kMaxHeadBytes, 'a')), RequestHead::Step::NeedMore);  // exactly 8192: read on
    EXPECT_EQ(head.append("a"), RequestHead::Step::TooLarge);
  }
  {
    RequestHead head;  // a last read that completes the terminator past 8192 bytes is accepted
    ASSERT_EQ(head.append(std::string(kMaxHeadBytes, 'a')), RequestHead::Step::NeedMore);
    // The limit applies only while no terminator is present: 8192 + 1024 bytes ending in CRLF CRLF
    // are Complete.
    EXPECT_EQ(head.append(std::string(1020, 'b') + "\r\n\r\n"), RequestHead::Step::Complete);
  }
}

TEST(RequestHead, EverythingReadMustBeValidUtf8) {
  RequestHead good;
  // C3 A9 is a valid two-byte UTF-8 sequence, so a non-ASCII path byte pair is kept.
  ASSERT_EQ(good.append("GET /\xc3\xa9 HTTP/1.1\r\n\r\n"), RequestHead::Step::Complete);
  EXPECT_TRUE(good.take_text().has_value());

  RequestHead bad_after_blank_line;
  // Bytes after the blank line are still checked: the stray 0xFF leaves take_text empty even
  // though append reported Complete.
  ASSERT_EQ(bad_after_blank_line.append("GET / HTTP/1.1\r\n\r\n\xff"), RequestHead::Step::Complete);
  EXPECT_FALSE(bad_after_blank_line.take_text().has_value());

  RequestHead overlong;
  // C0 AF is an overlong two-byte form, which strict UTF-8 rejects, so take_text yields nothing.
  ASSERT_EQ(overlong.append("GET /\xc0\xaf HTTP/1.1\r\n\r\n"), RequestHead::Step::Complete);
  EXPECT_FALSE(overlong.take_text().has_value());
}

TEST(LoopbackResponse, FixedHeadAndBody) {
  // Only the status line and Content-Length depend on the arguments; the other headers and
  // Connection: close are one fixed list.
  EXPECT_EQ(loopback_response_text(kStatusBadRequest, ""),
            "HTTP/1.1 400 Bad Request\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "\r\n");
  std::string ok = loopback_response_text(kStatusOk, SIGNIN_DONE_PAGE);
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n"));
  // Content-Length must equal the page's byte size, and the page must follow the blank line
  // unchanged.
  EXPECT_NE(ok.find("\r\nContent-Length: " + std::to_string(SIGNIN_DONE_PAGE.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(ok.ends_with(std::string("\r\n\r\n") + std::string(SIGNIN_DONE_PAGE)));
}

TEST(LoopbackResponse, CompletionPage) {
  // The page is pinned byte for byte. It uses only an inline style, which the response's
  // Content-Security-Policy (default-src 'none', style-src 'unsafe-inline') allows; a script or
  // external resource added here would be blocked.
  EXPECT_EQ(SIGNIN_DONE_PAGE,
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width,initial-scale=1\"><title>Velmora</title><style>body{font:16px "
            "system-ui,sans-serif;display:grid;place-items:center;min-height:100vh;margin:0;background:#faf9f6;"
            "color:#1c1c1a}main{text-align:center;padding:24px}h1{font-size:20px;margin:0 0 8px}p{color:#55534e;"
            "margin:0}</style></head><body><main><h1>Return to Velmora</h1><p>You can close this tab. Sign-in "
            "continues in the app.</p></main></body></html>");
}
