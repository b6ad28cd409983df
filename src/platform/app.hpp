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

// The local pages: served from the asset table under this scheme and host only.
inline constexpr std::string_view local_scheme = "vlapp";
inline constexpr std::string_view local_host = "app.invalid";
inline constexpr std::string_view local_origin = "vlapp://app.invalid";

// When the shell asks about a load of a web view. The web view tells nothing of the frame when a
// load is about to start; only the response shows whether it is the top frame's.
enum class NavigationStage {
  Request,           // a load about to start, in the top frame or in a sub-frame
  TopFrameResponse,  // the response to a top-frame load; also asked, with the load's address, when
                     // a load let through with AskAtResponse fails before any response arrives
  SubFrameResponse,  // the response to a sub-frame's load
  TopFrameRefused,   // a Request refused with DenyAskIfTopFrame was the top frame's: its load has
                     // failed (only the top frame's failures are reported), nothing was fetched
};

struct NavigationRequest {
  std::string url;
  NavigationStage stage = NavigationStage::Request;
  bool user_gesture = false;  // Request: the load comes from the user's click or key press
  bool redirect = false;      // Request: a server's redirect of a load already under way
  std::string method;         // Request: the HTTP method, empty for an address that is not http(s)
  bool program_load = false;  // Request, TopFrameRefused: a top-frame load the program itself asked
                              // for (not the page) is under way; a redirect may be part of it
};

// What the shell does with a load. AskAtResponse lets a Request go ahead and asks again when its
// response (or its failure) shows which frame it is for. DenyAskIfTopFrame refuses a Request and
// asks again (TopFrameRefused) only when its failure shows that it was the top frame's.
enum class NavigationVerdict { Allow, Deny, AskAtResponse, DenyAskIfTopFrame };
using NavigationHandler = std::function<NavigationVerdict(const NavigationRequest&)>;
using NewWindowHandler = std::function<void(const std::string& url)>;

struct WebviewOptions {
  std::string url;                         // absolute address, or a local page path ("index.html")
  std::vector<std::string> init_scripts;   // top frame only, at document start
  NavigationHandler on_navigation;         // every navigation the web view asks about, sub-frames
                                           // included, and every response to one; none set:
                                           // every navigation goes ahead
  NewWindowHandler on_new_window;          // window.open / target=_blank; the shell never opens a
                                           // second web window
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
  // The web view's own reload: it also brings back a page whose web process has ended.
  virtual Status reload() = 0;
  virtual Status eval(const std::string& script) = 0;
  virtual std::string url() const = 0;
  virtual Status close() = 0;
  // Starts a window move by the pointer, from the last button press in the web view.
  virtual Status start_dragging() = 0;
  // Null once the window is destroyed.
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;
};

class AppHandle;

// The shell's own command, answered by the shell when the authority allows it: a window move
// by the pointer from the calling web view's last button press.
inline constexpr std::string_view start_dragging_command = "plugin:window|start_dragging";

// The program's command handler. Returns true when it took the call (it then answers it, now or
// later); false leaves the call to the shell, which rejects it with "Command {} not found".
using CommandHandler = std::function<bool(const AppHandle&, CommandCall&)>;

// Runs once on the main thread when the event loop is ready; a failure ends the process with
// "Failed to setup app: {}".
using SetupHook = std::function<Status(const AppHandle&)>;

enum class WindowEvent { Destroyed };
// Called on the main thread for every event of every window; the window is already gone from
// the label table when Destroyed is delivered.
using WindowEventHandler = std::function<void(const AppHandle&, const WebviewWindow&, WindowEvent)>;

// A start of the program: its arguments (argv[0] included) and its working directory.
struct CommandLine {
  std::vector<std::string> args;
  std::string cwd;
};
// Called on the main thread with the command line of a later start; that start then exits 0.
using SecondInstanceCallback = std::function<void(const AppHandle&, const CommandLine&)>;

class AppHandle {
 public:
  // Windows (main thread only).
  std::shared_ptr<WebviewWindow> window(std::string_view label) const;
  // Builds the window from the configuration's entry with that label, overriding its page with
  // options.url when that is set. Fails when no entry has the label or the window exists.
  Result<std::shared_ptr<WebviewWindow>> create_window(std::string_view label, WebviewOptions options) const;

  // Application events: emit from any thread; listeners run on the main thread in order of
  // registration with the payload text.
  void emit(std::string_view event, std::string payload) const;
  void listen(std::string_view event, std::function<void(const std::string& payload)> listener) const;

  // The application's folders under the user's local data directory.
  std::filesystem::path local_data_dir() const;
  std::filesystem::path log_dir() const;

  // This process's own command line (the first start's), for the deep-link logic.
  const CommandLine& launch_command_line() const;

  const AppContext& context() const;

  // Ends the event loop and the process with the code.
  void exit(int code) const;

  struct State;
  explicit AppHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// A piece of the shell set up when the application is built, in registration order.
struct Component {
  std::string name;
  std::function<Status(const AppHandle&)> setup;  // may be empty: nothing to set up
};

class App;

class AppBuilder {
 public:
  // The single-instance component; registered first so that a later start hands over its
  // command line before anything else is set up.
  AppBuilder& single_instance(SecondInstanceCallback callback);
  AppBuilder& component(Component c);
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);

  // Builds the application from the context: registers on the session bus (a later start hands
  // its command line to the first and ends here with status 0), then sets up the components in
  // registration order. A component's failure is the build's failure.
  Result<App> build(AppContext context, CommandLine command_line);

 private:
  SecondInstanceCallback second_instance_;
  std::vector<Component> components_;
  CommandHandler command_handler_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_event_handlers_;
};

class App {
 public:
  const AppHandle& handle() const { return handle_; }
  // Runs the event loop on the calling (main) thread; returns the exit code.
  int run();

 private:
  friend class AppBuilder;
  explicit App(AppHandle h) : handle_(std::move(h)) {}
  AppHandle handle_;
};

}  // namespace vl::platform
