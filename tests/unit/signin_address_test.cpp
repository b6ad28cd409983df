/*
 * Drives validate_signin_url against a fixed app origin with a table of addresses. Each row
 * changes one thing in a valid sign-in address built from O, one of the sign-in paths and the
 * 43-character token R, and names the error expected. Further tests check that a passing address
 * comes back normalised and that, when several rules fail, the earliest step's error wins: origin,
 * then path, then query. The last test pins is_token_text's inclusive length bounds and its
 * ASCII-only character set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/signin/address_check.hpp"
#include "shell/signin/token_text.hpp"

using namespace vl::shell::signin;

namespace {

// R has letters, digits, '-' and '_' only; rows trim or extend it by one character to probe the
// exact length and the allowed set.
const std::string R = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";  // 43 token characters
const std::string O = "https://app.velmora.example";
const std::string GOOGLE = O + "/api/v1/auth/oauth/google";
const std::string SSO = O + "/api/auth/sso/authorize";

const vl::platform::Url& origin() {
  // Parsed once and then reused; the dereference relies on O being a valid URL.
  static const vl::platform::Url url = *vl::platform::Url::parse(O);
  return url;
}

struct Case {
  std::string address;
  // An empty string stands for success, so one comparison covers both outcomes.
  std::string expected;  // "" when the address passes
};

}  // namespace

TEST(ValidateSigninUrl, Table) {
  // Origin checks compare scheme and host without case and treat :443 as the https default, while
  // any user or password part, or any fragment (even a bare '#'), fails as "not the app origin".
  // The path is compared after dot segments are resolved (%2E%2E counts as ".."), yet "googl%65"
  // is not matched. In the query, empty pieces between '&' are skipped, desktop%5Freq names
  // desktop_req, and %2D decodes to '-', so R.substr(1) plus "%2D" is 43 characters again.
  std::vector<Case> cases = {
      {GOOGLE + "?desktop_req=" + R, ""},
      {O + "/api/v1/auth/oauth/microsoft?desktop_req=" + R, ""},
      {"HTTPS://APP.VELMORA.EXAMPLE/api/v1/auth/oauth/google?desktop_req=" + R, ""},
      {"https://app.velmora.example:443/api/v1/auth/oauth/google?desktop_req=" + R, ""},
      // origin
      {"https://app.velmora.example:8443/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {"http://app.velmora.example/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {"https://evil.example/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {"https://app.velmora.example.evil.example/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {"https://user@app.velmora.example/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {"https://user:pw@app.velmora.example/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {"https://:pw@app.velmora.example/api/v1/auth/oauth/google?desktop_req=" + R, "not the app origin"},
      {GOOGLE + "?desktop_req=" + R + "#", "not the app origin"},
      {GOOGLE + "?desktop_req=" + R + "#x", "not the app origin"},
      // path
      {GOOGLE + "/?desktop_req=" + R, "not a sign-in path"},
      {O + "/api/v1/auth/oauth/Google?desktop_req=" + R, "not a sign-in path"},
      {O + "/api/v1/auth/oauth/github?desktop_req=" + R, "not a sign-in path"},
      {O + "/api/v1/auth/x/../oauth/google?desktop_req=" + R, ""},
      {O + "/api/v1/auth/oauth/%2E%2E/oauth/google?desktop_req=" + R, ""},
      {O + "/api/v1/auth/oauth/googl%65?desktop_req=" + R, "not a sign-in path"},
      // OAuth query
      {GOOGLE, "missing parameter"},
      {GOOGLE + "?", "missing parameter"},
      {GOOGLE + "?&&&", "missing parameter"},
      {GOOGLE + "?desktop_req=" + R + "&", ""},
      {GOOGLE + "?&desktop_req=" + R, ""},
      {GOOGLE + "?workspace=acme&desktop_req=" + R, "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R + "&workspace=acme", "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R + "&desktop_req=" + R, "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R.substr(1), "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R + "x", "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R.substr(1) + ".", "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R.substr(1) + "+", "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R.substr(1) + "%2D", ""},
      {GOOGLE + "?desktop%5Freq=" + R, ""},
      {GOOGLE + "?desktop_req", "unexpected parameter"},
      {GOOGLE + "?desktop_req=" + R.substr(2) + "%C3%A9", "unexpected parameter"},
      // single sign-on query
      {SSO + "?workspace=acme&desktop_req=" + R, ""},
      {SSO + "?desktop_req=" + R + "&workspace=acme", ""},
      {SSO + "?workspace=acme", "missing parameter"},
      {SSO + "?desktop_req=" + R, "missing parameter"},
      {SSO, "missing parameter"},
      {SSO + "?workspace=acme&workspace=acme&desktop_req=" + R, "unexpected parameter"},
      {SSO + "?workspace=acme&desktop_req=" + R + "&x=1", "unexpected parameter"},
      {SSO + "?workspace=acme&x=1", "unexpected parameter"},
      {SSO + "?workspace=a&desktop_req=" + R, ""},
      {SSO + "?workspace=7&desktop_req=" + R, ""},
      {SSO + "?workspace=a--b&desktop_req=" + R, ""},
      {SSO + "?workspace=" + std::string(63, 'w') + "&desktop_req=" + R, ""},
      {SSO + "?workspace=" + std::string(64, 'w') + "&desktop_req=" + R, "unexpected parameter"},
      {SSO + "?workspace=&desktop_req=" + R, "unexpected parameter"},
      {SSO + "?workspace=Acme&desktop_req=" + R, "unexpected parameter"},
      {SSO + "?workspace=a_b&desktop_req=" + R, "unexpected parameter"},
      {SSO + "?workspace=-acme&desktop_req=" + R, "unexpected parameter"},
      {SSO + "?workspace=acme-&desktop_req=" + R, "unexpected parameter"},
      // not an absolute address
      {"/api/v1/auth/oauth/google?desktop_req=" + R, "invalid url"},
      {"", "invalid url"},
      {"https://", "invalid url"},
  };
  // For single sign-on, workspace must be 1 to 63 lower-case letters, digits or inner hyphens; 64,
  // empty, upper-case, '_' or an edge hyphen all fail as "unexpected parameter". Any repeat or
  // extra name fails the same way, while a missing one of the two required names is "missing
  // parameter".
  for (const auto& c : cases) {
    auto r = validate_signin_url(c.address, origin());
    EXPECT_EQ(r ? std::string() : r.error(), c.expected) << c.address;
  }
}

TEST(ValidateSigninUrl, AnswersTheNormalisedAddress) {
  auto r = validate_signin_url("HTTPS://App.Velmora.Example:443/api/v1/auth/x/../oauth/google?desktop_req=" + R,
                               origin());
  ASSERT_TRUE(r.has_value());
  // The answer is the normalised form: lower-case scheme and host, no :443, and "x/.." removed, so
  // callers should use it rather than the text they passed in.
  EXPECT_EQ(r->href(), GOOGLE + "?desktop_req=" + R);
}

TEST(ValidateSigninUrl, EarliestStepDecides) {
  // Origin before path, path before query, the first offending pair before a missing one.
  EXPECT_EQ(validate_signin_url("http://app.velmora.example/nope?x=1", origin()).error(), "not the app origin");
  EXPECT_EQ(validate_signin_url(O + "/nope?x=1", origin()).error(), "not a sign-in path");
  // The SSO address lacks both workspace and desktop_req, but the stray x=1 is seen first, so
  // "unexpected parameter" wins over "missing parameter".
  EXPECT_EQ(validate_signin_url(SSO + "?x=1", origin()).error(), "unexpected parameter");
}

TEST(TokenText, LengthsAndCharacters) {
  // Both bounds are inclusive: with bounds 22 and 128, lengths 22 and 128 pass and 21 and 129
  // fail. The empty string passes only when the minimum is 0.
  EXPECT_TRUE(is_token_text("", 0, 0));
  EXPECT_FALSE(is_token_text("", 1, 5));
  EXPECT_TRUE(is_token_text(std::string(22, 'a'), 22, 128));
  EXPECT_FALSE(is_token_text(std::string(21, 'a'), 22, 128));
  EXPECT_TRUE(is_token_text(std::string(128, '_'), 22, 128));
  EXPECT_FALSE(is_token_text(std::string(129, '-'), 22, 128));
  // '=' lies outside the allowed set, even though the length is exactly 22.
  EXPECT_FALSE(is_token_text(std::string(21, 'a') + "=", 22, 128));
  // Length is counted in bytes, so C3 A9 brings this to 22; it still fails because only ASCII
  // token characters pass.
  EXPECT_FALSE(is_token_text(std::string(20, 'a') + "\xc3\xa9", 22, 128));  // 22 bytes, not ASCII
}
