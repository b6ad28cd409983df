// The updater against a local HTTPS feed and package server: checks, signed installs, every
// refusal with the installed program left byte for byte, the download's limits, the leftovers of
// interrupted installs, the menu check, the install command, the silent loop's schedule, and the
// restart notice.
//
// libcurl trusts only the system bundle, so the binary re-runs itself in a mount namespace of its
// own with a test CA bind-mounted over that bundle (support/tls_namespace.hpp; needs root; skipped
// otherwise). Keys and signatures are made at test time with minisign.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "lib/run.hpp"
#include "platform/log_component.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "platform/updater/updater.hpp"
#include "shell/window/probe.hpp"
#include "support/signin_run.hpp"
#include "support/silent_peer.hpp"
#include "support/tls_namespace.hpp"
#include "support/wait_factor.hpp"
#include "updater/build_updater.hpp"
#include "updater/install_command.hpp"
#include "updater/interactive_check.hpp"
#include "updater/restart_notice.hpp"
#include "updater/silent_update.hpp"

namespace fs = std::filesystem;
using namespace vl::updater;
using vl::shell::mdm::ManagedPolicy;
using vl::shell::mdm::ManagedUpdateMode;

namespace {

const char* kTlsDirVar = "VL_UPDATER_TEST_TLS";

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Dates a file's (or a link's own) last write `from_now` away from the clock's now.
void set_mtime(const fs::path& p, std::chrono::seconds from_now) {
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + from_now.count(), 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Runs an update operation on the runtime, as the client does, and waits for its answer.
template <typename T>
T await(asio::awaitable<T> operation) {
  return asio::co_spawn(vl::platform::runtime::pool(), std::move(operation), asio::use_future).get();
}

std::string base64(std::string_view bytes) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], abc[n & 63]};
  }
  if (size_t rest = bytes.size() - i) {
    unsigned n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += {abc[n >> 18], abc[(n >> 12) & 63], rest == 2 ? abc[(n >> 6) & 63] : '=', '='};
  }
  return out;
}

// Before main (and so before any thread): re-run this binary where a test CA is the system bundle.
__attribute__((constructor)) void enter_test_namespace() { vl::test::enter_tls_namespace(kTlsDirVar); }

struct Keys {
  fs::path pub, key;
  std::string pubkey_setting;  // base64 of the .pub file
};

