// Behaviours of the parser that the shared test table does not pin down, or that other code relies on.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "url/url.h"

namespace ombrin::url {
namespace {

// Space, '"', '<', '>' and '`' are exactly the printable characters the fragment set encodes, so
// the key becomes a%20b%22c%3Cd%3Ee%60f; the letters and '=' pass through.
TEST(DaemonPageAddress, KeyInFragmentIsEncodedWithTheFragmentSet) {
  const std::string key = "a b\"c<d>e`f";
  const auto url = parse("http://127.0.0.1:7420/#key=" + key);
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->hash(), "#key=a%20b%22c%3Cd%3Ee%60f");
  EXPECT_EQ(url->href(), "http://127.0.0.1:7420/#key=a%20b%22c%3Cd%3Ee%60f");
  // 7420 is not the default port for http, so it stays in both origin and port.
  EXPECT_EQ(url->origin(), "http://127.0.0.1:7420");
  EXPECT_EQ(url->port(), "7420");
  EXPECT_EQ(url->hostname(), "127.0.0.1");
}

TEST(DaemonPageAddress, FragmentKeepsWhatItsSetAllows) {
  // "#", "?", "'", "{" and the like are not in the fragment set; non-ASCII and controls are.
  const auto url = parse("http://127.0.0.1:7420/#key=#?'{}%41\x01\xC3\xA9");
  ASSERT_TRUE(url.has_value()) << url.error();
  // "%41" is left as written, neither decoded nor re-encoded; \x01 becomes %01, and each byte of
  // the two-byte character becomes its own triplet.
  EXPECT_EQ(url->hash(), "#key=#?'{}%41%01%C3%A9");
}

// reason only needs to appear somewhere in error(); it is matched as a substring.
struct FailureCase {
  std::string input;
  std::string base;  // empty: none
  std::string reason;
};

// gtest calls this to print a parameter in failure output and test names, instead of dumping the
// struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << "<" << c.input << "> base <" << c.base << ">";
}

class ParseFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailureTest, ErrorNamesTheReason) {
  const FailureCase& c = GetParam();
  const auto url = c.base.empty() ? parse(c.input) : parse(c.input, c.base);
  // The streamed message is built only when the assertion fails, that is when url holds a value,
  // so url->href() is never reached on a failed parse.
  ASSERT_FALSE(url.has_value()) << "parsed as " << url->href();
  EXPECT_NE(url.error().find(c.reason), std::string::npos) << "error was: " << url.error();
}

// "8o" has a letter o, and the twenty-digit port overflows every integer type, yet both must give
// the same reason as 65536. "a%25b" decodes to "a%b" before the host check, so '%' trips the
// domain rule. The non-special "sc" scheme gets an opaque host and the "host" wording instead.
// "page.html" needs a scheme even against "about:blank". The last base is itself unparsable and is
// named as such.
INSTANTIATE_TEST_SUITE_P(Reasons, ParseFailureTest,
                         ::testing::Values(FailureCase{"http://h:65536/", "", "invalid port number"},
                                           FailureCase{"http://h:99999999999999999999/", "",
                                                       "invalid port number"},
                                           FailureCase{"http://h:8o/", "", "invalid port number"},
                                           FailureCase{"http://[1::2::3]/", "", "invalid IPv6 address"},
                                           FailureCase{"http://[::1/", "", "unclosed IPv6 address"},
                                           FailureCase{"page.html", "", "missing scheme"},
                                           FailureCase{"page.html", "about:blank", "missing scheme"},
                                           FailureCase{"http://user@/", "", "missing host"},
                                           FailureCase{"http:///", "", "missing host"},
                                           FailureCase{"http://:80/", "", "missing host"},
                                           FailureCase{"http://a b/", "", "forbidden domain code point"},
                                           FailureCase{"sc://a<b/", "", "forbidden host code point"},
                                           FailureCase{"http://a%25b/", "", "forbidden domain code point"},
                                           FailureCase{"http://1.2.3.256/", "", "invalid IPv4 address"},
                                           FailureCase{"http://1.2.3.4.5/", "", "invalid IPv4 address"},
                                           FailureCase{"http://xn--pokxncvks/", "", "invalid domain"},
                                           FailureCase{"http://\xEF\xB7\x90/", "", "invalid domain"},
                                           FailureCase{"http://\xC2\xAD/", "", "empty host"},
                                           FailureCase{"b", "no base here", "invalid base address"}));

