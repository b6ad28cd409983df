#include "platform/cookie_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace vl::platform {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The database as the web view will open it: a damaged page or another program's lock. Opened
// read-only, so the check never changes the file, and with no busy timeout, so a lock answers at
// once. A journal that a crashed writer left needs the web view's own connection to roll it
// back, which it does: that file counts as usable.
Status check_database(const std::filesystem::path& file) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(opened);
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 0);

  sqlite3_stmt* prepared = nullptr;
  int step = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &prepared, nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
  if (step == SQLITE_OK) step = sqlite3_step(statement.get());
  if (step == SQLITE_READONLY_ROLLBACK || step == SQLITE_READONLY_RECOVERY) return {};
  if (step != SQLITE_ROW) return fail(sqlite3_errmsg(db.get()));
  // "ok" alone is a sound database. Otherwise the findings come as lines, headed by the
  // database they are in; the first finding says why.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  std::string_view findings = text ? text : "";
  if (findings == "ok") return {};
  if (findings.starts_with("*** ") && findings.find('\n') != std::string_view::npos)
    findings.remove_prefix(findings.find('\n') + 1);
  return fail(std::string(findings.substr(0, findings.find('\n'))));
}

}  // namespace

Status check_cookie_file(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("its folder cannot be made: " + OsError::from_code("mkdir", ec).text());
  // The database writes a journal beside the file.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
    return fail("its folder cannot be written: " + OsError::from_errno("access").text());

  // O_NONBLOCK: opening a FIFO would otherwise wait for a peer.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd && errno == ENOENT) return {};  // the database makes it
  if (!fd) return fail(OsError::from_errno("open").text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(OsError::from_errno("fstat").text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");

  constexpr std::string_view header{"SQLite format 3\0", 16};
  char head[16];
  std::size_t used = 0;
  while (used < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + used, sizeof head - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(OsError::from_errno("read").text());
    if (n == 0) break;
    used += std::size_t(n);
  }
  if (used == 0) return {};
  if (std::string_view(head, used) != header) return fail("not an SQLite database");
  return check_database(file);
}

}  // namespace vl::platform
