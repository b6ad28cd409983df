#pragma once
// The local pages compiled into the program (cmake/assets.cmake runs tools/asset_packer over
// fallback/), and the one way to read them: the brotli-decoded content of an entry.
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "platform/result.hpp"

namespace vl::platform {

// The generated table: its entries and script hashes are constant data of the program.
AssetTable embedded_assets();

// The plain content of the entry `key` ("/index.html"); fails with "asset {} not found" or
// "asset {} is corrupt".
Result<std::string> asset_get(const AssetTable& table, std::string_view key);

}  // namespace vl::platform
