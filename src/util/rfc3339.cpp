/*
 * Reads a date-and-time text once from left to right and answers with the first fault met, or
 * nullopt when the text ends where it should. A cursor steps over fixed-width digit groups and
 * separators, and each check starts where the previous one left it, so the order of the checks is
 * the grammar. The numbers are range-checked and then dropped.
 */
#include "util/rfc3339.hpp"

namespace tolvar {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `width` digits; nullopt otherwise.
  std::optional<int> digits(std::size_t width) {
    // The position moves only once the whole group has passed, so a failed call consumes nothing.
    if (pos_ + width > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return value;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
    return false;
  }
  bool take_any(std::string_view set) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) return ++pos_, true;
    return false;
  }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 divides by 100 but not by 400, so its February has 28 days; 2000 has 29. The table lookup
  // needs a month from 1 to 12, which the caller checks first.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::string> rfc3339_fault(std::string_view text) {
  Reader r(text);
  const auto year = r.digits(4);
  if (!year || !r.take('-')) return "invalid year";
  const auto month = r.digits(2);
  if (!month || *month < 1 || *month > 12 || !r.take('-')) return "invalid month";
  const auto day = r.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return "invalid day";
  if (!r.take_any("Tt")) return "missing the separator between date and time";
  const auto hour = r.digits(2);
  if (!hour || *hour > 23 || !r.take(':')) return "invalid hour";
  const auto minute = r.digits(2);
  if (!minute || *minute > 59 || !r.take(':')) return "invalid minute";
  const auto second = r.digits(2);
  // 60 is a leap second.
  if (!second || *second > 60) return "invalid second";
  if (r.take('.')) {
    if (!r.digits(1)) return "invalid fraction of a second";
    // Digits go one at a time, so a fraction may have any length: in ".125Z" this loop takes 2 and
    // 5, then stops at Z.
    while (r.digits(1)) {
    }
  }
  if (!r.take_any("Zz")) {
    if (!r.take_any("+-")) return "missing the offset";
    const auto offset_hour = r.digits(2);
    if (!offset_hour || *offset_hour > 23 || !r.take(':')) return "invalid offset hour";
    const auto offset_minute = r.digits(2);
    if (!offset_minute || *offset_minute > 59) return "invalid offset minute";
  }
  if (!r.done()) return "unexpected text after the date";
  return std::nullopt;
}

}  // namespace tolvar
