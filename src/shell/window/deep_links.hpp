#pragma once
// Deep links and second starts: links of scheme "velmora" and host "open" become in-app
// navigations of window main. Main thread only.
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace vl::shell::window {

// The deep-link component's open-URL event.
inline constexpr const char* OPEN_URL_EVENT = "deep-link://new-url";

// Each link in order: an app link navigates in-app, any other is logged and dropped. Before window
// main exists, the latest app link is kept for it instead (follow_link_awaiting_main).
void handle_deep_links(const platform::AppHandle& app, const std::vector<platform::Url>& links);

// The open-URL event; a payload that is not a JSON array of absolute URL texts is dropped
// without a log line.
void handle_open_url_event(const platform::AppHandle& app, const std::string& payload);

// A second start of the program: its command line (program path first) and working directory.
void handle_second_instance(const platform::AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd);

// Links on the command line of the first start, followed once window main exists.
void handle_first_start_links(const platform::AppHandle& app, const std::vector<std::string>& args);

// The latest app link that came before window main existed, once it exists; nothing when none
// came. It comes after the first start's own links: it is the later.
void follow_link_awaiting_main(const platform::AppHandle& app);

}  // namespace vl::shell::window
