#pragma once
// Web addresses parsed and serialised the way browsers do (the WHATWG URL Standard's basic parser).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ombrin::url {

class Url {
 public:
  [[nodiscard]] std::string href() const;
  // "null" for addresses whose origin is opaque (file, non-special schemes, ...).
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::string protocol() const;
  [[nodiscard]] std::string username() const;
  [[nodiscard]] std::string password() const;
  [[nodiscard]] std::string host() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;

  // The scheme without its colon, always lower case.
  [[nodiscard]] std::string_view scheme() const { return scheme_; }
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }

 private:
  friend class Parser;

  [[nodiscard]] std::string path_serialization() const;
  [[nodiscard]] bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

  std::string scheme_;
  std::string username_;
  std::string password_;
  // Already serialised (IPv6 in brackets); empty text for an empty host, nullopt for none.
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input against an optional base; fails with a text naming why.
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses base first; a base that does not parse fails the call.
[[nodiscard]] Result<Url> parse(std::string_view input, std::string_view base);

// The percent-encode sets of the URL Standard.
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

// UTF-8 percent-encodes every code point of input that the set holds (invalid UTF-8 counts as U+FFFD).
// Space becomes "%20" for every set, kFormUrlencoded included.
[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set);
// Replaces every "%XY" with the byte it names; anything else is kept as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace ombrin::url
