// The custom schemes: "ombrin" serves the embedded page, "ombrin-ipc" carries page commands.
// Admission uses the Origin header that the engine sets for the calling frame, never data the page sends.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/web_window.h"

namespace ombrin::gtk {
namespace {

// The most a command's arguments may take: 1024 × 1024 = 1,048,576 bytes. A longer body is refused
// with 413 and is never read in full.
constexpr gsize kMaxArgumentsBytes = gsize{1024} * 1024;

// Finishes the request with the whole body served from memory, with the given status and type, and
// with no-store caching. A non-empty origin is echoed back as Access-Control-Allow-Origin, with
// Vary: Origin, so an answer made for one origin is not reused for another.
void respond(WebKitURISchemeRequest* request, guint status, const std::string& body, const char* content_type,
             const std::string& allow_origin) {
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads in chunks of 16 KiB. A request without a body stream gives an empty string, and a failed
// read ends the loop as the end of the body does. The loop stops as soon as the size passes the
// limit, so at most one chunk beyond it is held. A body of exactly 1,048,576 bytes is kept; one
// byte more gives nullopt.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return std::string();
  std::string body;
  char chunk[16384];
  for (;;) {
    const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) break;
    if (got == 0) break;
    body.append(chunk, static_cast<std::size_t>(got));
    if (body.size() > kMaxArgumentsBytes) break;
  }
  if (body.size() > kMaxArgumentsBytes) return std::nullopt;
  return body;
}

// A request must be finished whatever happens, or the page waits for it for ever.
template <void (*Serve)(WebKitURISchemeRequest*, gpointer)>
void serve_guarded(WebKitURISchemeRequest* request, gpointer raw) {
  // served is set only when Serve returns normally. When guarded catches an exception, served
  // stays false and the request is still finished, with 500.
  bool served = false;
  guarded([&] {
    Serve(request, raw);
    served = true;
  });
  if (!served) respond(request, 500, "the request could not be handled", "text/plain", "");
}

void serve_asset(WebKitURISchemeRequest* request, gpointer raw) {
  auto* platform = static_cast<GtkPlatform*>(raw);
  // A path of "/index.html" reaches the asset hook as "index.html". Without an asset hook every
  // path gets 404, and every asset found is sent as UTF-8 HTML.
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::optional<std::string> asset = platform->config().asset ? platform->config().asset(path) : std::nullopt;
  if (!asset) {
    respond(request, 404, "not found", "text/plain", "");
    return;
  }
  respond(request, 200, *asset, "text/html; charset=utf-8", "");
}

void serve_command(WebKitURISchemeRequest* request, gpointer raw) {
  auto* platform = static_cast<GtkPlatform*>(raw);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // A missing Origin header and the literal "null" both become empty. That keeps Allow-Origin out
  // of every answer below and hands the hook an empty origin.
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header && std::string_view(origin_header) != "null" ? origin_header : "";
  const std::string method = webkit_uri_scheme_request_get_http_method(request);

  // A preflight gets 204 with the origin echoed. Only POST goes on to the hook; any other method
  // gets 405.
  if (method == "OPTIONS") {
    respond(request, 204, "", "text/plain", origin);
    return;
  }
  if (method != "POST") {
    respond(request, 405, "page commands are called with POST", "text/plain", origin);
    return;
  }

  CommandCall call;
  call.origin = origin;
  // The label is whatever the view carries under "ombrin-window-label". A request with no view, or
  // a view without that data, leaves it empty.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (const auto* label =
            static_cast<const char*>(g_object_get_data(G_OBJECT(view), "ombrin-window-label")))
      call.window_label = label;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Percent escapes in the path are undone, so "open%20file" becomes the command "open file". A
  // null result from g_uri_unescape_string gives an empty command.
  GCharPtr command(g_uri_unescape_string(path.c_str(), nullptr));
  call.command = command ? command.get() : "";
  auto body = read_body(request);
  if (!body) {
    respond(request, 413, "the arguments are too large", "text/plain", origin);
    return;
  }
  // An empty body stands for an empty JSON object, so the hook always gets JSON text.
  call.args_json = body->empty() ? "{}" : *body;

  const auto& hook = platform->hooks().on_command;
  // Without an on_command hook every command fails. A failure goes back as 400 with its message as
  // text; a success goes back as 200 JSON.
  const Result<std::string> answer = hook ? hook(call) : Result<std::string>(fail("no commands"));
  if (answer) {
    respond(request, 200, *answer, "application/json", origin);
  } else {
    respond(request, 400, answer.error(), "text/plain; charset=utf-8", origin);
  }
}

}  // namespace

void GtkPlatform::register_schemes(WebKitWebContext* context) {
  // Both handlers run through serve_guarded with this platform as their data. Only the command
  // scheme is CORS-enabled, so a page can call it across origins and the answers' Allow-Origin
  // header decides.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_guarded<serve_asset>, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kCommandScheme, serve_guarded<serve_command>, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCommandScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCommandScheme);
}

}  // namespace ombrin::gtk
