#include "platform/url/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/url/percent.hpp"

namespace vl::platform::url {

namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// Made once; the converter is immutable, so every thread may share it.
const UIDNA* uts46() {
  static const IdnaPtr idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    IdnaPtr made(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                     UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                 &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

// ICU always runs the hyphen and DNS-length checks; with those rules off, their findings are
// not failures.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU rewrites each label in place in one buffer, moving the rest of the domain along every
// time, so a long domain goes to it in pieces of whole labels, each at least this long.
constexpr size_t kPieceBytes = 1024;

bool is_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

struct Converted {
  std::string ascii;
  uint32_t errors = 0;
};

Result<Converted> convert(const UIDNA* idna, std::string_view input) {
  // Output is at most a few times longer than the input (Punycode plus "xn--" per label).
  if (input.size() > INT_MAX / 8) return fail("invalid international domain name");
  std::string output(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                                  output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    output.resize(static_cast<size_t>(length));
    return Converted{std::move(output), info.errors};
  }
  return fail("invalid international domain name");
}

bool breaks_bidi_rules(const UIDNA* idna, std::string_view domain) {
  auto converted = convert(idna, domain);
  return !converted || (converted->errors & UIDNA_ERROR_BIDI) != 0;
}

// The bidi rules hold for every label once any label is right-to-left, so pieces of one domain are
// checked together: some piece is right-to-left (a label starting with a digit after it then
// breaks them) and some piece breaks them when a right-to-left label stands before it.
bool pieces_break_bidi_rules(const UIDNA* idna, const std::vector<std::string>& pieces) {
  const auto breaks_in_bidi_domain = [&](const std::string& piece) {
    return breaks_bidi_rules(idna, "\u05D0." + piece);
  };
  const auto is_right_to_left = [&](const std::string& piece) { return breaks_bidi_rules(idna, piece + ".1"); };
  return std::ranges::any_of(pieces, breaks_in_bidi_domain) && std::ranges::any_of(pieces, is_right_to_left);
}

}  // namespace

Result<std::string> domain_to_ascii(std::u32string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna) return fail("international domain names are unavailable");
  std::vector<std::string> pieces(1);
  for (char32_t c : domain) {
    if (is_label_separator(c) && pieces.back().size() >= kPieceBytes)
      pieces.emplace_back();
    else
      append_utf8(pieces.back(), c);
  }

  std::string output;
  for (const std::string& piece : pieces) {
    auto converted = convert(idna, piece);
    if (!converted || (converted->errors & ~kIgnoredErrors) != 0) return fail("invalid international domain name");
    if (&piece != &pieces.front()) output += '.';
    output += converted->ascii;
  }
  if (pieces.size() > 1 && pieces_break_bidi_rules(idna, pieces)) return fail("invalid international domain name");
  if (output.empty()) return fail("empty host");
  return output;
}

}  // namespace vl::platform::url
