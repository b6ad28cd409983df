#pragma once
// A Secret Service that offers only the plain session, as an old or stripped-down one does: it
// owns org.freedesktop.secrets on the session bus, refuses the encrypted session with
// org.freedesktop.DBus.Error.NotSupported, opens the plain one, and answers every other call with
// an error. It has a connection of its own and needs no main loop.
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

namespace vl::test {

class PlainSecretService {
 public:
  PlainSecretService();
  ~PlainSecretService();  // closing its connection gives the name up
  PlainSecretService(const PlainSecretService&) = delete;
  PlainSecretService& operator=(const PlainSecretService&) = delete;

  bool owns() const { return owns_; }
  // The calls that reached it so far, in order: "Interface.Member", and for OpenSession the
  // algorithm asked for after a blank.
  std::vector<std::string> calls() const;

 private:
  static GDBusMessage* answer(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer self);

  GDBusConnection* connection_ = nullptr;
  bool owns_ = false;
  mutable std::mutex guard_;
  std::vector<std::string> calls_;
};

}  // namespace vl::test
