/*
 * Runs the one-call install. It refuses when the policy disables updates, then builds a checker,
 * checks, and downloads and installs the offered release. Each failure becomes its text, and
 * progress is reported as bytes arrive.
 */
#include "updater/install_command.hpp"

#include "lib/log_targets.hpp"
#include "updater/download_progress.hpp"

namespace vl::updater {

asio::awaitable<Status> install_pending_update(UpdateServices services) {
  if (services.policy().update_mode == shell::mdm::ManagedUpdateMode::Disabled)
    co_return fail("Updates are managed by your organization");
  auto updater = services.build_updater();
  if (!updater) co_return fail(updater.error());
  auto checked = co_await updater->check();
  if (!checked) co_return fail(checked.error());
  // A successful check that offers no release is still a failure for this command.
  if (!*checked) co_return fail("No update available");

  // The running byte total, updated by the chunk callback. The callbacks borrow it and services by
  // reference, which holds because the download is awaited here.
  std::uint64_t received = 0;
  co_return co_await (*checked)->download_and_install(
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        report_download_progress(services.emit, received, total);
      },
      [] { log::info(log::target::updater, "Download complete; about to install"); });
}

}  // namespace vl::updater
