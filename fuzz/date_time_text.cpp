// The date/time text rule over arbitrary doubles, and date values back to
// their text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbaccess/value_text.h"
#include "fuzz/check.h"

namespace {

using namespace dbaccess::text;

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int MonthDays(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap test adds 1 as a bool, so February 1900 gives 28 and February 2000 gives 29.
  return days[m - 1] + (m == 2 && Leap(y));
}

// Reads exactly `n` decimal digits from `at`; a sign, a blank or a shorter number aborts.
int Number(const std::string& s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    FUZZ_CHECK(s[i] >= '0' && s[i] <= '9');
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

struct Fields {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

void ParseDate(const std::string& s, std::size_t at, Fields& f) {
  f.day = Number(s, at, 2);
  FUZZ_CHECK(s[at + 2] == '.');
  f.month = Number(s, at + 3, 2);
  FUZZ_CHECK(s[at + 5] == '.');
  f.year = Number(s, at + 6, 4);
  FUZZ_CHECK(f.year >= 1 && f.year <= 9999);
  FUZZ_CHECK(f.month >= 1 && f.month <= 12);
  // The month check has to come first, since MonthDays indexes its table with month - 1.
  FUZZ_CHECK(f.day >= 1 && f.day <= MonthDays(f.year, f.month));
}

// A zero `sep` means the parts touch: they start at 0, 2 and 4 instead of 0, 3 and 6.
void ParseTime(const std::string& s, std::size_t at, char sep, Fields& f) {
  const std::size_t w = sep ? 1 : 0;
  f.hour = Number(s, at, 2);
  if (sep) FUZZ_CHECK(s[at + 2] == sep);
  f.minute = Number(s, at + 2 + w, 2);
  if (sep) FUZZ_CHECK(s[at + 4 + w] == sep);
  f.second = Number(s, at + 4 + 2 * w, 2);
  FUZZ_CHECK(f.hour < 24 && f.minute < 60 && f.second < 60);
}

void CheckValue(double x, char sep) {
  std::string date, time, both;
  AppendDateTime(date, x, DatePattern::Date, sep);
  AppendDateTime(time, x, DatePattern::Time, sep);
  AppendDateTime(both, x, DatePattern::DateTime, sep);

  const bool inRange = std::isfinite(x) && x >= -693593.5 && x <= 2958465.5;
  // The two ranges leave a gap on purpose: -693594 lies in neither, so either outcome passes
  // there. NaN and infinities must give empty text.
  const bool outOfRange = !std::isfinite(x) || x < -693595 || x > 2958467;
  if (inRange) FUZZ_CHECK(!both.empty());
  if (outOfRange) FUZZ_CHECK(both.empty());
  FUZZ_CHECK(date.empty() == both.empty() && time.empty() == both.empty());
  if (both.empty()) return;

  const std::size_t timeLen = sep ? 8 : 6;
  FUZZ_CHECK(date.size() == 10 && time.size() == timeLen && both.size() == 11 + timeLen);
  FUZZ_CHECK(both == date + " " + time);
  Fields f;
  ParseDate(date, 0, f);
  ParseTime(time, 0, sep, f);
  // Back to a date-time value: within a second (cut) and half a millisecond
  // (rounded) of the magnitude; a negative value keeps its time positive.
  const double back = DateTimeValue(f.year, f.month, f.day, f.hour, f.minute, f.second);
  // Magnitudes are compared because -0.25 and 0.25 both read as 06:00 on day zero, and the text
  // cannot tell them apart.
  const double diff = std::fabs(x) - std::fabs(back);
  // In days, with 86400000 ms to a day: rounding up may put the text 0.5 ms ahead, cutting may
  // leave it almost a second behind, and 1e-9 absorbs floating-point error.
  FUZZ_CHECK(diff > -0.6 / 86400000 - 1e-9 && diff < 1000.6 / 86400000 + 1e-9);
}

void CheckDate(int year, int month, int day) {
  const double v = DateValue(year, month, day);
  std::string s;
  AppendDateTime(s, v, DatePattern::Date, ':');
  Fields f;
  ParseDate(s, 0, f);
  FUZZ_CHECK(f.year == year && f.month == month && f.day == day);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  static const char seps[] = {':', '.', '\0', '-', ' '};
  const char sep = size > 8 ? seps[data[8] % sizeof seps] : ':';
  // Each round takes eight bytes and skips a ninth, the first of which chose the separator; at
  // most 16 rounds run.
  for (std::size_t off = 0; off + 8 <= size && off < 16 * 9; off += 9) {
    double x;
    std::memcpy(&x, data + off, 8);
    CheckValue(x, sep);
    // Also as a date from the same bytes.
    std::uint32_t bits;
    std::memcpy(&bits, data + off, 4);
    const int year = static_cast<int>(bits % 9999) + 1;
    const int month = static_cast<int>((bits / 9999) % 12) + 1;
    // Taking the day modulo the month's length keeps every date valid: bits 20000 gives year 3,
    // month 3, day 1.
    const int day = static_cast<int>((bits / 9999 / 12) % MonthDays(year, month)) + 1;
    CheckDate(year, month, day);
  }
  return 0;
}
