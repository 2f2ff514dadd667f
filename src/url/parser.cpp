// The basic URL parser: one pass over the code points of the input through the Standard's states.

#include <charconv>
#include <cstddef>
#include <string>
#include <utility>

#include "base/text.h"
#include "url/host.h"
#include "url/scheme.h"
#include "url/text.h"
#include "url/url.h"

namespace ombrin::url {
namespace {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;

// Lies above every Unicode code point, so no input character can equal it; at() returns it for any
// index outside the input, including -1, and states treat it as end of input.
constexpr char32_t kEof = 0xFFFFFFFF;

// One value per state of the basic URL parser; step() switches on state_, and a state hands the
// current code point to the next state by changing state_ and decrementing pointer_ so it is read
// again.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string clean_input(std::string_view raw) {
  // Trimming compares decoded code points against 0x20, which covers the space and every C0
  // control; U+FFFD from invalid bytes is above it and stays.
  std::u32string decoded = detail::decode_utf8(raw);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    // Tabs and newlines inside the input are dropped, not encoded, so "ht\ntp:" cleans to "http:".
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The second character may be ':' or '|', so "C|" counts; the path state later rewrites it to "C:"
// in the first segment of a file path.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Checks from the current code point: "C:" alone or followed by '/', '\\', '?' or '#' counts,
// while "C:x" does not, so a file reference such as "C:x" still shortens the base path.
bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !is_ascii_alpha(text[0]) || (text[1] != ':' && text[1] != '|')) return false;
  if (text.size() == 2) return true;
  const char32_t third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only text is folded to lower case, so lower must already be lower case; "%2E" matches "%2e" but
// "%2e." does not, as the lengths differ.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<char>(ascii_lower(static_cast<unsigned char>(text[i]))) != lower[i]) return false;
  }
  return true;
}

