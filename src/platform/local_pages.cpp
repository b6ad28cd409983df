/*
 * Answers requests of the local-page scheme from the compiled-in asset table. register_scheme
 * gives WebKit handle_request together with a heap SchemeData, which WebKit deletes through the
 * destroy callback. Each request goes through serve: it checks the address, looks the path up with
 * asset_get and, for HTML only, builds the page's Content-Security-Policy with page_csp.
 * handle_request then turns the Page into a 200 response with no-store caching, or into an error.
 */
#include "platform/local_pages.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/app.hpp"
#include "platform/assets.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/log.hpp"
#include "platform/url/url.hpp"

namespace vl::platform::local_pages {
namespace {

// The first suffix in the table that the path ends with wins; a path with none of them, or with no
// extension at all, is served as application/octet-stream.
std::string_view content_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  for (auto [ext, type] : types)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Splits at each ';', trims every directive, drops empty ones and joins the rest with "; ".
// Example: "default-src 'self';script-src 'self' ;" with {"'sha256-a'"} gives "default-src 'self';
// script-src 'self' 'sha256-a'". A policy without a script-src directive gets no sources at all.
std::string page_csp(std::string_view csp, const std::vector<std::string>& script_sources) {
  std::string out;
  std::string_view rest = csp;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view directive = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive;
    // The directive's name is its text up to the first space, and every directive with that name
    // gets the sources.
    auto name = directive.substr(0, directive.find(' '));
    if (name == "script-src")
      for (const auto& s : script_sources) out += " " + s;
  }
  return out;
}

// Every leading slash is dropped, so "/index.html" and "index.html" give the same address.
std::string address_of(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", local_origin, path);
}

Result<Page> serve(const AssetTable& assets, std::string_view csp, std::string_view uri) {
  // Read as the navigation policy and the permission check read it: the local scheme's host is
  // opaque, so "app%2Einvalid" or a full-width letter stays another host (a platform URI parser
  // would decode and map it onto ours).
  auto parsed = Url::parse(uri);
  if (!parsed) return fail("invalid address");
  // A port of any value, or a non-empty user name or password, is refused like a foreign host.
  if (parsed->scheme() != local_scheme || parsed->host() != local_host || parsed->port() ||
      !parsed->username().empty() || !parsed->password().empty())
    return fail("unknown host");
  const std::string path = parsed->path();
  auto body = asset_get(assets, path);
  if (!body) return fail(body.error());
  Page page{std::move(*body), std::string(content_type_of(path)), {}};
  // The exact comparison happens before the charset is appended. The sources are the hashes shared
  // by all pages, followed by those listed for this path.
  if (page.content_type == "text/html") {
    std::vector<std::string> sources = assets.script_hashes;
    if (auto it = assets.page_script_hashes.find(std::string(path)); it != assets.page_script_hashes.end())
      sources.insert(sources.end(), it->second.begin(), it->second.end());
    page.csp = page_csp(csp, sources);
    page.content_type += "; charset=utf-8";
  }
  return page;
}

namespace {

struct SchemeData {
  const AssetTable* assets;
  const std::string* csp;
};

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* data = static_cast<SchemeData*>(user_data);
  auto page = serve(*data->assets, *data->csp, webkit_uri_scheme_request_get_uri(request));
  if (!page) {
    // Every failure of serve reaches WebKit as a not-found error carrying serve's message,
    // whatever its reason.
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", page.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The length is read before the body is moved out. The heap string then belongs to the GBytes,
  // whose free function deletes it once the stream lets go of it.
  auto length = static_cast<gint64>(page->body.size());
  auto* body = new std::string(std::move(page->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  if (!page->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", page->csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_scheme(WebKitWebContext* context, const AssetTable* assets, const std::string* csp) {
  // Only the pointers are stored, so the table and the policy are read again at each request.
  auto* data = new SchemeData{assets, csp};
  webkit_web_context_register_uri_scheme(
      context, std::string(local_scheme).c_str(), handle_request, data,
      [](gpointer p) { delete static_cast<SchemeData*>(p); });
  // A secure context, so that the pages get the same web APIs as the https origin.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), std::string(local_scheme).c_str());
}

}  // namespace vl::platform::local_pages
