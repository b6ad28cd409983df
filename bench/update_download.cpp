// One update download and install, the way the client takes it:
//   velmora-bench-update URL SIGNATURE_FILE PUBLIC_KEY_FILE INSTALL_PATH
// Streams the package at URL beside INSTALL_PATH, checks it against the .minisig file with the
// minisign public-key file, and renames it onto INSTALL_PATH. Exits 0 on success; prints the
// error and exits 1 on failure.
#include <sodium.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/updater/updater.hpp"

namespace {

std::string base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace up = vl::platform::updater;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE INSTALL_PATH\n", argv[0]);
    return 2;
  }
  auto settings = std::make_shared<up::Settings>();
  settings->pubkey = base64_of_file(argv[3]);
  settings->install_path = argv[4];
  settings->program_name = "velmora-desktop";  // the packages are signed as "velmora-desktop 1.0.0"
  up::Release release{*vl::platform::SemVer::parse("1.0.0"), argv[1], base64_of_file(argv[2]), {}};
  const up::Update update(settings, std::move(release));
  vl::Status done = vl::fail("the download did not end");
  asio::io_context io;
  asio::co_spawn(io, update.download_and_install([](std::size_t, auto) {}, [] {}),
                 [&](std::exception_ptr, vl::Status status) { done = std::move(status); });
  io.run();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