struct ParsedCase {
  std::string input;
  std::string href;
};

void PrintTo(const ParsedCase& c, std::ostream* out) { *out << "<" << c.input << ">"; }

// Shared by the Domains and Paths instantiations; each case gives an input and the exact href it
// must produce.
class ParsedHrefTest : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedHrefTest, GivesHref) {
  const auto url = parse(GetParam().input);
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->href(), GetParam().href);
}

// Domain processing: the URL Standard's UTS #46 options (hyphens unchecked, bidi and joiners checked,
// nontransitional) rather than the stricter IDNA2008 rules of DNS registries.
INSTANTIATE_TEST_SUITE_P(
    Domains, ParsedHrefTest,
    ::testing::Values(ParsedCase{"http://\xE2\x98\x83.net/", "http://xn--n3h.net/"},
                      ParsedCase{"http://ab--c.\xC3\xBC/", "http://ab--c.xn--tda/"},
                      ParsedCase{"http://-x.\xC3\xBC-/", "http://-x.xn----dha/"},
                      ParsedCase{"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
                      // Capital sharp s lower-cases to sharp s (UTS #46 15.1), not to "ss".
                      ParsedCase{"http://\xE1\xBA\x9E.de/", "http://xn--zca.de/"},
                      ParsedCase{"http://e\xCC\x81.com/", "http://xn--9ca.com/"},
                      ParsedCase{"http://XN--9CA.com/", "http://xn--9ca.com/"},
                      ParsedCase{"http://a_b.\xC3\xBC/", "http://a_b.xn--tda/"},
                      ParsedCase{"http://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D/", "http://xn--11b6iy14e/"},
                      ParsedCase{"http://\xD8\xA8\xE2\x80\x8C\xD8\xA8/", "http://xn--ngba799q/"},
                      ParsedCase{"http://\xD7\x90.\xD7\x91/", "http://xn--4db.xn--5db/"},
                      ParsedCase{"http://\xEF\xBD\x85\xEF\xBD\x98\xE3\x80\x82"
                                 "com/",
                                 "http://ex.com/"},
                      ParsedCase{"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/", "http://127.0.0.1/"}));

// Only rejection is checked here, not the reason text, unlike ParseFailureTest.
class DomainFailureTest : public ::testing::TestWithParam<std::string> {};

// EXPECT_FALSE builds its message only when url holds a value, so href() is safe to call there.
TEST_P(DomainFailureTest, IsRejected) {
  const auto url = parse(GetParam());
  EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
}

INSTANTIATE_TEST_SUITE_P(Domains, DomainFailureTest,
                         ::testing::Values(
                             // A label that is all digits or starts with a hyphen breaks the bidi rule
                             // once the domain holds right-to-left text.
                             "http://1.\xD7\x90/", "http://-\xD7\x90/",
                             // Left-to-right label holding an Arabic-Indic digit.
                             "http://ab\xD9\xA3/",
                             // Zero-width joiners outside the contexts that need them.
                             "http://a\xE2\x80\x8D"
                             "b/",
                             "http://a\xE2\x80\x8C"
                             "b/",
                             // Punycode that decodes to ASCII only, to nothing, or to text not in NFC.
                             "http://xn--abc-/", "http://xn--/", "http://xn--e-xbb.com/",
                             // A combining mark may not start a label.
                             "http://\xCC\x81"
                             "a/",
                             // Punycode labels keep the ASCII-only rule.
                             "http://xn--\xC3\xBC/"));

// "file:h:80/../z" is the case node_differs keeps out of the grid: the parser lets ".." remove
// "h:80" because it is not exactly a letter with ':' or '|', while Node keeps it.
INSTANTIATE_TEST_SUITE_P(Paths, ParsedHrefTest,
                         ::testing::Values(
                             // A space right before the query or fragment of an opaque path survives as %20,
                             // so the href still reads back the same once query or fragment are gone.
                             ParsedCase{"data:space ?query", "data:space%20?query"},
                             ParsedCase{"sc:a  #x", "sc:a %20#x"}, ParsedCase{"sc:a b", "sc:a b"},
                             // ".." removes a first file segment unless it is exactly a drive letter.
                             ParsedCase{"file:h:80/../z", "file:///z"},
                             ParsedCase{"file:///C:/../z", "file:///C:/z"},
                             ParsedCase{"file:///C|/x", "file:///C:/x"},
                             ParsedCase{"file://localhost/x", "file:///x"},
                             ParsedCase{"sc://h/a/..", "sc://h/"}, ParsedCase{"sc:/.//x", "sc:/.//x"},
                             // Invalid UTF-8 reads as U+FFFD.
                             ParsedCase{"http://h/\xFF\xC3", "http://h/%EF%BF%BD%EF%BF%BD"},
                             ParsedCase{"\x01 http://h/a\tb\nc \x1F", "http://h/abc"}));

// "../c" against /a/b/file drops "file" and then "b", giving /a/c. Userinfo, host and port come
// from the base, while query and fragment come from the input.
TEST(RelativeParsing, AgainstBaseGivenAsText) {
  const auto url = parse("../c?d#e", "http://user:pw@example.org:8080/a/b/file");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->href(), "http://user:pw@example.org:8080/a/c?d#e");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->host(), "example.org:8080");
  EXPECT_EQ(url->search(), "?d");
  EXPECT_EQ(url->hash(), "#e");
}

