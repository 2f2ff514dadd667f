#include "update/partial_download.h"

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/files.h"

namespace ombrin {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxOriginBytes = std::size_t{64} * 1024;
constexpr auto kOwnerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr unsigned kOwnerOnlyMode = 0600;

std::string system_text() { return std::generic_category().message(errno); }

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Nineteen digits always fit the type.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return value;
}

// A weak ETag may name a different byte sequence, so only a strong one can be resumed upon.
std::string validator_of(const HttpResponseHead& head) {
  if (auto etag = head.header("etag"); etag && !etag->empty() && !etag->starts_with("W/")) return *etag;
  return head.header("last-modified").value_or("");
}

// "bytes <first>-<last>/<size>": the first byte and the whole size.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_content_range(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_number(text.substr(0, dash));
  const auto size = parse_number(text.substr(slash + 1));
  if (!first || !size) return std::nullopt;
  return std::pair{*first, *size};
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (!in || error) return fail(path.string() + ": " + (error ? error.message() : system_text()));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return fail(path.string() + ": " + system_text());
  return bytes;
}

// Takes the body as it arrives: appended to the kept bytes when it is the asked-for rest, else written
// over them from the first byte, the origin recorded before any of those bytes.
class BodyWriter {
 public:
  BodyWriter(const PartialDownload& store, std::string url,
             std::optional<std::pair<PartialOrigin, std::uint64_t>> kept)
      : store_(store), url_(std::move(url)), kept_(std::move(kept)) {}

  bool take(const HttpResponseHead& head, std::string_view piece) {
    if (!decided_ && !decide(head)) return false;
    if (!out_.is_open()) return true;  // an answer that is not the file: its body is not kept
    if (!out_.write(piece.data(), static_cast<std::streamsize>(piece.size())) || !out_.flush()) {
      failure_ = store_.bytes_path().string() + ": " + system_text();
      return false;
    }
    return true;
  }

  void close() {
    if (out_.is_open()) out_.close();
  }
  [[nodiscard]] bool any_body() const { return decided_; }
  [[nodiscard]] bool resumed() const { return resumed_; }
  [[nodiscard]] bool mismatched() const { return mismatched_; }
  [[nodiscard]] long status() const { return status_; }
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
  [[nodiscard]] std::uint64_t kept_bytes() const { return kept_ ? kept_->second : 0; }
  [[nodiscard]] std::uint64_t size() const { return kept_ ? kept_->first.size : 0; }

 private:
  bool decide(const HttpResponseHead& head) {
    decided_ = true;
    status_ = head.status;
    if (head.status < 200 || head.status > 299) return true;
    if (head.status == 206) return resume(head);
    kept_.reset();
    return start_over(head);
  }

  bool resume(const HttpResponseHead& head) {
    const auto range = parse_content_range(head.header("content-range").value_or(""));
    const std::string validator = validator_of(head);
    // Only the rest of the very file kept fits after its bytes.
    if (!kept_ || !range || range->first != kept_->second || range->second != kept_->first.size ||
        (!validator.empty() && validator != kept_->first.validator)) {
      mismatched_ = true;
      return false;
    }
    resumed_ = true;
    return open(std::ios::app);
  }

  bool start_over(const HttpResponseHead& head) {
    const auto length = parse_number(head.header("content-length").value_or(""));
    const std::string validator = validator_of(head);
    // The old record goes before the old bytes, and the new one comes after they are gone, so that a
    // record never stands beside bytes of another file, whenever the process ends.
    std::error_code ignored;
    fs::remove(store_.origin_path(), ignored);
    if (!open(std::ios::trunc)) return false;
    // Without a size and a validator nothing could tell later whether the rest still fits.
    if (length && !validator.empty()) {
      const nlohmann::json origin = {{"url", url_}, {"size", *length}, {"validator", validator}};
      if (auto written = write_file_atomically(store_.origin_path(), origin.dump(), kOwnerOnlyMode);
          !written) {
        failure_ = written.error();
        return false;
      }
    }
    return true;
  }

