// Writes src/url/unicode_tables.cpp from the ICU on the build machine. Only needed when moving to a
// newer Unicode version; the library itself does not use ICU. Build with -DOMBRIN_URL_TABLEGEN=ON and run
// the target `url_unicode_tables`.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr UChar32 kMaxCodePoint = 0x10FFFF;

std::u32string to_u32(const icu::UnicodeString& text) {
  std::u32string out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool is_surrogate(UChar32 c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_hangul_syllable(UChar32 c) { return c >= 0xAC00 && c <= 0xD7A3; }

enum Status { kValid, kIgnored, kMapped, kDisallowed };
const char* const kStatusNames[] = {"valid", "ignored", "mapped", "disallowed"};

struct IdnaRange {
  UChar32 first;
  Status status;
  int length;  // 0: delta mapping
  std::int64_t delta;
};

// Runs of code points with the same small value, written as {first, last, value}.
template <class ValueOf>
std::string value_ranges(ValueOf value_of, int skip_value) {
  std::string out;
  UChar32 start = 0;
  int current = value_of(0);
  const auto flush = [&](UChar32 last) {
    if (current != skip_value)
      out += "    {" + hex(start) + ", " + hex(last) + ", " + std::to_string(current) + "},\n";
  };
  for (UChar32 c = 1; c <= kMaxCodePoint; ++c) {
    const int value = value_of(c);
    if (value != current) {
      flush(c - 1);
      start = c;
      current = value;
    }
  }
  flush(kMaxCodePoint);
  return out;
}

int bidi_class(UChar32 c) {
  switch (u_charDirection(c)) {
    case U_LEFT_TO_RIGHT:
      return 0;
    case U_RIGHT_TO_LEFT:
      return 1;
    case U_RIGHT_TO_LEFT_ARABIC:
      return 2;
    case U_ARABIC_NUMBER:
      return 3;
    case U_EUROPEAN_NUMBER:
      return 4;
    case U_EUROPEAN_NUMBER_SEPARATOR:
      return 5;
    case U_COMMON_NUMBER_SEPARATOR:
      return 6;
    case U_EUROPEAN_NUMBER_TERMINATOR:
      return 7;
    case U_OTHER_NEUTRAL:
      return 8;
    case U_BOUNDARY_NEUTRAL:
      return 9;
    case U_DIR_NON_SPACING_MARK:
      return 10;
    default:
      return 11;
  }
}

int joining_type(UChar32 c) {
  switch (u_getIntPropertyValue(c, UCHAR_JOINING_TYPE)) {
    case U_JT_DUAL_JOINING:
      return 1;
    case U_JT_LEFT_JOINING:
      return 2;
    case U_JT_RIGHT_JOINING:
      return 3;
    case U_JT_TRANSPARENT:
      return 4;
    case U_JT_JOIN_CAUSING:
      return 5;
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: generate_unicode_tables OUTPUT.cpp\n";
    return 2;
  }
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* uts46 = icu::Normalizer2::getInstance(nullptr, "uts46", UNORM2_COMPOSE, error);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
  if (U_FAILURE(error)) {
    std::cerr << "ICU: " << u_errorName(error) << "\n";
    return 1;
  }

  // ICU's uts46 data maps each code point to NFC(its UTS #46 mapping), with U+FFFD for disallowed ones.
  std::vector<IdnaRange> ranges;
  std::u32string pool;
  for (UChar32 c = 0; c <= kMaxCodePoint; ++c) {
    IdnaRange entry{c, kValid, 0, 0};
    if (is_surrogate(c) || c == 0xFFFD) {
      entry.status = kDisallowed;
    } else {
      std::u32string mapped = to_u32(uts46->normalize(icu::UnicodeString(c), error));
      // UTS #46 15.1 maps capital sharp s to its small letter rather than to "ss"; older ICU predates that.
      if (c == 0x1E9E) mapped = U"\u00DF";
      if (mapped.find(U'\uFFFD') != std::u32string::npos) {
        entry.status = kDisallowed;
      } else if (mapped.empty()) {
        entry.status = kIgnored;
      } else if (mapped == std::u32string(1, static_cast<char32_t>(c))) {
        entry.status = kValid;
      } else if (mapped.size() == 1) {
        entry.status = kMapped;
        entry.delta = static_cast<std::int64_t>(mapped[0]) - c;
      } else {
        entry.status = kMapped;
        entry.length = static_cast<int>(mapped.size());
        std::size_t at = pool.find(mapped);
        if (at == std::u32string::npos) {
          at = pool.size();
          pool += mapped;
        }
        entry.delta = static_cast<std::int64_t>(at);
      }
    }
    if (!ranges.empty()) {
      const IdnaRange& last = ranges.back();
      const bool same = last.status == entry.status && last.length == 0 && entry.length == 0 &&
                        (entry.status != kMapped || last.delta == entry.delta);
      if (same) continue;
    }
    ranges.push_back(entry);
  }

  std::vector<std::u32string> decompositions(kMaxCodePoint + 1);
  std::string decomposition_rows;
  std::u32string decomposition_pool;
  std::string composition_rows;
  struct Pair {
    char32_t first, second, composite;
  };
  std::vector<Pair> pairs;
  for (UChar32 c = 0; c <= kMaxCodePoint; ++c) {
    if (is_surrogate(c) || is_hangul_syllable(c)) continue;
    icu::UnicodeString raw;
    if (!nfc->getRawDecomposition(c, raw)) continue;
    const std::u32string parts = to_u32(raw);
    decomposition_rows += "    {" + hex(static_cast<std::uint32_t>(c)) + ", " +
                          std::to_string(decomposition_pool.size()) + ", " + std::to_string(parts.size()) +
                          "},\n";
    decomposition_pool += parts;
    if (parts.size() == 2 &&
        nfc->composePair(static_cast<UChar32>(parts[0]), static_cast<UChar32>(parts[1])) == c) {
      pairs.push_back({parts[0], parts[1], static_cast<char32_t>(c)});
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  for (const Pair& pair : pairs) {
    composition_rows +=
        "    {" + hex(pair.first) + ", " + hex(pair.second) + ", " + hex(pair.composite) + "},\n";
  }

  const auto pool_text = [](const std::u32string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      out += (i % 12 == 0 ? "    " : " ") + hex(text[i]) + ",";
      if (i % 12 == 11 || i + 1 == text.size()) out += "\n";
    }
    return out;
  };

  std::ofstream out(argv[1]);
  out << "// Generated by tablegen/generate_unicode_tables.cpp from ICU " << U_ICU_VERSION << " (Unicode "
      << U_UNICODE_VERSION << "). Do not edit.\n// clang-format off\n\n#include \"url/unicode_tables.h\"\n\n"
      << "namespace ombrin::url::detail::tables {\nnamespace {\n\n";
  out << "constexpr IdnaRange kIdnaRangeData[] = {\n";
  for (const IdnaRange& range : ranges) {
    out << "    {" << hex(static_cast<std::uint32_t>(range.first))
        << ", IdnaStatus::" << kStatusNames[range.status] << ", " << range.length << ", " << range.delta
        << "},\n";
  }
  out << "};\n\nconstexpr char32_t kIdnaMappingPoolData[] = {\n" << pool_text(pool) << "};\n\n";
  out << "constexpr ValueRange kCombiningClassData[] = {\n"
      << value_ranges([](UChar32 c) { return static_cast<int>(u_getCombiningClass(c)); }, 0) << "};\n\n";
  out << "constexpr Decomposition kDecompositionData[] = {\n" << decomposition_rows << "};\n\n";
  out << "constexpr char32_t kDecompositionPoolData[] = {\n" << pool_text(decomposition_pool) << "};\n\n";
  out << "constexpr Composition kCompositionData[] = {\n" << composition_rows << "};\n\n";
  out << "constexpr ValueRange kBidiClassData[] = {\n" << value_ranges(bidi_class, 0) << "};\n\n";
  out << "constexpr ValueRange kJoiningTypeData[] = {\n" << value_ranges(joining_type, 0) << "};\n\n";
  out << "constexpr ValueRange kMarkData[] = {\n"
      << value_ranges([](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ? 1 : 0; }, 0) << "};\n\n";
  out << "}  // namespace\n\n"
      << "const std::span<const IdnaRange> kIdnaRanges(kIdnaRangeData);\n"
      << "const std::span<const char32_t> kIdnaMappingPool(kIdnaMappingPoolData);\n"
      << "const std::span<const ValueRange> kCombiningClasses(kCombiningClassData);\n"
      << "const std::span<const Decomposition> kDecompositions(kDecompositionData);\n"
      << "const std::span<const char32_t> kDecompositionPool(kDecompositionPoolData);\n"
      << "const std::span<const Composition> kCompositions(kCompositionData);\n"
      << "const std::span<const ValueRange> kBidiClasses(kBidiClassData);\n"
      << "const std::span<const ValueRange> kJoiningTypes(kJoiningTypeData);\n"
      << "const std::span<const ValueRange> kMarks(kMarkData);\n"
      << "const char kUnicodeVersion[] = \"" << U_UNICODE_VERSION << "\";\n\n"
      << "}  // namespace ombrin::url::detail::tables\n";
  return out ? 0 : 1;
}
