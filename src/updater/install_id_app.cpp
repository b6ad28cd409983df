// The rollout cohort of the running application (kept apart so that the id's logic links without
// the shell).
#include "updater/install_id.hpp"

namespace vl::updater {

std::uint8_t rollout_cohort(const platform::AppHandle& app) { return rollout_cohort(app.local_data_dir()); }

}  // namespace vl::updater
