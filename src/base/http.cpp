#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/handles.h"

namespace ombrin {
namespace {

using CurlEasyPtr = Owned<CURL, curl_easy_cleanup>;
using CurlListPtr = Owned<curl_slist, curl_slist_free_all>;

struct Sink {
  CURL* handle = nullptr;
  std::string body;
  std::optional<std::size_t> max_body;
  const TransferProgress* progress = nullptr;
  std::optional<std::size_t> announced;
  bool too_long = false;
  bool sized = false;
  bool failed = false;
};

// Called by the client library: nothing may escape it.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  try {
    if (!sink.sized) {
      // One allocation of the announced size (within the limit) instead of growing by appends.
      sink.sized = true;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0) {
        sink.announced = static_cast<std::size_t>(announced);
        sink.body.reserve(sink.max_body ? std::min(*sink.announced, *sink.max_body) : *sink.announced);
      }
    }
    if (sink.max_body && sink.body.size() + bytes > *sink.max_body) {
      sink.too_long = true;
      return 0;  // aborts the transfer before the excess is buffered
    }
    sink.body.append(data, bytes);
    if (sink.progress && *sink.progress) (*sink.progress)(sink.body.size(), sink.announced);
  } catch (...) {
    sink.failed = true;
    return 0;
  }
  return bytes;
}

// Called by the client library while it works: a stop asked of the request ends it.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Called by the client library: a check that fails by throwing refuses the peer.
int check_peer(void* user, char*, char*, int remote_port, int local_port) noexcept {
  const auto& accept = *static_cast<const std::function<bool(std::uint16_t, std::uint16_t)>*>(user);
  try {
    return accept(static_cast<std::uint16_t>(local_port), static_cast<std::uint16_t>(remote_port))
               ? CURL_PREREQFUNC_OK
               : CURL_PREREQFUNC_ABORT;
  } catch (...) {
    return CURL_PREREQFUNC_ABORT;
  }
}

}  // namespace

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request) {
  const auto failed = [](HttpFailure kind, std::string text) {
    return std::unexpected(HttpError{kind, std::move(text)});
  };
  http_global_init();
  CurlEasyPtr easy(curl_easy_init());
  if (!easy) return failed(HttpFailure::other, "could not create an HTTP client");
  CURL* handle = easy.get();

  CurlListPtr headers;
  for (const auto& header : request.headers) {
    curl_slist* appended = curl_slist_append(headers.get(), header.c_str());
    if (!appended) return failed(HttpFailure::other, "could not build the request headers");
    (void)headers.release();
    headers.reset(appended);
  }

  Sink sink;
  sink.handle = handle;
  sink.max_body = request.max_body;
  sink.progress = &request.on_progress;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (!request.use_proxy) curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "" also overrides the environment
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = request.ca_file ? request.ca_file->string() : std::string();
  if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
  if (request.timeout)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  if (request.max_body)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
  long stall_seconds = 0;
  if (request.stall_limit) {
    stall_seconds = std::max<long>(1, static_cast<long>((request.stall_limit->count() + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, stall_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  }

  if (request.accept_peer) {
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &request.accept_peer);
  }
  if (request.cancel.stop_possible()) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_cancel);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request.cancel);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_ABORTED_BY_CALLBACK && request.cancel.stop_requested())
    return failed(HttpFailure::cancelled, "the request was cancelled");
  if (code == CURLE_ABORTED_BY_CALLBACK && request.accept_peer)
    return failed(HttpFailure::peer_refused, "the program that answered is not the one the request is for");
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED)
    return failed(HttpFailure::too_large, "the answer is larger than allowed");
  if (sink.failed) return failed(HttpFailure::other, "the answer could not be kept (out of memory)");
  const std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  if (code == CURLE_OPERATION_TIMEDOUT && stall_seconds > 0 && text.starts_with("Operation too slow"))
    return failed(HttpFailure::timed_out,
                  "the transfer stalled: nothing arrived for " + std::to_string(stall_seconds) + " s");
  if (code == CURLE_OPERATION_TIMEDOUT) return failed(HttpFailure::timed_out, text);
  if (code == CURLE_COULDNT_CONNECT) return failed(HttpFailure::no_connection, text);
  if (code != CURLE_OK) return failed(HttpFailure::other, text);

  HttpResponse response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

Result<HttpResponse> http_get(const HttpRequest& request) {
  auto response = http_exchange(request);
  if (!response) return fail(std::move(response.error().text));
  return std::move(*response);
}

}  // namespace ombrin