// The server, the keys, a package and an installed program, all under one directory.
class UpdaterTest : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline pid_t server = -1;
  static inline int port = 0;
  static inline Keys keys, other_keys;

  static Keys make_keys(const std::string& name) {
    Keys k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    EXPECT_EQ(run("minisign -G -W -p " + k.pub.string() + " -s " + k.key.string() + " >/dev/null 2>&1"), 0);
    k.pubkey_setting = base64(read_file(k.pub));
    return k;
  }

  static void SetUpTestSuite() {
    const char* tls = std::getenv(kTlsDirVar);
    if (!tls) return;
    dir = fs::path(tls);
    keys = make_keys("release");
    other_keys = make_keys("other");
    write_file(dir / "routes.json", "{}");
    server = ::fork();
    if (server == 0) {
      ::execl("/usr/bin/python3", "python3", VL_SOURCE_DIR "/tests/support/update_server.py", "--cert",
              (dir / "server.pem").c_str(), "--key", (dir / "server.key").c_str(), "--routes",
              (dir / "routes.json").c_str(), "--log", (dir / "requests.log").c_str(), "--port-file",
              (dir / "port").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 * vl::test::wait_factor() && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    port = std::atoi(read_file(dir / "port").c_str());
  }

  static void TearDownTestSuite() {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    if (!dir.empty()) fs::remove_all(dir);
  }

  void SetUp() override {
    if (!std::getenv(kTlsDirVar) || port == 0) GTEST_SKIP() << "needs root for a private mount namespace";
    install_dir = dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(install_dir);
    installed = install_dir / "velmora-desktop";
    write_file(installed, "#!/bin/sh\necho the installed program\n");
    fs::permissions(installed, fs::perms(0755));
    // A package of a few hundred kilobytes, so that it arrives in many pieces.
    std::mt19937 rng(7);
    package.resize(300 * 1024 + 17);
    for (char& c : package) c = char(rng());
    write_file(dir / "pkg.bin", package);
    fs::remove(dir / "requests.log");
    set_routes({});
    LAST_PROGRESS_PERCENT = UINT64_MAX;
    UPDATE_INSTALLED = false;
  }

  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port) + std::string(path); }

  // Signs pkg.bin (prehashed unless legacy) with the trusted comment (minisign's own when empty)
  // and answers the .minisig file's text.
  std::string sign(const Keys& k, bool legacy = false, const std::string& comment = "velmora-desktop 24.1.0") const {
    fs::path sig = dir / "pkg.bin.minisig";
    fs::remove(sig);
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + k.key.string() + " -m " +
                  (dir / "pkg.bin").string() + " -x " + sig.string() +
                  (comment.empty() ? "" : " -t '" + comment + "'") + " >/dev/null 2>&1"),
              0);
    return read_file(sig);
  }

  void set_routes(const nlohmann::json& routes) const { write_file(dir / "routes.json", routes.dump()); }

  // The feed offers version with the package at package_path, signed by signature.
  void offer(const std::string& version, const std::string& minisig, std::string package_url = "",
             nlohmann::json package_route = {{"status", 200}}, nlohmann::json extra = nlohmann::json::object()) const {
    nlohmann::json feed = {{"version", version},
                           {"url", package_url.empty() ? url("/pkg/velmora-desktop") : package_url},
                           {"signature", base64(minisig)},
                           {"notes", "Faster sign-in."}};
    feed.update(extra);
    write_file(dir / "feed.json", feed.dump());
    package_route["body_file"] = (dir / "pkg.bin").string();
    set_routes({{"/linux-" + vl::platform::updater::machine_arch() + "/24.0.1", {{"status", 200}, {"body_file", (dir / "feed.json").string()}}},
                {"/pkg/velmora-desktop", package_route}});
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir / "requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  vl::platform::updater::Builder builder(const std::string& pubkey) const {
    vl::platform::updater::Settings s;
    s.pubkey = pubkey;
    s.current_version = vl::platform::SemVer::parse("24.0.1").value();
    s.install_path = installed;
    s.arch = vl::platform::updater::machine_arch();
    s.user_agent = "velmora-desktop/24.0.1";
    s.program_name = "velmora-desktop";
    s.download_stall_time = stall_time;
    s.download_timeout = download_timeout;
    s.download_connect_timeout = connect_timeout;
    s.package_size_limit = size_limit;
    s.log_target = "updater_test";
    s.on_package_file_created = [this] {
      if (package_file_created) package_file_created();
    };
    s.on_leftover_checked = [this](const fs::path& leftover) {
      if (leftover_checked) leftover_checked(leftover);
    };
    return vl::platform::updater::Builder(std::move(s));
  }

  // Checks, then downloads and installs the offer, adding the bytes of every received piece to
  // received.
  vl::Status install_counting(std::uint64_t& received) {
    auto updater = services().build_updater();
    if (!updater) return vl::fail(updater.error());
    auto checked = await(updater->check());
    if (!checked) return vl::fail(checked.error());
    if (!*checked) return vl::fail("no offer");
    return await((**checked).download_and_install([&](std::size_t length, auto) { received += length; }, {}));
  }

  // The services of the update operations around a real checker against the local feed.
  UpdateServices services(std::string pubkey = "") {
    if (pubkey.empty()) pubkey = keys.pubkey_setting;
    UpdateServices s;
    s.current_version = "24.0.1";
    s.policy = [this]() -> const ManagedPolicy& { return policy; };
    s.build_updater = [this, pubkey] {
      return build_updater(policy, cohort, url("/{{target}}-{{arch}}/{{current_version}}?"), builder(pubkey));
    };
    s.rollout_cohort = [this] { return cohort; };
    s.emit = [this](std::string_view name, nlohmann::json payload) {
      events.emplace_back(std::string(name), std::move(payload));
    };
    s.announce_restart = [this](const std::string& version, bool required) {
      restarts.emplace_back(version, required);
    };
    s.record_event = [this](std::string_view stage, std::string_view result, std::optional<std::string> to,
                            bool required) {
      spans.push_back(fmt::format("{} {} {} {}", stage, result, to.value_or("-"), required));
    };
    return s;
  }

  // The names of the temporary files beside the program.
  std::set<std::string> temporary_files() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(install_dir))
      if (entry.path() != installed) out.insert(entry.path().filename().string());
    return out;
  }

  // The command that runs UpdaterSecondInstall.Run: the offered package installed by another
  // process, its output in log.
  std::string second_install(const std::string& minisig, const fs::path& log) const {
    return fmt::format("VL_UPDATER_SECOND_INSTALL={} VL_UPDATER_SECOND_KEY={} VL_UPDATER_SECOND_URL={} "
                       "VL_UPDATER_SECOND_SIGNATURE={} /proc/{}/exe --gtest_filter=UpdaterSecondInstall.Run >{} 2>&1",
                       installed.string(), keys.pubkey_setting, url("/pkg/velmora-desktop"), base64(minisig),
                       ::getpid(), log.string());
  }

  void expect_untouched() const {
    EXPECT_EQ(read_file(installed), "#!/bin/sh\necho the installed program\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1)
        << "no temporary file is left beside the program";
  }

  fs::path install_dir, installed;
  std::string package;
  ManagedPolicy policy;
  std::uint8_t cohort = 7;
  std::chrono::seconds stall_time{60};
  // The download's limits; the client's own unless a test shortens them.
  std::chrono::milliseconds download_timeout = vl::platform::updater::Settings{}.download_timeout;
  std::chrono::milliseconds connect_timeout = vl::platform::updater::Settings{}.download_connect_timeout;
  std::uint64_t size_limit = vl::platform::updater::Settings{}.package_size_limit;
  // The seams between a package file's creation and its lock, and a leftover's checks and removal.
  std::function<void()> package_file_created;
  std::function<void(const fs::path&)> leftover_checked;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::string, bool>> restarts;
  std::vector<std::string> spans;
};

}  // namespace

