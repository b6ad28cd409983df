#pragma once
// The file the web view keeps its cookies in. The web view's network process opens it on its
// own and fails there without a word, so the program looks at it first.
#include <filesystem>

#include "platform/result.hpp"

namespace vl::platform {

// Whether the web view may keep its cookies in `file`: its folder (made here when missing) can be
// written, and the file is absent, empty, or a regular file the program can write that holds a
// sound SQLite database no other program has locked. Otherwise why not: "its folder cannot be
// made: …", "its folder cannot be written: …", the system's error text ("Is a directory (os
// error 21)"), "not a regular file", "not an SQLite database", or what SQLite says ("file is not
// a database", "database is locked", the first finding of its quick check). The file is never
// changed.
Status check_cookie_file(const std::filesystem::path& file);

}  // namespace vl::platform
