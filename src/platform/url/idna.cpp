#include "platform/url/idna.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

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

}  // namespace

Result<std::string> domain_to_ascii(std::u32string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna) return fail("international domain names are unavailable");
  std::string input;
  for (char32_t c : domain) append_utf8(input, c);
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
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return fail("invalid international domain name");
    output.resize(static_cast<size_t>(length));
    if (output.empty()) return fail("empty host");
    return output;
  }
  return fail("invalid international domain name");
}

}  // namespace vl::platform::url