// "." or its percent-encoded form in either case, such as "%2E".
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// ".." with either or both dots percent-encoded, in any case: ".%2E" and "%2e%2E" both count.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), giving the number of code
// points; the authority state uses it to rewind pointer_ over exactly the code points it buffered.
std::size_t count_code_points(std::string_view utf8) {
  std::size_t count = 0;
  for (char byte : utf8) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

// Holds the cleaned input, the optional base and the Url being built; run() feeds step() one code
// point at a time, and step() moves between states by setting state_ and moving pointer_.
class Parser {
 public:
  // The input is cleaned once here, so pointer_ and at() index cleaned code points, not raw bytes.
  // base may be null; no_scheme fails on a null base before any relative state is reached.
  Parser(std::string_view input, const Url* base) : input_(clean_input(input)), base_(base) {}

  Result<Url> run();

 private:
  // Negative and past-the-end indices read as kEof, so lookahead at the end and the -1 restart in
  // the scheme state need no bounds checks.
  [[nodiscard]] char32_t at(std::ptrdiff_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < input_.size()
               ? input_[static_cast<std::size_t>(index)]
               : kEof;
  }
  // Returns an empty view at or past the end; index must not be negative, as the cast would wrap.
  [[nodiscard]] std::u32string_view rest_from(std::ptrdiff_t index) const {
    const auto start = static_cast<std::size_t>(index);
    return start < input_.size() ? std::u32string_view(input_).substr(start) : std::u32string_view();
  }
  // Looks one past the current code point, not at it.
  [[nodiscard]] bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  // Follows url_.scheme_, so the relative state sets the scheme from the base before testing for
  // '\\'.
  [[nodiscard]] bool special() const { return detail::is_special_scheme(url_.scheme_); }
  void shorten_path();
  void copy_authority_from_base();
  [[nodiscard]] Status parse_host_into_url(bool is_file_host);

  // Runs the current state on one code point; a failure ends the parse.
  Status step(char32_t c);

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Shared scratch text for the scheme, credentials, host, port and path segment in turn; each
  // state that hands its contents on clears it, except file_host, which leaves a drive letter for
  // the path state.
  std::string buffer_;
  // Signed because states rewind it to -1 or to one before the current code point; run() adds one
  // after every step.
  std::ptrdiff_t pointer_ = 0;
  // Set by the first '@' in the authority; a later '@' shows the earlier text belonged to the
  // credentials.
  bool at_sign_seen_ = false;
  // True between '[' and ']' in the host, so the colons of an IPv6 address do not start the port.
  bool inside_brackets_ = false;
  // Set at the first ':' in the credentials; every code point after it goes to the password, later
  // colons included.
  bool password_token_seen_ = false;
};

void Parser::shorten_path() {
  auto& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

// Passes whether the scheme is non-special to the host parser; on success stores the host and
// clears buffer_, on failure leaves url_.host_ untouched and returns the error. A file host
// "localhost" becomes the empty host.
Status Parser::parse_host_into_url(bool is_file_host) {
  auto host = detail::parse_host(buffer_, !special());
  if (!host) return fail(host.error());
  if (is_file_host && *host == "localhost") host->clear();
  url_.host_ = std::move(*host);
  buffer_.clear();
  return {};
}

// Each time a state decrements pointer_ on kEof, the next state sees kEof too, so the end of input
// can pass through host, path_start and path in turn; the loop ends once a step leaves pointer_ at
// the end.
Result<Url> Parser::run() {
  for (;;) {
    if (auto status = step(at(pointer_)); !status) return fail(status.error());
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++pointer_;
  }
  return std::move(url_);
}

Status Parser::step(char32_t c) {
  switch (state_) {
    // A non-letter means there is no scheme; the decrement lets no_scheme read the same code
    // point.
    case State::scheme_start:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(static_cast<char>(ascii_lower(c)));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        --pointer_;
      }
      return {};

    case State::scheme:
      if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(static_cast<char>(ascii_lower(c)));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::path_or_authority;
          ++pointer_;
        } else {
          // Anything else, such as "mailto:x", gets an opaque path, engaged empty so opaque_path
          // can append to it.
          url_.opaque_path_ = std::string();
          state_ = State::opaque_path;
        }
      } else {
        // Not a scheme after all: start over without one.
        buffer_.clear();
        state_ = State::no_scheme;
        // run() increments this to 0, so no_scheme re-reads the input from its first code point.
        pointer_ = -1;
      }
      return {};

    case State::no_scheme:
      if (base_ == nullptr) return fail("missing scheme in a relative address without a base");
      // A base with an opaque path only accepts a fragment-only reference such as "#x".
      if (base_->has_opaque_path() && c != '#') return fail("missing scheme, and the base cannot be a base");
      if (base_->has_opaque_path()) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::relative;
        --pointer_;
      } else {
        state_ = State::file;
        --pointer_;
      }
      return {};

    case State::special_relative_or_authority:
      // Both slashes are consumed: this one and the one skipped by ++pointer_.
      if (c == '/' && remaining_starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      return {};

    case State::path_or_authority:
      // After "scheme:/" a second '/' starts an authority; otherwise the path begins at the
      // current code point.
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::relative:
      // Set first because special() below reads the scheme.
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::relative_slash;
        return {};
      }
      // Without a leading slash the base authority, path and query carry over; '?' replaces the
      // query, '#' keeps it, and kEof keeps everything.
      copy_authority_from_base();
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        url_.query_.reset();
        shorten_path();
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        // A single slash keeps the base authority but not its path.
        copy_authority_from_base();
        state_ = State::path;
        --pointer_;
      }
      return {};

    // Expects "//"; without it parsing goes on, and the decrement lets ignore_slashes re-read the
    // current code point.
    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining_starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return {};

    case State::special_authority_ignore_slashes:
      // Any number of '/' and '\\' before the authority are skipped.
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return {};

    case State::authority:
      if (c == '@') {
        // "a@b@h" gives the username "a%40b": the buffer "b" gets "%40" in front and is appended
        // after "a".
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        // The first ':' switches to the password and is dropped; '%' is not in the userinfo set,
        // so the inserted "%40" survives.
        for (char32_t code_point : detail::decode_utf8(buffer_)) {
          if (code_point == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          detail::append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                                         EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return fail("missing host after credentials");
        // Rewinds to the code point before the host text, and run() adds one: for "user@host/"
        // pointer_ goes back 5 from '/' to '@', and the host state starts at 'h'.
        pointer_ -= static_cast<std::ptrdiff_t>(count_code_points(buffer_) + 1);
        buffer_.clear();
        state_ = State::host;
      } else {
        ombrin::append_utf8(buffer_, c);
      }
      return {};

    case State::host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("missing host before the port");
        if (auto status = parse_host_into_url(false); !status) return status;
        state_ = State::port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // Leaves the terminator for path_start to read.
        --pointer_;
        if (special() && buffer_.empty()) return fail("missing host");
        if (buffer_.empty()) {
          url_.host_ = std::string();
        } else if (auto status = parse_host_into_url(false); !status) {
          return status;
        }
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        ombrin::append_utf8(buffer_, c);
      }
      return {};

    case State::port:
      if (is_ascii_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
        // Leading zeros are allowed, so only the value, not the length, can overflow.
        const auto first_nonzero = buffer_.find_first_not_of('0');
        // "65536" passes this length check and is caught by the range check at the end.
        if (first_nonzero != std::string::npos && buffer_.size() - first_nonzero > 5) {
          return fail("invalid port number: out of range");
        }
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          unsigned value = 0;
          std::from_chars(buffer_.data(), buffer_.data() + buffer_.size(), value);
          if (value > 65535) return fail("invalid port number: out of range");
          const auto port = static_cast<std::uint16_t>(value);
          if (detail::default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = port;
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
      } else {
        return fail("invalid port number");
      }
      return {};

    case State::file:
      url_.scheme_ = "file";
      // File URLs always have a host, empty unless a base or file_host sets one.
      url_.host_ = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(rest_from(pointer_))) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::path;
          --pointer_;
        }
      } else {
        // Without a file base the input is a path from its first code point.
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest_from(pointer_)) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        // The next state re-reads the terminator, so for a drive letter the path state ends the
        // segment on it.
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // A drive letter, not a host: the path state takes the buffer over.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host_ = std::string();
          state_ = State::path_start;
        } else {
          if (auto status = parse_host_into_url(true); !status) return status;
          state_ = State::path_start;
        }
      } else {
        ombrin::append_utf8(buffer_, c);
      }
      return {};

    case State::path_start:
      if (special()) {
        state_ = State::path;
        // For special schemes a leading '/' or '\\' is consumed; any other code point is re-read
        // as the first of a segment.
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --pointer_;
      }
      return {};

    case State::path:
      if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (special() && c == '\\');
        // ".." removes the last segment; as the final segment it also appends an empty one, so
        // "/a/b/.." gives segments a and "", serialised "/a/".
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot_segment(buffer_)) {
          if (!slash) url_.path_.emplace_back();
        } else {
          // Only the first segment of a file path is normalised, "C|" becoming "C:".
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path_.push_back(std::move(buffer_));
        }
        // buffer_ was moved from, so it is cleared before the next segment.
        buffer_.clear();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        // Code points are encoded as they arrive, so the dot-segment checks see "%2e" forms.
        detail::append_percent_encoded(buffer_, c, EncodeSet::path);
      }
      return {};

    case State::opaque_path:
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c == ' ') {
        // A space right before the query or fragment is encoded so that it survives a reparse
        // after the query or fragment is removed.
        const char32_t next = at(pointer_ + 1);
        *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != kEof) {
        // Only C0 controls and non-ASCII are encoded here, so punctuation stays as is.
        detail::append_percent_encoded(*url_.opaque_path_, c, EncodeSet::c0_control);
      }
      return {};

    case State::query:
      // With UTF-8 output, encoding the buffered query at its end equals encoding each code point now.
      if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        // Special schemes also encode "'" in the query.
        detail::append_percent_encoded(*url_.query_, c,
                                       special() ? EncodeSet::special_query : EncodeSet::query);
      }
      return {};

    case State::fragment:
      // Every transition into the fragment state engages fragment_ first, so dereferencing it is
      // valid.
      if (c != kEof) detail::append_percent_encoded(*url_.fragment_, c, EncodeSet::fragment);
      return {};
  }
  return {};
}

Result<Url> parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

Result<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  // A failing base ends the call with the base's error, prefixed; the input is not parsed.
  if (!base_url) return fail("invalid base address: " + base_url.error());
  return parse(input, &*base_url);
}

}  // namespace ombrin::url
