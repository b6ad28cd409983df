#pragma once
// A folder kept to its owner, as browsers keep their profiles: what the web view stores there
// (cookies, local storage, caches) is out of other users' reach whatever the umask made the files.
#include <filesystem>

#include "platform/result.hpp"

namespace vl::platform {

// Makes `folder` with rights for its owner alone (missing parents with the umask's rights) and
// takes every right of group and others from a folder of the user's that is already there. A
// symbolic link in its place, or a folder of another user, is left as it is. Otherwise why not:
// "it cannot be made: …" or the system's error text.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace vl::platform