// Against an opaque base such as "mailto:someone", only a fragment-only input resolves; a path or
// query input fails.
TEST(RelativeParsing, OnlyAFragmentMayFollowAnOpaqueBase) {
  EXPECT_EQ(parse("#x", "mailto:someone")->href(), "mailto:someone#x");
  EXPECT_FALSE(parse("/x", "mailto:someone").has_value());
  EXPECT_FALSE(parse("?x", "about:blank").has_value());
}

// Only an https (or http) inner address lends its origin, with the default port 443 dropped. file,
// ftp and a nested blob all give "null".
TEST(Origin, BlobTakesTheOriginOfItsInnerAddress) {
  EXPECT_EQ(parse("blob:https://example.com:443/id")->origin(), "https://example.com");
  EXPECT_EQ(parse("blob:file:///x")->origin(), "null");
  EXPECT_EQ(parse("blob:ftp://h/x")->origin(), "null");
  EXPECT_EQ(parse("blob:blob:https://h/x")->origin(), "null");
}

TEST(Hosts, Ipv6IsCompressedAtItsFirstLongestZeroRun) {
  EXPECT_EQ(parse("http://[1:0:0:2:0:0:0:3]/")->host(), "[1:0:0:2::3]");
  EXPECT_EQ(parse("http://[1:0:0:2:0:0:3:4]/")->host(), "[1::2:0:0:3:4]");
  EXPECT_EQ(parse("http://[0:1:0:1:0:1:0:1]/")->host(), "[0:1:0:1:0:1:0:1]");
  EXPECT_EQ(parse("http://[::FFFF:192.168.0.1]/")->host(), "[::ffff:c0a8:1]");
}

// 0x7f is hex 127, and the last part 1 fills the remaining three bytes. 017700000001 is octal 127
// * 8^8 + 1. 4294967295 is 2^32 - 1, so one more overflows. A leading zero makes "09" octal, where
// 9 is invalid.
TEST(Hosts, Ipv4NumberForms) {
  EXPECT_EQ(parse("http://0x7f.1/")->host(), "127.0.0.1");
  EXPECT_EQ(parse("http://017700000001/")->host(), "127.0.0.1");
  EXPECT_EQ(parse("http://4294967295/")->host(), "255.255.255.255");
  EXPECT_EQ(parse("http://1.2.3.4./")->host(), "1.2.3.4");
  EXPECT_FALSE(parse("http://4294967296/").has_value());
  EXPECT_FALSE(parse("http://1.2.3.09/").has_value());
  // Not the last part: a name, not an address.
  EXPECT_EQ(parse("http://09.x/")->host(), "09.x");
}

// One encode set and the exact output the printable-ASCII input must give under it.
struct EncodeCase {
  EncodeSet set;
  std::string expected;
};

