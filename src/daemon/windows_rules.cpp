/*
 * Turns the daemon's Windows start-up choices into plain values: the CreateProcessW flags, a test
 * of whether two variable names match, the UTF-16 environment block, the log's CreateFileW request
 * and the kind of a folder entry. environment_block is the only real pipeline: each UTF-8 entry
 * goes through to_utf16, the list is stably sorted by the name part with ASCII-only case folding,
 * then joined with NUL terminators. The functions share no state.
 */
#include "daemon/windows_rules.h"

#include <algorithm>

#include "base/text.h"

namespace ombrin {
namespace {

// Converts one UTF-8 step at a time, so a bad sequence becomes one U+FFFD. A code point above
// U+FFFF becomes a surrogate pair: for U+1F600, 0xF600 >> 10 is 0x3D, giving 0xD83D, and 0xF600 &
// 0x3FF is 0x200, giving 0xDE00. Reserving text.size() units is enough, since no UTF-8 sequence
// yields more UTF-16 units than it has bytes.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_step(text, at);
    at += step.length;
    const char32_t c = step.valid ? step.code_point : kReplacementCharacter;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// The name part of an entry; a leading "=" belongs to the name (the per-drive folders, "=C:=C:\x").
std::u16string_view name_of(std::u16string_view entry) {
  // The search starts at 1. When no '=' follows, it gives npos and the whole entry counts as the
  // name.
  const std::size_t equals = entry.find(u'=', 1);
  return entry.substr(0, equals);
}

// Case is folded for ASCII letters only, as the names the daemon's environment uses need.
template <class Char>
Char upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

// "Path" and "PATH" compare equal here, so the stable sort keeps such entries in their input
// order.
bool name_before(std::u16string_view a, std::u16string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

}  // namespace

std::uint32_t process_creation_flags(bool new_group) {
  // With new_group false this is 0x08080400; with it true, 0x08080600.
  const std::uint32_t always = kCreateNoWindow | kCreateUnicodeEnvironment | kExtendedStartupInfoPresent;
  return new_group ? always | kCreateNewProcessGroup : always;
}

bool same_variable_name(std::string_view a, std::string_view b, PathStyle style) {
  if (style == PathStyle::posix) return a == b;
  // Unequal lengths always compare unequal. Only ASCII letters fold, so non-ASCII names must match
  // byte for byte.
  return std::ranges::equal(a, b, [](char x, char y) { return upper(x) == upper(y); });
}

std::u16string environment_block(const std::vector<std::string>& entries) {
  std::vector<std::u16string> wide;
  wide.reserve(entries.size());
  for (const auto& entry : entries) wide.push_back(to_utf16(entry));
  std::ranges::stable_sort(wide, [](const std::u16string& a, const std::u16string& b) {
    return name_before(name_of(a), name_of(b));
  });
  std::u16string block;
  for (const auto& entry : wide) {
    block += entry;
    block += u'\0';
  }
  // An empty block still needs its two NULs.
  if (block.empty()) block += u'\0';
  // For {"A=1"} the result is "A=1\0\0": one NUL ends the entry and this one ends the block.
  block += u'\0';
  return block;
}

FileOpenRequest log_open_request() {
  return {.access = kFileAppendData | kSynchronize,
          .share = kFileShareRead | kFileShareWrite | kFileShareDelete,
          .disposition = kOpenAlways};
}

EntryKind windows_entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag) {
  // A reparse point with any other tag is judged by its directory bit alone, like a plain entry.
  if (attributes & kFileAttributeReparsePoint) {
    if (reparse_tag == kReparseTagMountPoint || reparse_tag == kReparseTagSymlink) return EntryKind::link;
  }
  return attributes & kFileAttributeDirectory ? EntryKind::folder : EntryKind::file;
}

}  // namespace ombrin