  bool open(std::ios::openmode mode) {
    out_.open(store_.bytes_path(), std::ios::binary | std::ios::out | mode);
    std::error_code error;
    if (out_) fs::permissions(store_.bytes_path(), kOwnerOnlyFile, fs::perm_options::replace, error);
    if (!out_ || error) {
      failure_ = store_.bytes_path().string() + ": " + (error ? error.message() : system_text());
      return false;
    }
    return true;
  }

  const PartialDownload& store_;
  const std::string url_;
  std::optional<std::pair<PartialOrigin, std::uint64_t>> kept_;
  std::ofstream out_;
  bool decided_ = false;
  long status_ = 0;
  bool resumed_ = false;
  bool mismatched_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

PartialDownload::PartialDownload(fs::path folder) : folder_(std::move(folder)) {}

Status PartialDownload::prepare_folder() const {
  std::error_code error;
  fs::create_directories(folder_, error);
  // An existing folder is narrowed too: what is in it is nobody else's business.
  if (!error) fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return fail(folder_.string() + ": " + error.message());
  return {};
}

std::optional<std::pair<PartialOrigin, std::uint64_t>> PartialDownload::kept() const {
  const auto text = read_small_file(origin_path(), kMaxOriginBytes);
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("size") ||
      !json["size"].is_number_unsigned() || !json.contains("validator") || !json["validator"].is_string())
    return std::nullopt;
  PartialOrigin origin{.url = json["url"].get<std::string>(),
                       .size = json["size"].get<std::uint64_t>(),
                       .validator = json["validator"].get<std::string>()};
  std::error_code error;
  const auto have = fs::file_size(bytes_path(), error);
  if (error || origin.validator.empty()) return std::nullopt;
  return std::pair{std::move(origin), static_cast<std::uint64_t>(have)};
}

void PartialDownload::discard() const {
  std::error_code ignored;
  fs::remove(bytes_path(), ignored);
  fs::remove(origin_path(), ignored);
}

Result<std::string> PartialDownload::fetch(const std::string& url, std::string_view user_agent,
                                           const HttpGet& get, const DownloadLimits& limits,
                                           const TransferProgress& progress) {
  if (auto ready = prepare_folder(); !ready) return fail(ready.error());
  // A resume that the server answers with some other part starts over, once.
  long status = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto have = kept();
    // A whole file is never resumed: if it failed its check, only fresh bytes can do better.
    if (!have || have->first.url != url || have->second == 0 || have->second >= have->first.size) {
      discard();
      have.reset();
    }
    HttpRequest request = download_request(url, user_agent, limits);
    if (have) {
      request.headers.push_back("Range: bytes=" + std::to_string(have->second) + "-");
      request.headers.push_back("If-Range: " + have->first.validator);
    }
    BodyWriter writer(*this, url, have);
    request.body_sink = [&writer](const HttpResponseHead& head, std::string_view piece) {
      return writer.take(head, piece);
    };
    if (progress) {
      request.on_progress = [&writer, &progress](std::size_t received, std::optional<std::size_t> total) {
        if (!writer.resumed()) return progress(received, total);
        progress(static_cast<std::size_t>(writer.kept_bytes()) + received,
                 static_cast<std::size_t>(writer.size()));
      };
    }
    auto response = get(request);
    writer.close();
    if (writer.mismatched()) {
      status = writer.status();
      discard();
      continue;
    }
    if (writer.failure()) return fail(*writer.failure());
    if (!response) return fail(response.error());
    status = response->status;
    // Asked beyond the file's end: what is kept belongs to another file.
    if (response->status == 416 && have) {
      discard();
      continue;
    }
    if (response->status < 200 || response->status > 299)
      return fail("Download request failed with status: " + http_status_text(response->status));
    if (!writer.any_body()) {
      discard();
      return std::string();
    }
    return read_whole(bytes_path());
  }
  return fail("Download request failed with status: " + http_status_text(status));
}

}  // namespace ombrin
