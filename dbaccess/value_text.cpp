#include "dbaccess/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace dbaccess::text {

namespace {

void AppendSeparator(std::string& out, char separator) {
  if (separator != '\0') out.push_back(separator);
}

std::uint64_t Magnitude(std::int64_t value) {
  // Unsigned negation keeps the most negative value in range.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Significant decimal digits of a positive finite double as to_chars gives
// them: value = 0.d1 d2 ... dn x 10^exponent, digits rounded ties-to-even.
// 767 digits are enough for the exact expansion of every double.
constexpr int kMaxDigits = 768;

struct Digits {
  char d[kMaxDigits];
  int count = 0;
  int exponent = 0;
};

void ScientificDigits(double magnitude, int significant, Digits& out) {
  // "d.ddd...e+XXX": the digits, a point, 'e', sign, up to 3 exponent digits.
  char buf[kMaxDigits + 16];
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific,
                         significant - 1);
  const char* p = buf;
  int n = 0;
  for (; p != r.ptr && *p != 'e'; ++p)
    if (*p != '.') out.d[n++] = *p;
  out.count = n;
  int exp10 = 0;
  bool negative = false;
  if (p != r.ptr) {
    ++p;  // 'e'
    if (p != r.ptr && (*p == '-' || *p == '+')) negative = *p++ == '-';
    for (; p != r.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
  }
  out.exponent = (negative ? -exp10 : exp10) + 1;
}

// Rounds `digits` (value 0.d1... x 10^exponent) up at `keep` digits: adds one
// to the last kept digit; a carry out of d1 gives "1" and raises the exponent.
void IncrementAt(Digits& digits, int keep) {
  int i = keep - 1;
  while (i >= 0 && digits.d[i] == '9') digits.d[i--] = '0';
  if (i >= 0) {
    ++digits.d[i];
  } else {
    digits.d[0] = '1';
    for (int j = 1; j < keep; ++j) digits.d[j] = '0';
    ++digits.exponent;
  }
  digits.count = keep;
}

void DropTrailingZeros(Digits& digits) {
  while (digits.count > 1 && digits.d[digits.count - 1] == '0') --digits.count;
}

bool AllZero(const char* begin, const char* end) {
  for (; begin != end; ++begin)
    if (*begin != '0') return false;
  return true;
}

// The decimal digits+exponent as a double; the nearest finite double when
// the decimal lies beyond the range.
double ToDouble(const Digits& digits, bool negative) {
  char buf[48];
  char* p = buf;
  *p++ = '0';
  *p++ = '.';
  std::memcpy(p, digits.d, static_cast<std::size_t>(digits.count));
  p += digits.count;
  *p++ = 'e';
  p = std::to_chars(p, buf + sizeof buf, digits.exponent).ptr;
  double value = 0.0;
  auto r = std::from_chars(buf, p, value, std::chars_format::scientific);
  if (r.ec == std::errc::result_out_of_range)
    value = digits.exponent > 0 ? std::numeric_limits<double>::max() : 0.0;
  return negative ? -value : value;
}

}  // namespace

void AppendInteger(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendFixed(std::string& out, std::int64_t tenThousandths, char decimalSeparator) {
  if (tenThousandths < 0) out.push_back('-');
  const std::uint64_t magnitude = Magnitude(tenThousandths);
  AppendUnsigned(out, magnitude / 10000);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction == 0) return;
  char digits[4];
  for (int i = 3; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  int n = 4;
  while (digits[n - 1] == '0') --n;
  AppendSeparator(out, decimalSeparator);
  out.append(digits, static_cast<std::size_t>(n));
}

void AppendFloat(std::string& out, double value, char decimalSeparator) {
  if (value == 0.0) {
    out.push_back('0');
    return;
  }
  if (std::isnan(value)) {
    out.append("NAN");
    return;
  }
  const bool negative = std::signbit(value);
  if (negative) out.push_back('-');
  if (std::isinf(value)) {
    out.append("INF");
    return;
  }

  // 18 significant digits, ties to even (exact), then 15 with a 16th digit
  // of 5 or more rounding up.
  Digits digits;
  ScientificDigits(std::fabs(value), 18, digits);
  if (digits.d[15] >= '5')
    IncrementAt(digits, 15);
  else
    digits.count = 15;
  DropTrailingZeros(digits);

  const int n = digits.count;
  const int e = digits.exponent;
  if (e > 15 || e < -3) {
    out.push_back(digits.d[0]);
    if (n > 1) {
      AppendSeparator(out, decimalSeparator);
      out.append(digits.d + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('E');
    char buf[8];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, e - 1).ptr);
  } else if (e <= 0) {
    out.push_back('0');
    AppendSeparator(out, decimalSeparator);
    out.append(static_cast<std::size_t>(-e), '0');
    out.append(digits.d, static_cast<std::size_t>(n));
  } else if (n <= e) {
    out.append(digits.d, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(e - n), '0');
  } else {
    out.append(digits.d, static_cast<std::size_t>(e));
    AppendSeparator(out, decimalSeparator);
    out.append(digits.d + e, static_cast<std::size_t>(n - e));
  }
}

double RoundScaled(double value, int scale) {
  if (value == 0.0 || !std::isfinite(value)) return value;
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);

  // First 40 significant digits. The rounding position keeps at most 15 of
  // them, so the rest decides the rounding unless it reads exactly as a
  // half (5 then zeros), which only the exact expansion can settle.
  constexpr int kFast = 40;
  Digits digits;
  ScientificDigits(magnitude, kFast, digits);

  // Rounding position: the last kept digit has weight 10^position; the
  // coarser of -scale decimals and 15 significant digits wins.
  auto keepFor = [scale](int exponent) {
    const long position = std::max<long>(scale, static_cast<long>(exponent) - 15);
    return static_cast<long>(exponent) - position;
  };
  long keep = keepFor(digits.exponent);
  if (keep < 0) return 0.0;  // below a tenth of the unit: rounds to zero

  const char* tail = digits.d + keep;
  const char* end = digits.d + digits.count;
  bool up;
  if (*tail != '5') {
    up = *tail > '5';
  } else if (!AllZero(tail + 1, end)) {
    up = true;
  } else {
    // Reads as a half: the exact digits decide (a tie goes away from zero).
    Digits exact;
    ScientificDigits(magnitude, kMaxDigits - 1, exact);
    keep = keepFor(exact.exponent);
    if (keep < 0) return 0.0;
    up = exact.d[keep] >= '5';
    digits.exponent = exact.exponent;
    std::memcpy(digits.d, exact.d, static_cast<std::size_t>(keep));
  }

  if (keep == 0) {
    // The value is below one unit of the position: it becomes 0 or 1 unit.
    if (!up) return 0.0;
    digits.d[0] = '1';
    digits.count = 1;
    ++digits.exponent;
    return ToDouble(digits, negative);
  }
  if (up)
    IncrementAt(digits, static_cast<int>(keep));
  else
    digits.count = static_cast<int>(keep);
  return ToDouble(digits, negative);
}

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// 1 January 0001 and 31 December 9999 as day counts.
constexpr std::int64_t kFirstDay = -693593;
constexpr std::int64_t kLastDay = 2958465;
// 30 December 1899 counted from 1 March of year 0.
constexpr std::int64_t kEpochFromMarch0 = 693899;

// Days from 1 March of year 0 of the proleptic Gregorian calendar.
std::int64_t DaysFromMarch0(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe);
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate DateFromMarch0(std::int64_t days) {
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

void Append2(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// x rounded to the nearest integer, ties to even, whatever the rounding mode.
double RoundHalfEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;  // exact
  if (diff > 0.5) return lower + 1.0;
  if (diff < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace

double DateValue(int year, int month, int day) {
  return static_cast<double>(
      DaysFromMarch0(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      kEpochFromMarch0);
}

double TimeValue(int hours, int minutes, int seconds) {
  return (3600.0 * hours + 60.0 * minutes + seconds) / 86400.0;
}

double DateTimeValue(int year, int month, int day, int hours, int minutes, int seconds) {
  const double date = DateValue(year, month, day);
  const double time = TimeValue(hours, minutes, seconds);
  return date < 0 ? date - time : date + time;
}

void AppendDateTime(std::string& out, double value, DatePattern pattern, char timeSeparator) {
  if (!std::isfinite(value)) return;
  const double ms = RoundHalfEven(value * static_cast<double>(kMsPerDay));
  // Outside years 1 to 9999 nothing is written; the bound also keeps the
  // conversion to an integer defined.
  constexpr double kLimit = static_cast<double>((kLastDay + 2) * kMsPerDay);
  if (std::fabs(ms) >= kLimit) return;
  const auto whole = static_cast<std::int64_t>(std::fabs(ms));
  std::int64_t days = whole / kMsPerDay;
  const std::int64_t msOfDay = whole % kMsPerDay;
  if (ms < 0) days = -days;
  if (days < kFirstDay || days > kLastDay) return;

  if (pattern != DatePattern::Time) {
    const CivilDate date = DateFromMarch0(days + kEpochFromMarch0);
    Append2(out, date.day);
    out.push_back('.');
    Append2(out, date.month);
    out.push_back('.');
    const auto year = static_cast<unsigned>(date.year);
    Append2(out, year / 100);
    Append2(out, year % 100);
  }
  if (pattern == DatePattern::DateTime) out.push_back(' ');
  if (pattern != DatePattern::Date) {
    const auto seconds = static_cast<unsigned>(msOfDay / 1000);
    Append2(out, seconds / 3600);
    AppendSeparator(out, timeSeparator);
    Append2(out, seconds / 60 % 60);
    AppendSeparator(out, timeSeparator);
    Append2(out, seconds % 60);
  }
}

}  // namespace dbaccess::text
