/*
 * Parses, prints and orders semantic versions. parse cuts build metadata off at the first "+",
 * then a pre-release at the first "-" of what remains, and reads the three-part core last; the
 * helpers above check identifier characters and numbers. Ordering compares the core numbers, then
 * the pre-release lists, then the build lists, each list identifier by identifier, with all-digit
 * identifiers compared by value through compare_digits so that no size limit applies.
 */
#include "platform/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vl::platform {

namespace {

std::string fmt_invalid(std::string_view what, std::string_view text) {
  return "invalid " + std::string(what) + ": \"" + std::string(text) + "\"";
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> numeric(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return fail(fmt_invalid(what, s));
  // Rejects "01" but keeps a lone "0"; the digit check above runs first, so an empty part has
  // already failed as invalid.
  if (s.size() > 1 && s[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return fail(std::string(what) + " is too large");
  return v;
}

// Always yields at least one part: "" gives one empty part and "1..2" gives "1", "", "2", so
// callers reject empty identifiers through their character checks.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Compares two all-digit texts by value without converting them (they may exceed 64 bits).
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  std::string_view x = strip(a), y = strip(b);
  // After stripping, the longer text is the larger number: "0100" becomes "100", which beats "99"
  // on length alone.
  if (x.size() != y.size()) return x.size() <=> y.size();
  return compare_bytes(x, y);
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  std::string_view build, pre;
  // Build metadata is cut first because its identifiers may hold "-": in "1.0.0+a-b" the dash
  // belongs to the build, not to a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return fail("empty build metadata");
    for (auto id : split(build, '.')) {
      if (!identifier_chars(id)) return fail(fmt_invalid("build metadata", build));
      v.build.emplace_back(id);
    }
  }
  // The first dash of the remainder starts the pre-release, since the core has no dash but
  // pre-release identifiers may: "1.0.0-rc-1" gives the single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return fail("empty pre-release");
    for (auto id : split(pre, '.')) {
      // Unlike build identifiers, numeric pre-release identifiers may not start with zero: "rc.01"
      // fails while "rc.0a" passes as alphanumeric.
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
        return fail(fmt_invalid("pre-release", pre));
      v.pre.emplace_back(id);
    }
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return fail(fmt_invalid("version", text));
  auto major = numeric(core[0], "major version");
  if (!major) return fail(major.error());
  auto minor = numeric(core[1], "minor version");
  if (!minor) return fail(minor.error());
  auto patch = numeric(core[2], "patch version");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  auto join = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
      if (!out.empty()) out += '.';
      out += id;
    }
    return out;
  };
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s.append("-").append(join(pre));
  if (!build.empty()) s.append("+").append(join(build));
  return s;
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // When exactly one side is empty, true <=> false makes the empty list rank greater, so 1.0.0
  // ranks above 1.0.0-alpha.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // none ranks above any
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    // A numeric identifier ranks below an alphanumeric one: ["alpha","1"] is less than
    // ["alpha","beta"].
    std::strong_ordering c = an && bn ? compare_digits(a[i], b[i])
                             : an     ? std::strong_ordering::less
                             : bn     ? std::strong_ordering::greater
                                      : compare_bytes(a[i], b[i]);
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the shorter list ranks lower: alpha precedes
  // alpha.1.
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_digits(a[i], b[i]);
      if (c == 0) c = a[i].size() <=> b[i].size();  // more leading zeros rank higher
    } else if (an) {
      c = std::strong_ordering::less;
    } else if (bn) {
      c = std::strong_ordering::greater;
    } else {
      c = compare_bytes(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  // An empty list runs no loop step and so ranks below any non-empty one.
  return a.size() <=> b.size();
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre_release(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

// Equality goes through the full ordering, so versions that differ only in build metadata are
// unequal.
bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace vl::platform