TEST_F(UpdaterTest, NoUpdateWhenTheFeedAnswers204) {
  set_routes({{"/linux-" + vl::platform::updater::machine_arch() + "/24.0.1", {{"status", 204}}}});
  auto s = services();
  EXPECT_EQ(await(install_pending_update(s)), vl::fail("No update available"));
  auto result = await(check_updates_interactive(s, "https://releases.example"));
  EXPECT_EQ(result.dump(), R"({"current_version":"24.0.1","status":"up_to_date"})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "updater:result");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /linux-" + vl::platform::updater::machine_arch() + "/24.0.1?cohort=7",
                                                  "GET /linux-" + vl::platform::updater::machine_arch() + "/24.0.1?cohort=7"}));
  expect_untouched();
}

TEST_F(UpdaterTest, InstallsExactlyTheVerifiedPackage) {
  for (bool legacy : {false, true}) {
    write_file(installed, "#!/bin/sh\necho the installed program\n");
    fs::permissions(installed, fs::perms(0750));
    events.clear();
    // The feed's version and the signed one agree with or without a leading "v".
    if (legacy)
      offer("24.1.0", sign(keys, legacy, "velmora-desktop v24.1.0"));
    else
      offer("v24.1.0", sign(keys, legacy));
    auto s = services();
    ASSERT_EQ(await(install_pending_update(s)), vl::Status()) << (legacy ? "legacy" : "prehashed");
    EXPECT_EQ(read_file(installed), package);
    EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0750)) << "the program keeps its permissions";
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1);
    // Whole percents, each once, ending at 100; nothing but progress reaches the page.
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "updater:progress");
      EXPECT_GE(payload["percent"].get<std::uint64_t>(), last);
      last = payload["percent"];
    }
    EXPECT_EQ(events.back().second.dump(), R"({"percent":100})");
    EXPECT_TRUE(restarts.empty());
    EXPECT_FALSE(UPDATE_INSTALLED);
  }
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramUntouched) {
  const std::string good = sign(keys);
  std::string edited_comment = good;
  edited_comment.replace(edited_comment.find("velmora-desktop 24.1.0"), 22, "velmora-desktop 99.0.0");
  std::string flipped = good;  // the signature of another file
  {
    std::string original = read_file(dir / "pkg.bin");
    write_file(dir / "pkg.bin", original + "x");
    flipped = sign(keys);
    write_file(dir / "pkg.bin", original);
  }
  struct Case {
    const char* what;
    std::string minisig;
    std::string package_url;
    nlohmann::json route;
    std::string pubkey;
    std::string answer;
  } cases[] = {
      {"bad signature", flipped, "", {{"status", 200}}, "", "the update signature does not match the package"},
      {"wrong key", good, "", {{"status", 200}}, other_keys.pubkey_setting,
       "the update signature was made with another key"},
      {"edited trusted comment", edited_comment, "", {{"status", 200}}, "",
       "the trusted comment of the update signature does not verify"},
      {"old release offered as new", sign(keys, false, "velmora-desktop 23.0.0"), "", {{"status", 200}}, "",
       "the update signature is for version 23.0.0, not 24.1.0"},
      {"pre-release offered as the release", sign(keys, false, "velmora-desktop 24.1.0-rc.1"), "", {{"status", 200}},
       "", "the update signature is for version 24.1.0-rc.1, not 24.1.0"},
      {"signature of another program", sign(keys, false, "velmora-helper 24.1.0"), "", {{"status", 200}}, "",
       "the update signature names no version"},
      {"minisign's own comment", sign(keys, false, ""), "", {{"status", 200}}, "",
       "the update signature names no version"},
      {"not found", good, "", {{"status", 404}}, "", "`Download request failed with status: 404 Not Found`"},
      {"unknown status", good, "", {{"status", 599}}, "",
       "`Download request failed with status: 599 <unknown status code>`"},
      {"http address", good, "http://127.0.0.1:" + std::to_string(port) + "/pkg/velmora-desktop", {{"status", 200}},
       "", "the update package address must use https"},
      {"redirect to http", good, url("/pkg/redirect"), {{"status", 200}}, "", ""},
      {"garbled signature", "untrusted comment: x\nnot base64\n", "", {{"status", 200}}, "",
       "the update signature is not valid"},
  };
  for (auto& c : cases) {
    offer("24.1.0", c.minisig, c.package_url, c.route);
    if (std::string_view(c.what) == "redirect to http") {
      auto routes = nlohmann::json::parse(read_file(dir / "routes.json"));
      routes["/pkg/redirect"] = {{"status", 302},
                                 {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/pkg/velmora-desktop"}}}};
      set_routes(routes);
    }
    auto answer = await(install_pending_update(services(c.pubkey)));
    ASSERT_FALSE(answer.has_value()) << c.what;
    if (c.answer.empty())
      EXPECT_TRUE(answer.error().starts_with("the update download failed: ")) << c.what << ": " << answer.error();
    else
      EXPECT_EQ(answer.error(), c.answer) << c.what;
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ATruncatedDownloadIsRefused) {
  offer("24.1.0", sign(keys), "", {{"status", 200}, {"truncate_at", 1000}});
  auto answer = await(install_pending_update(services()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("the update download failed: ")) << answer.error();
  expect_untouched();
}

TEST_F(UpdaterTest, OnlyA200AnswerWithBytesIsAPackage) {
  // Signatures over no byte at all, in both forms, and over the package.
  write_file(dir / "pkg.bin", "");
  const std::string empty = sign(keys), empty_legacy = sign(keys, true);
  write_file(dir / "pkg.bin", package);
  const std::string whole = sign(keys);
  struct Case {
    const char* what;
    std::string minisig;
    std::string body;
    nlohmann::json route;
    std::string answer;
  } cases[] = {
      {"Content-Length: 0", empty, "", {{"status", 200}}, "the update package is empty"},
      {"Content-Length: 0, legacy signature", empty_legacy, "", {{"status", 200}}, "the update package is empty"},
      {"an empty chunked body", empty, "", {{"status", 200}, {"chunked", true}, {"version", "HTTP/1.1"}},
       "the update package is empty"},
      {"204", empty, "", {{"status", 204}}, "`Download request failed with status: 204 No Content`"},
      {"206 with the whole package", whole, package, {{"status", 206}},
       "`Download request failed with status: 206 Partial Content`"},
  };
  for (const auto& c : cases) {
    write_file(dir / "pkg.bin", c.body);
    offer("24.1.0", c.minisig, "", c.route);
    auto answer = await(install_pending_update(services()));
    EXPECT_EQ(answer ? "installed" : answer.error(), c.answer) << c.what;
    expect_untouched();
  }
}

TEST_F(UpdaterTest, AStalledDownloadFailsOnTheLowSpeedLimit) {
  stall_time = std::chrono::seconds(1);
  offer("24.1.0", sign(keys), "", {{"status", 200}, {"stall_after", 1000}});
  auto answer = await(install_pending_update(services()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("the update download failed: Operation too slow. Less than 1024 bytes/sec"))
      << answer.error();
  expect_untouched();
  // The one install is free again at once.
  offer("24.1.0", sign(keys));
  EXPECT_EQ(await(install_pending_update(services())), vl::Status());
}

TEST_F(UpdaterTest, AHandshakeThatNeverEndsFailsOnTheConnectLimit) {
  vl::test::SilentPeer host;  // accepts the connection and never answers the TLS handshake
  connect_timeout = std::chrono::seconds(1);
  download_timeout = std::chrono::seconds(20);
  offer("24.1.0", sign(keys), "https://127.0.0.1:" + std::to_string(host.port()) + "/pkg/velmora-desktop");
  const auto start = std::chrono::steady_clock::now();
  auto answer = await(install_pending_update(services()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(host.wait_for_connections(1, 0), 1u) << "the download reached the host";
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("the update download failed: ")) << answer.error();
  // libcurl's reason reads alike for both limits; the time tells the connect limit from the whole
  // download's.
  EXPECT_LT(took, std::chrono::seconds(10)) << answer.error();
  expect_untouched();
  // The one install is free again at once.
  offer("24.1.0", sign(keys));
  EXPECT_EQ(await(install_pending_update(services())), vl::Status());
}

TEST_F(UpdaterTest, APackageLargerThanTheBoundIsRefused) {
  const std::uint64_t client_bound = size_limit;
  const std::string minisig = sign(keys);
  struct Case {
    const char* what;
    nlohmann::json route;
    std::uint64_t bound;
    std::string answer;      // empty: installed
    std::uint64_t at_least;  // bytes the download received before the answer
    std::uint64_t at_most;
  } cases[] = {
      {"announced larger than the client's bound", {{"status", 200}, {"content_length", (1ull << 30) + 1}},
       client_bound, "the update package is larger than 1 GiB", 0, 0},
      {"announced larger than a small bound", {{"status", 200}}, 256 << 10,
       "the update package is larger than 256 KiB", 0, 0},
      {"endless, no length announced", {{"status", 200}, {"endless", true}}, 256 << 10,
       "the update package is larger than 256 KiB", 1, 256 << 10},
      {"exactly the bound", {{"status", 200}}, package.size(), "", package.size(), package.size()},
  };
  // Should the bound not hold, the endless package ends on this limit rather than a full disk.
  download_timeout = std::chrono::seconds(10);
  for (const auto& c : cases) {
    write_file(installed, "#!/bin/sh\necho the installed program\n");
    size_limit = c.bound;
    offer("24.1.0", minisig, "", c.route);
    std::uint64_t received = 0;
    auto answer = install_counting(received);
    EXPECT_EQ(answer ? "installed" : answer.error(), c.answer.empty() ? "installed" : c.answer) << c.what;
    if (answer)
      EXPECT_EQ(read_file(installed), package) << c.what;
    else
      expect_untouched();
    EXPECT_GE(received, c.at_least) << c.what;
    EXPECT_LE(received, c.at_most) << c.what;
  }
  // The one install is free again at once.
  write_file(installed, "#!/bin/sh\necho the installed program\n");
  size_limit = client_bound;
  offer("24.1.0", minisig);
  EXPECT_EQ(await(install_pending_update(services())), vl::Status());
  EXPECT_EQ(read_file(installed), package);
}

// A feed address and a package address that redirect with a body that never ends, on a connection
// the server keeps open, are followed as soon as the redirect's head is in.
TEST_F(UpdaterTest, RedirectsWithEndlessBodiesAreFollowedAtOnce) {
  // Should a redirect's body be read, the install ends on this limit rather than the client's hour.
  download_timeout = std::chrono::seconds(20);
  const std::string minisig = sign(keys);
  const std::string feed = "/linux-" + vl::platform::updater::machine_arch() + "/24.0.1";
  for (const bool chunked : {false, true}) {
    write_file(installed, "#!/bin/sh\necho the installed program\n");
    fs::remove(dir / "requests.log");
    offer("24.1.0", minisig, url("/pkg/moved"));
    auto routes = nlohmann::json::parse(read_file(dir / "routes.json"));
    const auto endless_redirect = [&](const std::string& to) {
      nlohmann::json route = {{"status", 302},
                              {"headers", {{"Location", to}}},
                              {"version", "HTTP/1.1"},
                              {"endless", true},
                              {"body_file", (dir / "pkg.bin").string()}};
      if (chunked)
        route["chunked"] = true;
      else
        route["content_length"] = 68719476736;
      return route;
    };
    routes["/feed/moved"] = routes[feed];
    routes[feed] = endless_redirect("/feed/moved");
    routes["/pkg/moved"] = endless_redirect(url("/pkg/velmora-desktop"));
    set_routes(routes);
    const auto start = std::chrono::steady_clock::now();
    auto answer = await(install_pending_update(services()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << chunked;
    EXPECT_EQ(answer ? "installed" : answer.error(), "installed") << chunked;
    EXPECT_TRUE(read_file(installed) == package) << "the package is installed";
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1)
        << "no temporary file is left beside the program";
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + feed + "?cohort=7", "GET /feed/moved", "GET /pkg/moved",
                                                    "GET /pkg/velmora-desktop"}));
  }
}

TEST_F(UpdaterTest, AnInstallRemovesTheLeftoversOfInterruptedOnes) {
  const std::string stem = ".velmora-desktop.update-";
  const auto at = [&](const std::string& name) { return install_dir / name; };
  const fs::path outside = dir / "outside";
  write_file(outside, "not the updater's");
  // What an interrupted install leaves: regular files of this user with the temporary name, last
  // written 10 minutes ago or more, or as far ahead of a clock that was set back since.
  using std::chrono::minutes;
  for (auto [name, age] : {std::pair{"Ab12Cd", minutes(-10)}, std::pair{"zZ09xY", minutes(60)}}) {
    write_file(at(stem + name), "part of a package");
    set_mtime(at(stem + name), age);
  }
  // Kept: anything else with that name, names that differ by one character, another user's file,
  // and one written less than 10 minutes ago either way (a running install's, not locked yet).
  const std::pair<const char*, minutes> young[] = {
      {"Young1", minutes(0)}, {"Young2", minutes(-9)}, {"Young3", minutes(9)}};
  std::set<std::string> kept = {"velmora-desktop", stem + "Link01", stem + "Dir001", stem + "Other1",
                                stem + "Ab12C", stem + "Ab12Cde", stem + "Ab12C-", "velmora-desktop.update-Ab12Cd",
                                ".velmora-desktop.updatE-Ab12Cd", ".velmora-desktoq.update-Ab12Cd", stem + "Flight"};
  fs::create_symlink(outside, at(stem + "Link01"));
  fs::create_directory(at(stem + "Dir001"));
  for (const auto& name : kept) {
    if (!fs::exists(at(name))) write_file(at(name), "x");
    set_mtime(at(name), minutes(-60));  // each kept for what it is, not for its age
  }
  for (auto [name, age] : young) {
    write_file(at(stem + name), "part of a package");
    set_mtime(at(stem + name), age);
    kept.insert(stem + name);
  }
  ASSERT_EQ(::chown(at(stem + "Other1").c_str(), 65534, 65534), 0);
  // The download in flight of another running client holds a lock on its file.
  vl::platform::UniqueFd in_flight(::open(at(stem + "Flight").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(in_flight.get(), LOCK_EX | LOCK_NB), 0);
  // A leftover that cannot be removed (a mount point) is logged and stops nothing.
  write_file(at(stem + "Mount1"), "x");
  set_mtime(outside, minutes(-60));
  ASSERT_EQ(run("mount --bind " + outside.string() + " " + at(stem + "Mount1").string()), 0);
  kept.insert(stem + "Mount1");

  offer("24.1.0", sign(keys));
  ::testing::internal::CaptureStdout();
  auto answer = await(install_pending_update(services()));
  vl::log::flush();  // log lines reach stdout through the log's writer thread
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(run("umount " + at(stem + "Mount1").string()), 0);

  EXPECT_EQ(answer, vl::Status());
  EXPECT_EQ(read_file(installed), package);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(install_dir)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(read_file(outside), "not the updater's");
  EXPECT_NE(log.find("[updater_test][WARN] could not remove the leftover update file " + at(stem + "Mount1").string() +
                     ": Device or resource busy (os error 16)"),
            std::string::npos)
      << log;

  // An install's own file is held while its download runs, so another client's removal passes it.
  // The stall limit leaves a busy machine room to look at the file before the download ends.
  stall_time = std::chrono::seconds(5);
  offer("24.1.0", sign(keys), "", {{"status", 200}, {"stall_after", 1000}});
  auto stalled = asio::co_spawn(vl::platform::runtime::pool(), install_pending_update(services()), asio::use_future);
  for (int i = 0; i < 800 * vl::test::wait_factor() && requests().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(requests().size(), 4u) << "the package download has started";
  std::vector<fs::path> own;
  for (const auto& entry : fs::directory_iterator(install_dir))
    if (!kept.contains(entry.path().filename().string())) own.push_back(entry.path());
  ASSERT_EQ(own.size(), 1u) << "the install's temporary file";
  vl::platform::UniqueFd other_client(::open(own[0].c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(other_client.get(), LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  auto answer_stalled = stalled.get();
  ASSERT_FALSE(answer_stalled.has_value());
  EXPECT_TRUE(answer_stalled.error().starts_with("the update download failed: Operation too slow"));
  EXPECT_FALSE(fs::exists(own[0]));
}

// Another client's install, in a process of its own that catches the signals the client catches,
// under a file-size limit when one is given: prints its answer.
TEST(UpdaterSecondInstall, Run) {
  const char* install_path = std::getenv("VL_UPDATER_SECOND_INSTALL");
  if (!install_path) GTEST_SKIP() << "run by other tests";
  vl::catch_write_signals();
  if (const char* limit = std::getenv("VL_UPDATER_SECOND_FILE_SIZE_LIMIT")) {
    const rlimit bytes{rlim_t(std::atoll(limit)), rlim_t(std::atoll(limit))};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bytes), 0);
  }
  auto settings = std::make_shared<vl::platform::updater::Settings>();
  settings->pubkey = std::getenv("VL_UPDATER_SECOND_KEY");
  settings->install_path = install_path;
  settings->program_name = "velmora-desktop";
  settings->log_target = "second_install";
  const vl::platform::updater::Update update(
      settings, {vl::platform::SemVer::parse("24.1.0").value(), std::getenv("VL_UPDATER_SECOND_URL"),
                 std::getenv("VL_UPDATER_SECOND_SIGNATURE"), {}});
  auto answer = await(update.download_and_install({}, {}));
  std::printf("answer: %s\n", answer ? "installed" : answer.error().c_str());
}

TEST_F(UpdaterTest, AnotherInstallInTheMomentBeforeTheLockStopsNoInstall) {
  const std::string minisig = sign(keys);
  offer("24.1.0", minisig);
  auto updater = services().build_updater();
  ASSERT_TRUE(updater.has_value()) << updater.error();
  auto checked = await(updater->check());
  ASSERT_TRUE(checked && *checked);
  // Another client installs the same package right after this install has made its file, before
  // it could lock it: its clean-up leaves that file alone.
  bool armed = true;
  int second = -1;
  const fs::path second_log = dir / "second_install.log";
  package_file_created = [&] {
    if (!std::exchange(armed, false)) return;
    const auto own = temporary_files();
    ASSERT_EQ(own.size(), 1u);
    second = run(second_install(minisig, second_log));
    EXPECT_EQ(temporary_files(), own) << "the file this install made a moment ago was removed";
  };
  auto answer = await((**checked).download_and_install({}, {}));
  EXPECT_EQ(answer ? "installed" : answer.error(), "installed");
  EXPECT_EQ(second, 0);
  EXPECT_NE(read_file(second_log).find("answer: installed\n"), std::string::npos) << read_file(second_log);
  EXPECT_EQ(read_file(installed), package);
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1)
      << "no temporary file is left beside the program";
}

TEST_F(UpdaterTest, AFileSizeLimitEndsTheInstallNotTheProcess) {
  const std::string minisig = sign(keys);
  offer("24.1.0", minisig);
  // A third of the package fits under the limit.
  const fs::path log = dir / "limited_install.log";
  EXPECT_EQ(run("VL_UPDATER_SECOND_FILE_SIZE_LIMIT=100000 " + second_install(minisig, log)), 0) << read_file(log);
  EXPECT_NE(read_file(log).find("answer: could not write the update file: File too large (os error 27)\n"),
            std::string::npos)
      << read_file(log);
  expect_untouched();
}

TEST_F(UpdaterTest, ALeftoverIsHeldFromItsChecksToItsRemoval) {
  // Another client made its file long ago (it was paused, or the clock jumped) and is about to
  // lock it when this install's clean-up has found the file unlocked.
  const fs::path fresh = install_dir / ".velmora-desktop.update-Fresh1";
  write_file(fresh, "");
  set_mtime(fresh, std::chrono::minutes(-10));
  vl::platform::UniqueFd other_client;
  bool other_locked = false;
  leftover_checked = [&](const fs::path& leftover) {
    ASSERT_EQ(leftover, fresh);
    other_client.reset(::open(fresh.c_str(), O_RDWR | O_CLOEXEC));
    other_locked = ::flock(other_client.get(), LOCK_EX | LOCK_NB) == 0;
  };
  offer("24.1.0", sign(keys));
  EXPECT_EQ(await(install_pending_update(services())), vl::Status());
  ASSERT_TRUE(other_client) << "the clean-up checked the file";
  // The other client makes another file when it cannot lock its own; a file it locked stays.
  EXPECT_FALSE(other_locked && !fs::exists(fresh)) << "the file the other client locked was removed";
  EXPECT_EQ(read_file(installed), package);
}

TEST_F(UpdaterTest, ADisabledPolicyMakesNoRequest) {
  policy.update_mode = ManagedUpdateMode::Disabled;
  offer("24.1.0", sign(keys));
  auto s = services();
  EXPECT_EQ(await(install_pending_update(s)), vl::fail("Updates are managed by your organization"));
  EXPECT_EQ(await(check_updates_interactive(s, "https://releases.example")).dump(),
            R"({"message":"Updates are managed by your organization","status":"error"})");
  EXPECT_TRUE(requests().empty());
  expect_untouched();
}

TEST_F(UpdaterTest, TheMenuCheckReportsTheOfferOnly) {
  policy.update_mode = ManagedUpdateMode::Manual;  // checks as under Auto
  policy.channel_beta = true;
  cohort = 42;
  offer("v24.1.0-beta.2", sign(keys));
  auto result = await(check_updates_interactive(services(), "https://releases.example"));
  EXPECT_EQ(result.dump(),
            R"({"current_version":"24.0.1","download_size_bytes":0,"new_version":"24.1.0-beta.2",)"
            R"("release_notes_url":"https://releases.example/tag/desktop/v24.1.0-beta.2","status":"update_available"})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "updater:result");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /linux-" + vl::platform::updater::machine_arch() +
                                                  "/24.0.1?channel=beta&cohort=42"}));
  expect_untouched();

  // A pin that refuses the offer reads as up to date; a failing feed as an error.
  policy.pin = {vl::shell::mdm::VersionPin::Kind::Pinned, {24, 0, 9}};
  EXPECT_EQ(await(check_updates_interactive(services(), "https://r.example")).dump(),
            R"({"current_version":"24.0.1","status":"up_to_date"})");
  set_routes({{"/linux-" + vl::platform::updater::machine_arch() + "/24.0.1", {{"status", 500}}}});
  EXPECT_EQ(await(check_updates_interactive(services(), "https://r.example")).dump(),
            R"({"message":"the update feed answered with status: 500 Internal Server Error","status":"error"})");
}

namespace {

struct StopLoop {};

// Runs the silent loop until it has slept `count` times; answers the sleeps.
std::vector<long> run_loop(UpdateServices services, std::size_t count) {
  std::vector<long> sleeps;
  asio::io_context io;
  Sleeper sleeper = [&](std::chrono::seconds d) -> asio::awaitable<void> {
    sleeps.push_back(long(d.count()));
    if (sleeps.size() == count) throw StopLoop{};
    co_return;
  };
  asio::co_spawn(io, silent_update_loop(std::move(services), sleeper), [](std::exception_ptr) {});
  io.run();
  return sleeps;
}

}  // namespace

TEST_F(UpdaterTest, TheSilentLoopInstallsOnceThenOnlyWaits) {
  cohort = 50;
  offer("24.1.0", sign(keys), "", {{"status", 200}}, {{"required", true}});
  EXPECT_EQ(run_loop(services(), 4), (std::vector<long>{45, 18900, 18900, 18900}));
  EXPECT_EQ(read_file(installed), package);
  EXPECT_TRUE(UPDATE_INSTALLED);
  EXPECT_EQ(spans, (std::vector<std::string>{"install ok 24.1.0 true"}));
  EXPECT_EQ(restarts, (std::vector<std::pair<std::string, bool>>{{"24.1.0", true}}));
  EXPECT_EQ(requests().size(), 2u) << "one check and one download, then nothing";
}

TEST_F(UpdaterTest, TheSilentLoopRetriesFailuresAfterHalfAnHour) {
  // A failing feed: a check span without a version, then 1800 s.
  set_routes({{"/linux-" + vl::platform::updater::machine_arch() + "/24.0.1", {{"status", 503}}}});
  EXPECT_EQ(run_loop(services(), 3), (std::vector<long>{45, 1800, 1800}));
  EXPECT_EQ(spans, (std::vector<std::string>{"check failed - false", "check failed - false"}));

  // A failing install: its span carries the offer; "required" must be the boolean true.
  spans.clear();
  offer("24.1.0", sign(other_keys), "", {{"status", 200}}, {{"required", "true"}});
  EXPECT_EQ(run_loop(services(), 2), (std::vector<long>{45, 1800}));
  EXPECT_EQ(spans, (std::vector<std::string>{"install failed 24.1.0 false"}));
  expect_untouched();

  // No checker: no span.
  spans.clear();
  auto s = services();
  s.build_updater = [] { return vl::Result<vl::platform::updater::Updater>(vl::fail("no key")); };
  EXPECT_EQ(run_loop(s, 2), (std::vector<long>{45, 1800}));
  EXPECT_TRUE(spans.empty());
}

TEST_F(UpdaterTest, TheSilentLoopFollowsThePolicyAndTheCohort) {
  offer("24.1.0", sign(keys));
  for (auto mode : {ManagedUpdateMode::Manual, ManagedUpdateMode::Disabled}) {
    policy.update_mode = mode;
    cohort = 99;
    EXPECT_EQ(run_loop(services(), 3), (std::vector<long>{45, 19782, 19782}));
  }
  EXPECT_TRUE(requests().empty());
  policy.update_mode = ManagedUpdateMode::Auto;
  policy.pin = {vl::shell::mdm::VersionPin::Kind::Invalid, {}};
  cohort = 0;
  EXPECT_EQ(run_loop(services(), 2), (std::vector<long>{45, 18000})) << "an offer the pin refuses is no update";
  EXPECT_TRUE(spans.empty());
  expect_untouched();
}

TEST_F(UpdaterTest, AnInstallLocationThatCannotBeWrittenFailsBeforeTheDownload) {
  offer("24.1.0", sign(keys));
  // The program's folder read-only: as root, permissions alone would not keep this test out.
  const std::string folder = install_dir.string();
  ASSERT_EQ(run("mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder), 0);
  const std::string text = "updates cannot be installed in " + folder + ": Read-only file system (os error 30)";
  EXPECT_EQ(await(install_pending_update(services())), vl::fail(text));
  EXPECT_EQ(await(check_updates_interactive(services(), "https://r.example")),
            (nlohmann::json{{"message", text}, {"status", "error"}}));
  EXPECT_EQ(run_loop(services(), 2), (std::vector<long>{45, 1800}));
  EXPECT_EQ(spans, (std::vector<std::string>{"check failed - false"}));
  EXPECT_EQ(run("umount " + folder), 0);
  const std::string feed = "GET /linux-" + vl::platform::updater::machine_arch() + "/24.0.1?cohort=7";
  EXPECT_EQ(requests(), (std::vector<std::string>{feed, feed, feed})) << "the package is never requested";
  expect_untouched();
}

TEST_F(UpdaterTest, ASignInCompletesWhileADownloadStalls) {
  stall_time = std::chrono::seconds(6);
  offer("24.1.0", sign(keys), "", {{"status", 200}, {"stall_after", 1000}});
  auto install = asio::co_spawn(vl::platform::runtime::pool(), install_pending_update(services()), asio::use_future);
  for (int i = 0; i < 200 * vl::test::wait_factor() && requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(requests().size(), 2u) << "the package download has started";
  // Origin probes on a silent origin as well: more network waits than the runtime has workers.
  vl::test::SilentPeer origin;
  std::vector<std::future<bool>> probes;
  for (std::size_t i = 0; i < vl::platform::runtime::kWorkers; ++i)
    probes.push_back(asio::co_spawn(
        vl::platform::runtime::pool(),
        vl::shell::window::probe_app_origin(*vl::platform::Url::parse("http://127.0.0.1:" + std::to_string(origin.port())),
                                            std::chrono::seconds(8)),
        asio::use_future));
  EXPECT_EQ(origin.wait_for_connections(4, 5000), 4u);

  auto signin = vl::test::start_signin();
  ASSERT_EQ(signin.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(install.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the sign-in ended while the download was still stalled";
  auto outcome = signin.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->grant, vl::test::kSigninGrant);

  EXPECT_TRUE(install.get().error().starts_with("the update download failed: Operation too slow"));
  for (auto& probe : probes) EXPECT_FALSE(probe.get());
  expect_untouched();
}

TEST(RestartNoticeDialog, AnswersOnceWithTheChosenButton) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  struct Case {
    bool required;
    GtkResponseType click;  // GTK_RESPONSE_DELETE_EVENT: closed without a button
    bool confirmed;
  } cases[] = {{false, GTK_RESPONSE_OK, true},
               {false, GTK_RESPONSE_CANCEL, false},
               {false, GTK_RESPONSE_DELETE_EVENT, false},
               {true, GTK_RESPONSE_OK, true},
               {true, GTK_RESPONSE_DELETE_EVENT, false}};
  for (const auto& c : cases) {
    std::vector<bool> answers;
    RestartNotice notice = restart_notice("24.1.0", c.required);
    GtkWidget* dialog = vl::platform::show_message_dialog(notice, [&](bool confirmed) { answers.push_back(confirmed); });
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Velmora update");
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* later = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(ok)), notice.ok_label);
    EXPECT_EQ(later != nullptr, !c.required);
    while (gtk_events_pending()) gtk_main_iteration();
    if (c.click == GTK_RESPONSE_OK)
      gtk_button_clicked(GTK_BUTTON(ok));
    else if (c.click == GTK_RESPONSE_CANCEL)
      gtk_button_clicked(GTK_BUTTON(later));
    else
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    while (gtk_events_pending()) gtk_main_iteration();
    EXPECT_EQ(answers, std::vector<bool>{c.confirmed});
  }
}

TEST(RestartNoticeDialog, ThePageHearsOfTheInstallBeforeTheNotice) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  std::vector<std::string> events;
  announce_restart_required(
      [&](std::string_view name, nlohmann::json payload) { events.push_back(std::string(name) + " " + payload.dump()); },
      "24.1.0", false);
  EXPECT_EQ(events, std::vector<std::string>{R"(updater:restart_required {"required":false,"version":"24.1.0"})"});
  while (gtk_events_pending()) gtk_main_iteration();
  GtkWidget* notice = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Velmora update") == 0)
      notice = GTK_WIDGET(w->data);
  g_list_free(windows);
  ASSERT_NE(notice, nullptr);
  // "Later": no restart (this process goes on), and the notice is gone.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(notice), GTK_RESPONSE_CANCEL)));
  while (gtk_events_pending()) gtk_main_iteration();
  windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(w->data));
  g_list_free(windows);
}
