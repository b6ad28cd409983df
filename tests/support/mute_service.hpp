#pragma once
// A desktop service that hangs: it owns a name on the session bus and never answers a call made
// to it. It has a connection of its own, so the process that calls it may be the test itself, and
// it needs no main loop.
#include <gio/gio.h>

#include <atomic>

namespace vl::test {

class MuteService {
 public:
  // Takes the name on the session bus; owns() says whether it got it.
  explicit MuteService(const char* name);
  ~MuteService();  // closing its connection gives the name up
  MuteService(const MuteService&) = delete;
  MuteService& operator=(const MuteService&) = delete;

  bool owns() const { return owns_; }
  // How many calls reached it so far.
  int calls() const { return calls_; }

 private:
  GDBusConnection* connection_ = nullptr;
  bool owns_ = false;
  std::atomic<int> calls_{0};
};

}  // namespace vl::test
