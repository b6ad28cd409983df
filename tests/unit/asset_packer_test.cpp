/*
 * Checks that the build's packer at VL_ASSET_PACKER refuses pages with inline script or style.
 * pack_page writes one page into a temporary folder named after the process ID and runs the packer
 * through popen, with stderr merged into the captured text. It then removes the folder. Each case
 * expects either exit 0, or exit 1 with exactly one message naming what was found.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

struct Packed {
  // Stays -1 when popen fails or the packer does not exit normally.
  int status = -1;
  std::string errors;
};

// Runs the build's packer on one page, as the build does.
Packed pack_page(const std::string& html) {
  const auto dir = std::filesystem::temp_directory_path() / ("vl-packer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html") << html;
  const std::string command = std::string(VL_ASSET_PACKER) + " assets " + (dir / "out.cpp").string() +
                              " -- /page.html=" + (dir / "page.html").string() + " 2>&1";
  Packed packed;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) packed.errors += buffer;
    const int status = ::pclose(out);
    packed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove_all(dir);
  return packed;
}

}  // namespace

TEST(AssetPacker, PagesWithScriptOrStyleOfTheirOwnAreRefused) {
  // Cases with nullptr must pass. Text that only looks like an attribute is not a finding: inside
  // a quoted value, inside a URL, inside a comment or in plain text. A src after a newline also
  // passes. Tag and attribute names are matched without case, so onError is reported as onerror.
  struct Case {
    const char* html;
    const char* found;  // nullptr: none
  } cases[] = {
      {"<!doctype html><link rel=\"stylesheet\" href=\"shell.css\"><script src=\"offline.js\"></script>", nullptr},
      {"<script>alert(1)</script>", "<script> without src"},
      {"<script defer>alert(1)</script>", "<script> without src"},
      {"<SCRIPT type=\"module\">x()</SCRIPT>", "<script> without src"},
      {"<script\nsrc=a.js></script>", nullptr},
      {"<script data-src=\"a.js\">x()</script>", "<script> without src"},
      {"<style>p{color:red}</style>", "<style>"},
      {"<STYLE media=all>p{}</STYLE>", "<style>"},
      {"<p style=\"color:red\">x</p>", "attribute style"},
      {"<p STYLE='x'>", "attribute style"},
      {"<p\tstyle=x>", "attribute style"},
      {"<button onclick=\"go()\">x</button>", "attribute onclick"},
      {"<img src=x onError=go()>", "attribute onerror"},
      {"<body onload = 'go()'>", "attribute onload"},
      {"<a href=x/onclick=y>link</a>", nullptr},
      {"<p title=\"style=x onclick=y\">", nullptr},
      {"<p title='a\" onclick=y'>", nullptr},
      {"<!-- <script>old()</script> --><p>", nullptr},
      {"<p>a < b and <3 style=x</p>", nullptr},
      {"<br/><input disabled onfocus=x>", "attribute onfocus"},
  };
  for (const auto& c : cases) {
    const Packed packed = pack_page(c.html);
    if (c.found) {
      EXPECT_EQ(packed.status, 1) << c.html;
      // The message is compared exactly, so any extra output line fails the case.
      EXPECT_EQ(packed.errors,
                "asset_packer: /page.html: inline scripts and styles are not allowed (" + std::string(c.found) + ")\n")
          << c.html;
    } else {
      EXPECT_EQ(packed.status, 0) << c.html << ": " << packed.errors;
    }
  }
}
