#pragma once
// A GTK window holding one web view, built from a window entry. Main thread only.
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/app.hpp"
#include "platform/context.hpp"

namespace vl::platform {

class GtkWebviewWindow final : public WebviewWindow, public std::enable_shared_from_this<GtkWebviewWindow> {
 public:
  // Builds, shows (when the entry says so) and loads the window; registers it under its label.
  static Result<std::shared_ptr<GtkWebviewWindow>> create(const std::shared_ptr<AppHandle::State>& state,
                                                          const WindowConfig& entry, WebviewOptions options);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status unminimize() override;
  Status set_always_on_top(bool on) override;
  Result<bool> is_visible() const override;
  Status navigate(const std::string& url) override;
  Status reload() override;
  Status eval(const std::string& script) override;
  std::string url() const override;
  Status close() override;
  Status start_dragging() override;
  GtkWindow* gtk_window() const override;
  WebKitWebView* web_view() const override { return view_; }

 private:
  GtkWebviewWindow(std::weak_ptr<AppHandle::State> state, std::string label, WebviewOptions options)
      : state_(std::move(state)), label_(std::move(label)), options_(std::move(options)) {}
  Status alive() const;
  void on_destroyed();
  // Every top-frame load the program asks for goes through here, so that its redirects are known
  // as the program's own.
  void load(const std::string& url);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, int type, gpointer self);
  gboolean decide_response(WebKitResponsePolicyDecision* decision);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_first_map(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  std::weak_ptr<AppHandle::State> state_;
  std::string label_;
  WebviewOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  struct EventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };
  std::unique_ptr<GdkEvent, EventFree> last_press_;  // a copy of the last button press
  std::string pending_url_;          // a hidden window's page, loaded when it is first shown
  gulong first_map_handler_ = 0;
  std::set<std::string> awaiting_response_;  // loads let through until their response shows the frame
  std::set<std::string> refused_unless_top_;  // loads refused, asked about again if the top frame's
  // The address of the top-frame load the program asked for, until it commits or fails or another
  // navigation starts.
  std::optional<std::string> program_load_;
  std::string first_url_;  // the page the window was made with
  std::optional<std::chrono::steady_clock::time_point> last_revival_;  // last load after a dead web process
};

}  // namespace vl::platform