void PrintTo(const EncodeCase& c, std::ostream* out) { *out << "set " << static_cast<int>(c.set); }

class PercentEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncodeTest, EncodesExactlyTheSet) {
  // Every printable ASCII character, then a control, a non-ASCII letter and an invalid byte.
  std::string input;
  // The counter stops at 0x7E, so every printable character from space to '~' appears once, in
  // order.
  for (char c = 0x20; c < 0x7F; ++c) input.push_back(c);
  input += "\x7F\xC3\xA9\xFF";
  EXPECT_EQ(percent_encode(input, GetParam().set), GetParam().expected);
}

// Every set encodes DEL and non-ASCII, and the invalid byte 0xFF is replaced by U+FFFD first, so
// all cases share this ending.
const std::string kTail = "%7F%C3%A9%EF%BF%BD";

INSTANTIATE_TEST_SUITE_P(
    Sets, PercentEncodeTest,
    ::testing::Values(
        EncodeCase{EncodeSet::c0_control,
                   " !\"#$%&'()*+,-./"
                   "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~" +
                       kTail},
        EncodeCase{EncodeSet::fragment,
                   "%20!%22#$%&'()*+,-./"
                   "0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz{|}~" +
                       kTail},
        EncodeCase{EncodeSet::query,
                   "%20!%22%23$%&'()*+,-./"
                   "0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~" +
                       kTail},
        EncodeCase{EncodeSet::special_query,
                   "%20!%22%23$%&%27()*+,-./"
                   "0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~" +
                       kTail},
        EncodeCase{
            EncodeSet::path,
            "%20!%22%23$%&'()*+,-./"
            "0123456789:;%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz%7B|%7D~" +
                kTail},
        EncodeCase{EncodeSet::userinfo,
                   "%20!%22%23$%&'()*+,-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%"
                   "5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~" +
                       kTail},
        EncodeCase{EncodeSet::component,
                   "%20!%22%23%24%25%26'()*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%"
                   "40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~" +
                       kTail},
        EncodeCase{EncodeSet::form_urlencoded,
                   "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%"
                   "40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D%7E" +
                       kTail}));

// "%2f" decodes in lower case too. "%zz" is not hex, "%4" lacks a digit and the final '%' has
// none, so all three are copied unchanged.
TEST(PercentDecode, DecodesValidTripletsOnly) {
  EXPECT_EQ(percent_decode("a%20b%2fc%zz%4%"), "a b/c%zz%4%");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
}

TEST(HostileInput, LongAndDeepInputsParseWithoutTrouble) {
  std::string dots = "http://h/";
  // Each ".." removes the "a" before it, so after 100000 pairs the path is still one segment:
  // "/a/".
  for (int i = 0; i < 100000; ++i) dots += "../a/";
  const auto url = parse(dots);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname(), "/a/");

  const auto long_ascii_host = parse("http://" + std::string(200000, 'a') + "/");
  ASSERT_TRUE(long_ascii_host.has_value()) << long_ascii_host.error();
  // An ASCII-only host of 200000 characters is kept whole, so the length limit applies only to
  // labels that need Punycode.
  EXPECT_EQ(long_ascii_host->hostname().size(), 200000u);

  // Punycode work grows with the square of a label's length, so labels far beyond DNS sizes are refused.
  std::string many_letters;
  for (int i = 0; i < 20000; ++i) many_letters += "\xE4\xB8\x80";  // U+4E00
  const auto long_idn = parse("http://" + many_letters + "/");
  ASSERT_FALSE(long_idn.has_value());
  EXPECT_NE(long_idn.error().find("too long"), std::string::npos) << long_idn.error();
  // A 1001-character label that needs Punycode is still accepted, so the refusal threshold lies
  // above that length.
  EXPECT_TRUE(parse("http://" + std::string(1000, 'a') + "\xC3\xBC/").has_value());

  // Everything before the last '@' is userinfo, which leaves an empty host; 100000 colons inside
  // brackets are not a valid IPv6 address.
  EXPECT_FALSE(parse("http://" + std::string(100000, '@')).has_value());
  EXPECT_FALSE(parse("http://[" + std::string(100000, ':') + "]").has_value());
}

}  // namespace
}  // namespace ombrin::url
