#pragma once
// A release download kept on disk while it arrives, so that a transfer that stalls, drops or outlives the
// process goes on from where it stopped instead of from the first byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"
#include "update/download.h"
#include "update/updater_request.h"

namespace ombrin {

// What the kept bytes are part of: the address asked, the whole file's size and the server's validator
// (its ETag, else its Last-Modified).
struct PartialOrigin {
  std::string url;
  std::uint64_t size = 0;
  std::string validator;
  bool operator==(const PartialOrigin&) const = default;
};

// The files of one partial download in an owner-only folder: the bytes so far and a record of their origin.
class PartialDownload {
 public:
  explicit PartialDownload(std::filesystem::path folder);

  // Fetches `url` with the updater's request. When the folder holds part of the same file, only the rest is
  // asked for, on the condition that the server's validator is unchanged; a server that answers with the
  // whole file instead starts it over. Answers the whole file's bytes; what arrived stays in the folder
  // when the transfer fails. `progress` counts the bytes already kept.
  [[nodiscard]] Result<std::string> fetch(const std::string& url, std::string_view user_agent,
                                          const HttpGet& get, const DownloadLimits& limits = {},
                                          const TransferProgress& progress = {});

  // Forgets what was kept; failures are ignored, as for any clean-up.
  void discard() const;

  // What the folder holds now: the origin and how many bytes of it; none when nothing usable is kept.
  [[nodiscard]] std::optional<std::pair<PartialOrigin, std::uint64_t>> kept() const;

  [[nodiscard]] std::filesystem::path bytes_path() const { return folder_ / "release.part"; }
  [[nodiscard]] std::filesystem::path origin_path() const { return folder_ / "release.json"; }

 private:
  [[nodiscard]] Status prepare_folder() const;
  const std::filesystem::path folder_;
};

}  // namespace ombrin
