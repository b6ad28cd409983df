#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "platform/log_component.hpp"
#include "platform/os_error.hpp"
#include "platform/program_path.hpp"
#include "platform/updater/updater.hpp"

namespace vl::platform::updater {

Status restart_application() {
  const std::filesystem::path program = program_path().value_or(std::filesystem::path());
  if (program.empty()) return fail("the installed program could not be found");
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  log::flush();
  // exec keeps the process (and so the single-instance name is released with the old image's
  // bus connection) instead of racing a second start against this one.
  ::execv(program.c_str(), argv.data());
  return fail(fmt::format("could not restart: {}", OsError::from_errno("execv").text()));
}

}  // namespace vl::platform::updater
