#pragma once
// Deep links and second starts: links of scheme "velmora" and host "open" become in-app
// navigations of window main.
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace vl::shell::window {

// The deep-link component's open-URL event.
inline constexpr const char* OPEN_URL_EVENT = "deep-link://new-url";

// Each link in order: an app link navigates in-app, any other is logged and dropped.
void handle_deep_links(const platform::AppHandle& app, const std::vector<platform::Url>& links);

// The open-URL event; a payload that is not a JSON array of absolute URL texts is dropped
// without a log line.
void handle_open_url_event(const platform::AppHandle& app, const std::string& payload);

// A second start of the program: its command line (program path first) and working directory.
void handle_second_instance(const platform::AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd);

// Links on the command line of the first start, followed once window main exists.
void handle_first_start_links(const platform::AppHandle& app, const std::vector<std::string>& args);

}  // namespace vl::shell::window
