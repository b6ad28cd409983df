#pragma once
// The web-view shell's application and its cheap, copyable handle. The handle is what every
// callback and task of the product code owns; window operations are main-thread only (post
// from elsewhere with main_thread::post).
//
// This header is the contract the product code is written against; the shell core owns it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.hpp"
#include "platform/result.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vl::platform {

struct AppContext;  // platform/context.hpp

// What the shell asks about a navigation or a new-window request of a web view.
enum class NavigationVerdict { Allow, Deny };
using NavigationHandler = std::function<NavigationVerdict(const std::string& url)>;

struct WebviewOptions {
  std::string url;                         // absolute address, or a local page path ("index.html")
  std::vector<std::string> init_scripts;   // top frame only, at document start
  NavigationHandler on_navigation;         // every navigation the web view asks about
  NavigationHandler on_new_window;         // window.open / target=_blank
};

class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status eval(const std::string& script) = 0;
  virtual std::string url() const = 0;
  virtual Status close() = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;
};

class AppHandle;

// The program's command handler. Returns true when it took the call (it then answers it, now or
// later); false leaves the call to the shell, which rejects it with "Command {} not found".
using CommandHandler = std::function<bool(const AppHandle&, CommandCall&)>;

class AppHandle {
 public:
  // Windows (main thread only).
  std::shared_ptr<WebviewWindow> window(std::string_view label) const;
  Result<std::shared_ptr<WebviewWindow>> create_window(std::string_view label, WebviewOptions options) const;

  // Application events: emit from any thread; listeners run on the main thread in order of
  // registration with the payload text.
  void emit(std::string_view event, std::string payload) const;
  void listen(std::string_view event, std::function<void(const std::string& payload)> listener) const;

  // The application's folders under the user's local data directory.
  std::filesystem::path local_data_dir() const;
  std::filesystem::path log_dir() const;

  const AppContext& context() const;

  // Ends the event loop and the process with the code.
  void exit(int code) const;

  struct State;
  explicit AppHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vl::platform
