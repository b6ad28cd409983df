// The updater builder of the running application (kept apart so that the component links without
// the shell).
#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/program_path.hpp"
#include "platform/updater/updater.hpp"

namespace vl::platform::updater {

Builder builder_for(const AppHandle& app, std::string log_target) {
  const AppContext& context = app.context();
  const nlohmann::json config = context.config.plugins.value("updater", nlohmann::json::object());
  const std::string& version = context.package_details.version;

  Settings settings;
  settings.pubkey = config.value("pubkey", "");
  settings.current_version = SemVer::parse(version).value_or(SemVer{});
  settings.install_path = program_path().value_or(std::filesystem::path());
  settings.arch = machine_arch();
  settings.program_name = context.package_details.package_name;
  settings.user_agent = settings.program_name + "/" + version;
  settings.log_target = std::move(log_target);

  Builder builder(std::move(settings));
  std::vector<std::string> endpoints;
  for (const auto& e : config.value("endpoints", nlohmann::json::array()))
    if (e.is_string()) endpoints.push_back(e.get<std::string>());
  (void)builder.set_endpoints(std::move(endpoints));  // the program replaces them (build_updater)
  return builder;
}

}  // namespace vl::platform::updater
