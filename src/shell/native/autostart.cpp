/*
 * Keeps the user's XDG autostart entry for this executable. autostart_set either removes the entry
 * or writes a fresh one that runs the program's own path, quoted by autostart_exec_line.
 * autostart_get reads the entry back through autostart_entry_enabled. The entry's path is worked
 * out again from the user configuration directory on every call. A write goes to a temporary file
 * in the entry's own folder and is renamed over the entry only after its mode, contents and fsync
 * have all succeeded, so a reader sees either the old file or the whole new one.
 */
#include "shell/native/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/program_path.hpp"
#include "platform/regular_file.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "platform/xdg_dirs.hpp"

namespace vl::shell::native {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

// Far above any entry this program writes or a desktop edits.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

}  // namespace

fs::path autostart_entry_path(std::string_view name) {
  return platform::user_config_dir() / "autostart" / (std::string(name) + ".desktop");
}

Result<std::string> autostart_exec_line(const std::string& program) {
  // The entry is UTF-8 text, so a path that is not valid UTF-8 is refused here before any quoting.
  if (!g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr))
    return fail("the program's path is not UTF-8, so it cannot be written to the autostart entry");
  // The first pass quotes for the shell-like Exec syntax, and the second escapes for the key-file
  // value, so the backslashes added here get doubled. For example, /opt/a$b becomes "/opt/a\$b"
  // and then "/opt/a\\$b".
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '%': value += "%%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

Result<bool> autostart_entry_enabled(std::string_view name) {
  const fs::path path = autostart_entry_path(name);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A missing file still has a known status (not found), so it reaches the regular-file test and
  // reads as disabled. Only a failed stat for another reason is an error.
  if (!fs::status_known(status))
    return fail(fmt::format("could not read the autostart entry: {}",
                            OsError::from_code("stat", ec).message()));
  // The session starts regular files only; a directory or a FIFO of that name is never run.
  if (!fs::is_regular_file(status)) return false;

  auto text = platform::read_regular_file(path, kMaxEntryBytes);
  if (!text) return fail(fmt::format("could not read the autostart entry: {}", text.error()));
  g_autoptr(GKeyFile) entry = g_key_file_new();
  // An entry the key-file reader refuses leaves nothing to say it is switched off.
  if (!g_key_file_load_from_data(entry, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return true;
  // How the desktop's own settings switch an entry off without removing it.
  const auto flag = [&](const char* key, bool absent) {
    g_autoptr(GError) error = nullptr;
    const bool value = g_key_file_get_boolean(entry, G_KEY_FILE_DESKTOP_GROUP, key, &error);
    return error ? absent : value;
  };
  // Example: with no Hidden key and no X-GNOME key, this is !false && true, so the entry counts as
  // enabled.
  return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
}

Status autostart_entry_write(std::string_view name, const std::string& program) {
  auto exec = autostart_exec_line(program);
  if (!exec) return fail(exec.error());
  const std::string contents = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Velmora\nExec={}\nTerminal=false\nStartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      *exec);

  const fs::path path = autostart_entry_path(name);
  auto failed = [&](std::string why) { return fail(fmt::format("could not write the autostart entry {}: {}", path.string(), why)); };
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return failed(OsError::from_code("create_directories", ec).message());

  // mkostemp replaces the XXXXXX suffix. Because the temporary file sits beside the entry, the
  // rename stays within one filesystem.
  std::string temp = path.string() + ".XXXXXX";
  platform::UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file) return failed(OsError::from_errno("mkostemp").message());
  auto done = [&]() -> Result<void, OsError> {
    // mkostemp creates the file as 0600, so it is widened to the usual 0644 for a desktop entry.
    if (::fchmod(file.get(), 0644) != 0) return std::unexpected(OsError::from_errno("fchmod"));
    if (auto written = platform::write_all(file.get(), contents); !written) return written;
    // The data is synced before the rename, so the new name never points at contents that have not
    // reached the disk.
    if (::fsync(file.get()) != 0) return std::unexpected(OsError::from_errno("fsync"));
    if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(OsError::from_errno("rename"));
    return {};
  }();
  // On any failure the temporary file is removed and the existing entry is left untouched.
  if (!done) {
    ::unlink(temp.c_str());
    return failed(done.error().message());
  }
  return {};
}

Status autostart_entry_remove(std::string_view name) {
  const fs::path path = autostart_entry_path(name);
  // Not a directory: a file stands where a folder of the path should be, so no entry exists.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return fail(fmt::format("could not remove the autostart entry {}: {}", path.string(),
                            OsError::from_errno("unlink").message()));
  return {};
}

Result<bool> autostart_get(const platform::AppHandle&) { return autostart_entry_enabled(AUTOSTART_ENTRY_NAME); }

Status autostart_set(const platform::AppHandle&, bool enabled) {
  if (!enabled) return autostart_entry_remove(AUTOSTART_ENTRY_NAME);
  auto program = platform::program_path();
  if (!program) return fail(fmt::format("could not find the program's own path: {}", program.error()));
  return autostart_entry_write(AUTOSTART_ENTRY_NAME, program->string());
}

}  // namespace vl::shell::native
