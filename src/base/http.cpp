/*
 * Makes one HTTP GET with libcurl and turns each way it can end into an HttpResponse or a typed
 * HttpError. A Sink gathers the body, or passes it to the request's body_sink, keeps the size
 * limit and reports progress. collect_header rebuilds the head of the last answer. A Watch,
 * checked from the progress callback, ends the transfer on a stop request or when a time limit
 * that grows with the announced size runs out. check_peer lets the request refuse a connection by
 * its ports. http_get keeps only the error text.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string_view>

#include "base/handles.h"

namespace ombrin {
namespace {

using CurlEasyPtr = Owned<CURL, curl_easy_cleanup>;
using CurlListPtr = Owned<curl_slist, curl_slist_free_all>;

// State that collect shares with one transfer; its pointers refer into the request, which outlives
// curl_easy_perform.
struct Sink {
  CURL* handle = nullptr;
  std::string body;
  std::size_t received = 0;
  HttpResponseHead head;
  // When this is set and not empty, body bytes go to it and body stays empty.
  const std::function<bool(const HttpResponseHead&, std::string_view)>* body_sink = nullptr;
  bool refused = false;
  std::optional<std::size_t> max_body;
  const TransferProgress* progress = nullptr;
  // The announced Content-Length, kept only when positive; progress receives it, or none.
  std::optional<std::size_t> announced;
  bool too_long = false;
  // Set on the first chunk, so the announced length is looked at once.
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
        // e.g. 10 MB announced with max_body 1 MB reserves 1 MB.
        sink.body.reserve(sink.max_body ? std::min(*sink.announced, *sink.max_body) : *sink.announced);
      }
    }
    // e.g. max_body 1000, 900 received and a 200-byte chunk: 1100 is over the limit, so none of
    // the chunk is kept.
    if (sink.max_body && sink.received + bytes > *sink.max_body) {
      sink.too_long = true;
      return 0;  // aborts the transfer before the excess is buffered
    }
    sink.received += bytes;
    if (sink.body_sink && *sink.body_sink) {
      // Streaming reads the status once, on the first chunk, so body_sink sees it alongside the
      // headers.
      if (sink.head.status == 0) curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &sink.head.status);
      // A false answer from the sink stops the transfer; it is reported as an answer that could
      // not be kept.
      if (!(*sink.body_sink)(sink.head, std::string_view(data, bytes))) {
        sink.refused = true;
        return 0;
      }
    } else {
      sink.body.append(data, bytes);
    }
    if (sink.progress && *sink.progress) (*sink.progress)(sink.received, sink.announced);
  } catch (...) {
    // An exception, such as a failed allocation, is recorded instead of crossing into C code;
    // answering 0 makes libcurl abort.
    sink.failed = true;
    return 0;
  }
  return bytes;
}

// Called by the client library with each header line of every answer, redirects included: the head of
// the last answer is the one kept.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& head = *static_cast<HttpResponseHead*>(user);
  const std::string_view line(data, size * count);
  try {
    // A status line starts a new answer, so the headers of a redirect are dropped.
    if (line.starts_with("HTTP/")) {
      head = {};
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are lowercased, so header() must be asked with lowercase names; lines without a
      // colon, such as the blank ending line, are skipped.
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      head.headers.emplace_back(std::move(name), std::string(value));
    }
  } catch (...) {
    // Answering fewer bytes than given makes libcurl abort the transfer.
    return 0;
  }
  return size * count;
}

// What the client library asks while it works: a stop asked of the request ends it, and so does a time
// limit that grows with the size announced.
struct Watch {
  const std::stop_token* cancel = nullptr;
  std::chrono::steady_clock::time_point started;
  // Set only when the request has both a timeout and a rate for extra seconds.
  std::optional<std::chrono::milliseconds> base_limit;
  std::optional<std::size_t> bytes_per_extra_second;
  // The limit last worked out, named in the timeout message.
  std::chrono::milliseconds limit{0};
  bool over_time = false;
};

int check_progress(void* user, curl_off_t download_total, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& watch = *static_cast<Watch*>(user);
  // Any nonzero answer aborts the transfer with CURLE_ABORTED_BY_CALLBACK; the caller tells the
  // causes apart by its flags.
  if (watch.cancel && watch.cancel->stop_requested()) return 1;
  if (watch.base_limit && watch.bytes_per_extra_second && *watch.bytes_per_extra_second > 0) {
    // e.g. a 30 s base and 1048576 bytes per extra second with 5 MiB announced give 35 s; while
    // the size is unknown download_total is 0, and only the base counts.
    const auto extra = std::chrono::seconds(std::max<curl_off_t>(download_total, 0) /
                                            static_cast<curl_off_t>(*watch.bytes_per_extra_second));
    watch.limit = *watch.base_limit + extra;
    if (std::chrono::steady_clock::now() - watch.started > watch.limit) {
      watch.over_time = true;
      return 1;
    }
  }
  return 0;
}

std::string whole_seconds(std::chrono::milliseconds duration) {
  // Rounds up to whole seconds, at least 1: 1500 ms gives "2 s", and 0 ms gives "1 s".
  return std::to_string(std::max<long long>(1, (duration.count() + 999) / 1000)) + " s";
}

std::string rate_text(std::size_t per_second) {
  // Only exact multiples of 1024 are shown in KiB: 2048 gives "2 KiB/s", 1500 gives "1500
  // bytes/s".
  if (per_second >= 1024 && per_second % 1024 == 0) return std::to_string(per_second / 1024) + " KiB/s";
  return std::to_string(per_second) + " bytes/s";
}

// Called by the client library: a check that fails by throwing refuses the peer.
int check_peer(void* user, char*, char*, int remote_port, int local_port) noexcept {
  // libcurl gives the remote port before the local one; the request's check takes local first.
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
  // curl_global_init runs once however many threads call this, before any easy handle is made.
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
    // Once the list is non-empty, curl_slist_append answers the same head; releasing first keeps
    // reset from freeing the list it is about to own, and a failed append leaves the old list
    // owned and freed.
    curl_slist* appended = curl_slist_append(headers.get(), header.c_str());
    if (!appended) return failed(HttpFailure::other, "could not build the request headers");
    (void)headers.release();
    headers.reset(appended);
  }

  // Sink, error buffer and Watch live on this stack; libcurl uses them only during
  // curl_easy_perform below.
  Sink sink;
  sink.handle = handle;
  sink.max_body = request.max_body;
  sink.progress = &request.on_progress;
  sink.body_sink = &request.body_sink;
  // libcurl writes its detailed message here; it stays empty when libcurl has none.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink.head);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which a threaded program needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // Redirects are held to the same protocol list as the first URL.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (!request.use_proxy) curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "" also overrides the environment
  // Peer certificate and host name are always checked.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = request.ca_file ? request.ca_file->string() : std::string();
  // An empty CA path counts as none and leaves libcurl's default store.
  if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
  // The stop token is watched only when a stop can be requested of it at all.
  Watch watch{.cancel = request.cancel.stop_possible() ? &request.cancel : nullptr,
              .started = std::chrono::steady_clock::now(),
              .base_limit = std::nullopt,
              .bytes_per_extra_second = request.bytes_per_extra_second,
              .limit = request.timeout.value_or(std::chrono::milliseconds(0))};
  // A limit that grows with the size is watched here; a fixed one is the library's.
  if (request.timeout && request.bytes_per_extra_second)
    watch.base_limit = request.timeout;
  else if (request.timeout)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  // MAXFILESIZE refuses an answer whose announced size is too large; the Sink check covers answers
  // that announce none.
  if (request.max_body)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
  long stall_seconds = 0;
  if (request.stall_limit) {
    // The stall limit rounds up to whole seconds, at least 1: 2500 ms gives 3 s. It bounds the
    // connect, and a rate below min_rate (1 byte/s when unset) for that long ends the transfer.
    stall_seconds = std::max<long>(1, static_cast<long>((request.stall_limit->count() + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, stall_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.min_rate.value_or(1)));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  }

  if (request.accept_peer) {
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &request.accept_peer);
  }
  // Progress callbacks are turned on only when a stop or a growing limit has to be watched.
  if (watch.cancel || watch.base_limit) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  // The checks below run in order: a callback abort is a cancel first, then the growing time
  // limit, then a refused peer.
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_ABORTED_BY_CALLBACK && request.cancel.stop_requested())
    return failed(HttpFailure::cancelled, "the request was cancelled");
  if (code == CURLE_ABORTED_BY_CALLBACK && watch.over_time)
    return failed(HttpFailure::timed_out, "the transfer did not finish within " + whole_seconds(watch.limit));
  if (sink.refused) return failed(HttpFailure::other, "the answer could not be kept");
  // A callback abort left over with a peer check installed is taken as the peer check's refusal.
  if (code == CURLE_ABORTED_BY_CALLBACK && request.accept_peer)
    return failed(HttpFailure::peer_refused, "the program that answered is not the one the request is for");
  // collect's refusal ends the transfer as a write error, so too_long is checked apart from
  // libcurl's own size error.
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED)
    return failed(HttpFailure::too_large, "the answer is larger than allowed");
  if (sink.failed) return failed(HttpFailure::other, "the answer could not be kept (out of memory)");
  const std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  // libcurl reports a stall and a whole-transfer timeout with one code; its message text tells
  // them apart.
  if (code == CURLE_OPERATION_TIMEDOUT && stall_seconds > 0 && text.starts_with("Operation too slow")) {
    if (request.min_rate.value_or(1) > 1)
      return failed(HttpFailure::timed_out, "the transfer ran slower than " + rate_text(*request.min_rate) +
                                                " for " + std::to_string(stall_seconds) + " s");
    return failed(HttpFailure::timed_out,
                  "the transfer stalled: nothing arrived for " + std::to_string(stall_seconds) + " s");
  }
  // A timeout that is not a stall, with a fixed limit, is reported with that limit in whole
  // seconds.
  if (code == CURLE_OPERATION_TIMEDOUT && request.timeout)
    return failed(HttpFailure::timed_out,
                  "the transfer did not finish within " + whole_seconds(*request.timeout));
  if (code == CURLE_OPERATION_TIMEDOUT) return failed(HttpFailure::timed_out, text);
  if (code == CURLE_COULDNT_CONNECT) return failed(HttpFailure::no_connection, text);
  if (code != CURLE_OK) return failed(HttpFailure::other, text);

  HttpResponse response;
  // The final status comes from libcurl and overwrites head.status, which collect leaves 0 unless
  // a body_sink was streaming.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  response.head = std::move(sink.head);
  response.head.status = response.status;
  return response;
}

// A linear search for an exact match; with a repeated header the first one wins.
std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

// The failure kind is dropped; only its text reaches the caller.
Result<HttpResponse> http_get(const HttpRequest& request) {
  auto response = http_exchange(request);
  if (!response) return fail(std::move(response.error().text));
  return std::move(*response);
}

}  // namespace ombrin
