// Build-time helper: compiles the local pages and the default window icon into C++ sources.
//
//   asset_packer assets OUT.cpp [--set NAME=VALUE]... -- KEY=FILE...
//     Each file's text has its "@NAME@" tokens replaced by the settings, is brotli-compressed
//     and becomes the entry KEY of embedded_assets(). Every ".js" entry adds the source
//     "'sha256-<base64>'" of its plain text to the script hashes, in the order given; every
//     ".html" entry gets an (empty) list of inline sources, since pages carry no inline script
//     or style: the packer refuses a <script> without src, a <style> element, a style attribute
//     and an event handler attribute (inline_sources.hpp).
//   asset_packer icon OUT.cpp PNG
//     Decodes the PNG to raw RGBA (not premultiplied) for default_window_icon().
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "inline_sources.hpp"

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "asset_packer: " << text << "\n";
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& settings,
                       const std::string& key) {
  for (const auto& [name, value] : settings) {
    std::string token = "@" + name + "@";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  if (auto at = text.find("@VL_"); at != std::string::npos)
    die(key + ": unknown setting " + text.substr(at, text.find('@', at + 1) - at + 1));
  return text;
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string byte_array(const std::string& name, const std::string& bytes) {
  std::string out = "constexpr std::uint8_t " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    out += " " + std::to_string(static_cast<unsigned char>(bytes[i])) + ",";
  }
  return out + "\n};\n";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int pack_assets(int argc, char** argv) {
  if (argc < 3) die("usage: asset_packer assets OUT.cpp [--set NAME=VALUE]... -- KEY=FILE...");
  std::string out_path = argv[2];
  std::vector<std::pair<std::string, std::string>> settings, files;
  int i = 3;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    std::string arg = argv[i];
    if (arg != "--set" || i + 1 >= argc) die("unexpected argument " + arg);
    std::string kv = argv[++i];
    auto eq = kv.find('=');
    if (eq == std::string::npos) die("bad setting " + kv);
    settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  for (++i; i < argc; ++i) {
    std::string kv = argv[i];
    auto eq = kv.find('=');
    if (eq == std::string::npos || kv[0] != '/') die("bad entry " + kv);
    files.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }

  std::string arrays, entries, hashes, pages;
  int n = 0;
  for (const auto& [key, path] : files) {
    std::string plain = substitute(read_file(path), settings, key);
    if (ends_with(key, ".html")) {
      if (auto found = vl::tools::first_inline_source(plain))
        die(key + ": inline scripts and styles are not allowed (" + *found + ")");
      pages += "          {" + quoted(key) + ", {}},\n";
    }
    if (ends_with(key, ".js")) hashes += "          " + quoted(script_hash(plain)) + ",\n";
    std::string name = "asset_" + std::to_string(n++);
    arrays += "// " + key + ": " + std::to_string(plain.size()) + " bytes\n" + byte_array(name, brotli(plain));
    entries += "    {" + quoted(key) + ", " + name + "},\n";
  }

  write_file(out_path,
             "// Generated by tools/asset_packer from the local pages. Do not edit.\n"
             "#include <cstdint>\n\n#include \"platform/assets.hpp\"\n\n"
             "namespace vl::platform {\nnamespace {\n\n" +
                 arrays + "\nconstexpr AssetEntry entries[] = {\n" + entries +
                 "};\n\n}  // namespace\n\n"
                 "AssetTable embedded_assets() {\n"
                 "  return AssetTable{\n"
                 "      entries,\n"
                 "      {\n" + hashes + "      },\n"
                 "      {\n" + pages + "      },\n"
                 "  };\n}\n\n}  // namespace vl::platform\n");
  return 0;
}

int pack_icon(int argc, char** argv) {
  if (argc != 4) die("usage: asset_packer icon OUT.cpp PNG");
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[3], &error);
  if (!loaded) die(std::string("cannot load ") + argv[3] + ": " + error->message);
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string rgba;
  for (int y = 0; y < height; ++y)
    rgba.append(reinterpret_cast<const char*>(pixels + y * stride), static_cast<std::size_t>(width) * 4);
  g_object_unref(pixbuf);

  write_file(argv[2],
             "// Generated by tools/asset_packer from the first packaging icon. Do not edit.\n"
             "#include <cstdint>\n\n#include \"lib/context.hpp\"\n\n"
             "namespace vl {\nnamespace {\n\n" +
                 byte_array("rgba", rgba) +
                 "\n}  // namespace\n\n"
                 "platform::IconImage default_window_icon() {\n"
                 "  return platform::IconImage{rgba, " + std::to_string(width) + ", " +
                 std::to_string(height) + "};\n}\n\n}  // namespace vl\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) die("libsodium failed to start");
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "assets") return pack_assets(argc, argv);
  if (mode == "icon") return pack_icon(argc, argv);
  die("usage: asset_packer assets|icon OUT.cpp ...");
}
