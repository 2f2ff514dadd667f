// Parses arbitrary bytes, with and without a base, and checks what every successful parse must hold:
// the href is printable ASCII and reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

constexpr std::string_view kBases[] = {
    "http://user:pass@example.org:8080/dir/file?query#fragment",
    "file:///C:/dir/file",
    "sc://host/dir/file",
    "about:blank",
};

[[noreturn]] void report(const char* what, std::string_view input, const std::string& a,
                         const std::string& b) {
  std::fprintf(stderr, "%s\ninput: %.*s\nfirst: %s\nsecond: %s\n", what, static_cast<int>(input.size()),
               input.data(), a.c_str(), b.c_str());
  std::abort();
}

void check(std::string_view input, const ombrin::url::Url* base) {
  const auto parsed = ombrin::url::parse(input, base);
  if (!parsed) {
    if (parsed.error().empty()) report("failure without a reason", input, "", "");
    return;
  }
  const std::string href = parsed->href();
  for (char c : href) {
    if (c < 0x20 || c > 0x7E) report("href holds a byte outside printable ASCII", input, href, "");
  }
  // Every getter must be callable on any result.
  const std::string parts = parsed->origin() + parsed->protocol() + parsed->username() + parsed->password() +
                            parsed->host() + parsed->hostname() + parsed->port() + parsed->pathname() +
                            parsed->search() + parsed->hash();
  (void)parts;
  const auto reparsed = ombrin::url::parse(href);
  if (!reparsed) report("href does not parse again", input, href, reparsed.error());
  if (reparsed->href() != href) report("href changes when parsed again", input, href, reparsed->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a fixed base, no base, or a base taken from the input up to a newline.
  const std::uint8_t mode = data[0] % 6;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 4) {
    check(rest, nullptr);
    return 0;
  }
  if (mode == 5) {
    const std::size_t newline = rest.find('\n');
    if (newline == std::string_view::npos) return 0;
    const auto base = ombrin::url::parse(rest.substr(0, newline));
    if (base) check(rest.substr(newline + 1), &*base);
    return 0;
  }
  const auto base = ombrin::url::parse(kBases[mode]);
  if (!base) report("a fixed base does not parse", kBases[mode], base.error(), "");
  check(rest, &*base);
  return 0;
}
