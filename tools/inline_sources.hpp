#pragma once
// What makes a local page carry script or style of its own: a <script> element without a src
// attribute, a <style> element, a style attribute or an event handler attribute (on...=). The
// pages' content-security policy refuses all of these anyway; the packer refuses them first, so
// that a page never depends on what the policy would block.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace vl::tools {

namespace inline_detail {

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace inline_detail

// The first inline source of the HTML text, described ("<script> without src", "<style>",
// "attribute style", "attribute onclick"), or none. Tags are read as an HTML tokenizer reads
// them: comments are skipped, attribute values may be quoted with ' or " or not at all, and
// names are compared without case.
inline std::optional<std::string> first_inline_source(std::string_view html) {
  using namespace inline_detail;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    ++i;
    if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) continue;
    std::size_t name_end = i;
    while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' && html[name_end] != '/')
      ++name_end;
    const std::string tag = lower(html.substr(i, name_end - i));
    if (tag == "style") return "<style>";
    bool has_src = false;
    i = name_end;
    // Attributes up to the tag's end.
    while (i < html.size() && html[i] != '>') {
      if (is_space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      std::size_t attr_end = i;
      while (attr_end < html.size() && !is_space(html[attr_end]) && html[attr_end] != '=' && html[attr_end] != '>' &&
             html[attr_end] != '/')
        ++attr_end;
      if (attr_end == i) ++attr_end;  // a lone '=' or the like: take it as a name
      const std::string attr = lower(html.substr(i, attr_end - i));
      if (attr == "style" || attr.starts_with("on")) return "attribute " + attr;
      if (attr == "src") has_src = true;
      i = attr_end;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const std::size_t close = html.find(html[i], i + 1);
          i = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        }
      }
    }
    if (tag == "script" && !has_src) return "<script> without src";
  }
  return std::nullopt;
}

}  // namespace vl::tools
