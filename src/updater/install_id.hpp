#pragma once
// The installation id (32 hex digits in the file "install-id" of the application's local data
// directory) and the rollout cohort derived from it. Only the cohort leaves the machine.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace vl::updater {

using InstallId = std::string;

// Reads the id from dir/install-id, or makes a new one and stores it (atomically: a temporary
// file, then rename). Only a regular file of at most 4 KiB is read; anything else counts as
// unreadable and is replaced. Errors: "system randomness unavailable", or the failure to create the
// directory or to write the file.
Result<InstallId> load_install_id(const std::filesystem::path& dir);

// First byte of SHA-256 of the id's characters, modulo 100; 99 when no id is available.
std::uint8_t rollout_cohort(const std::filesystem::path& local_data_dir);
std::uint8_t rollout_cohort(const platform::AppHandle& app);

}  // namespace vl::updater
