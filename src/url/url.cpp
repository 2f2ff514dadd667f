// Serialisation of a parsed address and its component getters.

#include "url/url.h"

#include "url/scheme.h"

namespace ombrin::url {

bool Url::is_special() const { return detail::is_special_scheme(scheme_); }

// An opaque path is returned as stored. Otherwise each segment gets a leading slash, so ["a", ""]
// gives "/a/" and no segments give "".
std::string Url::path_serialization() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // The userinfo is written when either part is non-empty. An empty username with password "p"
    // gives "//:p@host".
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this, a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path_serialization();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  // A blob origin is the origin of the address in its path, and only for http, https or file. A
  // file inner address itself yields "null" below.
  if (scheme_ == "blob") {
    auto inner = parse(path_serialization());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https" || inner->scheme_ == "file")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::username() const { return username_; }

std::string Url::password() const { return password_; }

std::string Url::host() const {
  if (!host_) return {};
  // hostname() omits the port, while host() appends it after a colon.
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string()); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const { return path_serialization(); }

// An empty query gives "" here even though href still writes the "?"; hash() treats an empty
// fragment the same way.
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

}  // namespace ombrin::url
