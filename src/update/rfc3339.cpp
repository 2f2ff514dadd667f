/*
 * Validates RFC 3339 date-times in two passes. A Reader walks the text once, checking the layout
 * and fixed digit counts. Only when the whole text matches are the field values range-checked,
 * with the day limit taken from the Gregorian leap rule. Nothing is converted: the answer is a
 * pass or a text naming the first fault.
 */
#include "update/rfc3339.h"

#include <optional>
#include <string>

namespace ombrin {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    // at_ never passes the text's size, so this subtraction cannot wrap; on a short text or a
    // non-digit, nothing is consumed.
    if (text_.size() - at_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return value;
  }

  // Matching one character by passing it as both choices.
  bool take(char c) { return take_any(c, c); }
  bool take_any(char a, char b) {
    if (at_ >= text_.size() || (text_[at_] != a && text_[at_] != b)) return false;
    ++at_;
    return true;
  }
  void skip_digits() {
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
  }
  std::size_t position() const { return at_; }
  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not, so "1900-02-29" fails with the day out of range.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is range-checked before this is called, so the index stays within the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Status check_rfc3339(std::string_view text) {
  const auto malformed = [&] {
    return fail("`" + std::string(text) +
                "` is not a date-time of the form YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM)");
  };
  Reader in(text);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return malformed();
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return malformed();
  const auto day = in.digits(2);
  if (!day || !in.take_any('T', 't')) return malformed();
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return malformed();
  const auto minute = in.digits(2);
  if (!minute || !in.take(':')) return malformed();
  const auto second = in.digits(2);
  if (!second) return malformed();
  if (in.take('.')) {
    const std::size_t start = in.position();
    in.skip_digits();
    // The fraction may have any number of digits but at least one: "12:30:00." is malformed.
    if (in.position() == start) return malformed();
  }
  // Z stands for a zero offset, so its range check below always passes.
  std::optional<int> offset_hour = 0, offset_minute = 0;
  if (!in.take_any('Z', 'z')) {
    if (!in.take_any('+', '-')) return malformed();
    offset_hour = in.digits(2);
    if (!offset_hour || !in.take(':')) return malformed();
    offset_minute = in.digits(2);
    if (!offset_minute) return malformed();
  }
  // Trailing text, such as a second offset, makes the whole text malformed.
  if (!in.done()) return malformed();

  if (*month < 1 || *month > 12) return fail("the month is out of range");
  if (*day < 1 || *day > days_in_month(*year, *month)) return fail("the day is out of range");
  if (*hour > 23) return fail("the hour is out of range");
  if (*minute > 59) return fail("the minute is out of range");
  // 60 is accepted on any date.
  if (*second > 60) return fail("the second is out of range");  // 60 is a leap second
  if (*offset_hour > 23 || *offset_minute > 59) return fail("the offset is out of range");
  return {};
}

}  // namespace ombrin
