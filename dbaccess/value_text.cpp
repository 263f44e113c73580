#include "dbaccess/value_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace dbaccess::text {

namespace {

char* PutSeparator(char* out, char separator) {
  if (separator != '\0') *out++ = separator;
  return out;
}

std::uint64_t Magnitude(std::int64_t value) {
  // Unsigned negation keeps the most negative value in range.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// "00" to "99", two bytes each.
constexpr std::string_view kTwoDigits =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Two decimal digits of value % 100.
char* Put2(char* out, unsigned value) {
  std::memcpy(out, kTwoDigits.data() + 2 * (value % 100), 2);
  return out + 2;
}

// The text of a Format function, appended.
template <typename Format>
void AppendFormatted(std::string& out, Format format) {
  char buf[kMaxValueText];
  out.append(buf, format(buf));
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

char* FormatInteger(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxValueText, value).ptr;
}

void AppendInteger(std::string& out, std::int64_t value) {
  AppendFormatted(out, [&](char* p) { return FormatInteger(p, value); });
}

char* FormatFixed(char* out, std::int64_t tenThousandths, char decimalSeparator) {
  if (tenThousandths < 0) *out++ = '-';
  const std::uint64_t magnitude = Magnitude(tenThousandths);
  out = std::to_chars(out, out + 24, magnitude / 10000).ptr;
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction == 0) return out;
  char digits[4];
  Put2(digits, fraction / 100);
  Put2(digits + 2, fraction);
  int n = 4;
  while (digits[n - 1] == '0') --n;
  out = PutSeparator(out, decimalSeparator);
  std::memcpy(out, digits, static_cast<std::size_t>(n));
  return out + n;
}

void AppendFixed(std::string& out, std::int64_t tenThousandths, char decimalSeparator) {
  AppendFormatted(out, [&](char* p) { return FormatFixed(p, tenThousandths, decimalSeparator); });
}

namespace {

// --- Exact 18-digit rounding with integer arithmetic ------------------------
// |x| = m x 2^e is scaled by 10^k so that 10^17 <= |x| x 10^k < 10^19 and
// rounded to an integer, ties to even, exactly. Covers the doubles from
// about 1e-21 to 1e37; the rest goes the long way (ScientificDigits).

constexpr std::uint64_t kPow10[20] = {1u,
                                      10u,
                                      100u,
                                      1000u,
                                      10000u,
                                      100000u,
                                      1000000u,
                                      10000000u,
                                      100000000u,
                                      1000000000u,
                                      10000000000u,
                                      100000000000u,
                                      1000000000000u,
                                      10000000000000u,
                                      100000000000000u,
                                      1000000000000000u,
                                      10000000000000000u,
                                      100000000000000000u,
                                      1000000000000000000u,
                                      10000000000000000000u};

// a x b as two 64-bit halves, in portable arithmetic (32-bit targets too).
void Mul64(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
  const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// (hi:lo) / d with hi < d, so that the quotient fits in 64 bits; the
// remainder goes to `rem`. Two steps of base-2^32 long division.
std::uint64_t Div128(std::uint64_t hi, std::uint64_t lo, std::uint64_t d, std::uint64_t& rem) {
  constexpr std::uint64_t b = std::uint64_t{1} << 32;
  const int s = std::countl_zero(d);
  d <<= s;
  const std::uint64_t dn1 = d >> 32, dn0 = d & 0xFFFFFFFFu;
  const std::uint64_t un32 = s == 0 ? hi : (hi << s) | (lo >> (64 - s));
  const std::uint64_t un10 = lo << s;
  const std::uint64_t un1 = un10 >> 32, un0 = un10 & 0xFFFFFFFFu;
  std::uint64_t q1 = un32 / dn1, rhat = un32 - q1 * dn1;
  while (q1 >= b || q1 * dn0 > b * rhat + un1) {
    --q1;
    rhat += dn1;
    if (rhat >= b) break;
  }
  const std::uint64_t un21 = un32 * b + un1 - q1 * d;
  std::uint64_t q0 = un21 / dn1;
  rhat = un21 - q0 * dn1;
  while (q0 >= b || q0 * dn0 > b * rhat + un0) {
    --q0;
    rhat += dn1;
    if (rhat >= b) break;
  }
  rem = (un21 * b + un0 - q0 * d) >> s;
  return q1 * b + q0;
}

struct Scaled {
  std::uint64_t floor;  // floor(|x| x 10^k)
  bool up;              // rounding to nearest, ties to even, adds one
};

// false when m x 2^e x 10^k lies outside what this arithmetic covers.
bool ScaleExactly(std::uint64_t m, int e, int k, Scaled& out) {
  if (k >= 0) {
    if (k > 38) return false;
    std::uint64_t w[3] = {0, 0, 0};  // m x 10^k, least significant first
    if (k <= 19) {
      Mul64(m, kPow10[k], w[1], w[0]);
    } else {
      std::uint64_t hi, lo, a1, b1, b0;
      Mul64(m, kPow10[19], hi, lo);
      Mul64(lo, kPow10[k - 19], a1, w[0]);
      Mul64(hi, kPow10[k - 19], b1, b0);
      w[1] = a1 + b0;
      w[2] = b1 + (w[1] < a1 ? 1 : 0);
    }
    if (e >= 0) {
      if (w[1] != 0 || w[2] != 0 || e >= 64 || (e > 0 && (w[0] >> (64 - e)) != 0)) return false;
      out = {w[0] << e, false};
      return true;
    }
    const int s = -e;
    if (s >= 192 - 64) return false;
    const int i = s / 64, b = s % 64;
    const std::uint64_t q = b == 0 ? w[i] : (w[i] >> b) | (w[i + 1] << (64 - b));
    // Nothing may stand above the 64 bits taken.
    const std::uint64_t above = b == 0 ? (i + 1 < 3 ? w[i + 1] : 0) : (w[i + 1] >> b);
    if (above != 0 || (i + 2 < 3 && w[i + 2] != 0)) return false;
    const int r = s - 1;  // the bit worth one half
    const bool half = (w[r / 64] >> (r % 64)) & 1;
    bool sticky = (w[r / 64] & ((std::uint64_t{1} << (r % 64)) - 1)) != 0;
    for (int j = 0; j < r / 64; ++j) sticky = sticky || w[j] != 0;
    out = {q, half && (sticky || (q & 1))};
    return true;
  }
  // |x| >= 1e18: an integer m x 2^e divided by 10^-k.
  const int j = -k;
  if (j > 19 || e < 0 || e > 128 - 54) return false;
  const std::uint64_t hi = e == 0 ? 0 : e < 64 ? m >> (64 - e) : m << (e - 64);
  const std::uint64_t lo = e < 64 ? m << e : 0;
  const std::uint64_t d = kPow10[j];
  if (hi >= d) return false;
  std::uint64_t rem;
  const std::uint64_t q = Div128(hi, lo, d, rem);
  out = {q, rem > d - rem || (rem == d - rem && (q & 1))};
  return true;
}

// The 15 significant digits of the two-step rule for a positive finite
// double: digits d1..d15 (trailing zeros kept) and E with x = 0.d1.. x 10^E.
// false when the value is outside the exact integer path.
bool Digits15Exactly(double magnitude, char* digits, int& exponent) {
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;  // subnormal, or not finite
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  const int e2 = biased - 1023;  // floor(log2 |x|)
  // floor(e2 x log10 2), exact over the whole exponent range.
  const int floorLog10 = static_cast<int>((static_cast<std::int64_t>(e2) * 78913) >> 18);
  int k = 17 - floorLog10;
  Scaled scaled;
  if (!ScaleExactly(m, e, k, scaled)) return false;
  if (scaled.floor >= kPow10[18]) {
    --k;  // the estimate of the decimal exponent was one too low
    if (!ScaleExactly(m, e, k, scaled)) return false;
  }
  std::uint64_t q18 = scaled.floor + (scaled.up ? 1 : 0);
  if (q18 == kPow10[18]) {
    q18 = kPow10[17];
    --k;
  }
  exponent = 18 - k;
  std::uint64_t q15 = q18 / 1000;
  if (q18 / 100 % 10 >= 5 && ++q15 == kPow10[15]) {
    q15 = kPow10[14];
    ++exponent;
  }
  for (int i = 14; i >= 1; i -= 2) {
    std::memcpy(digits + i - 1, kTwoDigits.data() + 2 * (q15 % 100), 2);
    q15 /= 100;
  }
  digits[0] = static_cast<char>('0' + q15);
  return true;
}

}  // namespace

char* FormatFloat(char* out, double value, char decimalSeparator) {
  if (value == 0.0) {
    *out++ = '0';
    return out;
  }
  if (std::isnan(value)) {
    std::memcpy(out, "NAN", 3);
    return out + 3;
  }
  if (std::signbit(value)) *out++ = '-';
  if (std::isinf(value)) {
    std::memcpy(out, "INF", 3);
    return out + 3;
  }

  // 18 significant digits, ties to even (exact), then 15 with a 16th digit
  // of 5 or more rounding up.
  Digits digits;
  const double magnitude = std::fabs(value);
  if (Digits15Exactly(magnitude, digits.d, digits.exponent)) {
    digits.count = 15;
  } else {
    ScientificDigits(magnitude, 18, digits);
    if (digits.d[15] >= '5')
      IncrementAt(digits, 15);
    else
      digits.count = 15;
  }
  DropTrailingZeros(digits);

  const int n = digits.count;
  const int e = digits.exponent;
  if (e > 15 || e < -3) {
    *out++ = digits.d[0];
    if (n > 1) {
      out = PutSeparator(out, decimalSeparator);
      std::memcpy(out, digits.d + 1, static_cast<std::size_t>(n - 1));
      out += n - 1;
    }
    *out++ = 'E';
    return std::to_chars(out, out + 8, e - 1).ptr;
  }
  if (e <= 0) {
    *out++ = '0';
    out = PutSeparator(out, decimalSeparator);
    std::memset(out, '0', static_cast<std::size_t>(-e));
    out += -e;
    std::memcpy(out, digits.d, static_cast<std::size_t>(n));
    return out + n;
  }
  if (n <= e) {
    std::memcpy(out, digits.d, static_cast<std::size_t>(n));
    out += n;
    std::memset(out, '0', static_cast<std::size_t>(e - n));
    return out + (e - n);
  }
  std::memcpy(out, digits.d, static_cast<std::size_t>(e));
  out = PutSeparator(out + e, decimalSeparator);
  std::memcpy(out, digits.d + e, static_cast<std::size_t>(n - e));
  return out + (n - e);
}

void AppendFloat(std::string& out, double value, char decimalSeparator) {
  AppendFormatted(out, [&](char* p) { return FormatFloat(p, value, decimalSeparator); });
}

double RoundScaled(double value, int scale) {
  if (scale >= 0 || value == 0.0 || !std::isfinite(value)) return value;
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

}  // namespace

double DateValue(int year, int month, int day) {
  return static_cast<double>(
      DaysFromMarch0(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      kEpochFromMarch0);
}

bool IsCivilDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  const CivilDate back = DateFromMarch0(
      DaysFromMarch0(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  return back.month == static_cast<unsigned>(month) && back.day == static_cast<unsigned>(day);
}

double TimeValue(int hours, int minutes, int seconds) {
  return (3600.0 * hours + 60.0 * minutes + seconds) / 86400.0;
}

double DateTimeValue(int year, int month, int day, int hours, int minutes, int seconds) {
  const double date = DateValue(year, month, day);
  const double time = TimeValue(hours, minutes, seconds);
  return date < 0 ? date - time : date + time;
}

char* FormatDateTime(char* out, double value, DatePattern pattern, char timeSeparator) {
  // Outside years 1 to 9999 nothing is written (NaN and infinities neither);
  // below the bound the magnitude converts to an integer exactly and its
  // fraction is exact too (it is under 2^48).
  constexpr std::int64_t kLimit = (kLastDay + 2) * kMsPerDay;
  const double scaled = value * static_cast<double>(kMsPerDay);
  const double magnitude = std::fabs(scaled);
  if (!(magnitude < static_cast<double>(kLimit))) return out;
  // Whole milliseconds, to nearest, ties to even (the same both ways of zero).
  auto whole = static_cast<std::int64_t>(magnitude);
  const double fraction = magnitude - static_cast<double>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ++whole;
  if (whole >= kLimit) return out;
  std::int64_t days = whole / kMsPerDay;
  const std::int64_t msOfDay = whole % kMsPerDay;
  if (scaled < 0) days = -days;
  if (days < kFirstDay || days > kLastDay) return out;

  CivilDateTime t;
  if (pattern != DatePattern::Time) {
    const CivilDate date = DateFromMarch0(days + kEpochFromMarch0);
    t.year = static_cast<int>(date.year);
    t.month = static_cast<int>(date.month);
    t.day = static_cast<int>(date.day);
  }
  const auto seconds = static_cast<int>(msOfDay / 1000);
  t.hours = seconds / 3600;
  t.minutes = seconds / 60 % 60;
  t.seconds = seconds % 60;
  return FormatCivil(out, t, pattern, timeSeparator);
}

char* FormatCivil(char* out, const CivilDateTime& t, DatePattern pattern, char timeSeparator) {
  if (pattern != DatePattern::Time) {
    out = Put2(out, static_cast<unsigned>(t.day));
    *out++ = '.';
    out = Put2(out, static_cast<unsigned>(t.month));
    *out++ = '.';
    const auto year = static_cast<unsigned>(t.year);
    out = Put2(out, year / 100);
    out = Put2(out, year % 100);
  }
  if (pattern == DatePattern::DateTime) *out++ = ' ';
  if (pattern != DatePattern::Date) {
    out = Put2(out, static_cast<unsigned>(t.hours));
    out = PutSeparator(out, timeSeparator);
    out = Put2(out, static_cast<unsigned>(t.minutes));
    out = PutSeparator(out, timeSeparator);
    out = Put2(out, static_cast<unsigned>(t.seconds));
  }
  return out;
}

void AppendDateTime(std::string& out, double value, DatePattern pattern, char timeSeparator) {
  AppendFormatted(out, [&](char* p) { return FormatDateTime(p, value, pattern, timeSeparator); });
}

namespace {

bool Negative(Int128 value) { return (value.high >> 63) != 0; }

// |value| as an unsigned 128-bit number; the most negative value stays in range.
Int128 Magnitude(Int128 value) {
  if (!Negative(value)) return value;
  const std::uint64_t low = 0 - value.low;
  return {~value.high + (low == 0 ? 1u : 0u), low};
}

}  // namespace

char* FormatInt128(char* out, Int128 value, int scale, char decimalSeparator) {
  // The 39 decimal digits 2^128 needs at most, as three base-10^19 chunks.
  Int128 m = Magnitude(value);
  std::uint64_t chunks[3];
  for (std::uint64_t& chunk : chunks) {
    const std::uint64_t d = kPow10[19];
    const std::uint64_t high = m.high / d;
    m.low = Div128(m.high % d, m.low, d, chunk);
    m.high = high;
  }
  char digits[57];
  for (int c = 0; c < 3; ++c) {
    std::uint64_t chunk = chunks[2 - c];
    for (int i = 18; i >= 0; --i) {
      digits[19 * c + i] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  const int places = scale < 0 ? (scale < -38 ? 38 : -scale) : 0;
  int first = 0;
  while (first < 56 - places && digits[first] == '0') ++first;
  int last = 57;
  while (last > 57 - places && digits[last - 1] == '0') --last;
  if (first == 56 - places && digits[first] == '0' && last == 57 - places) {
    *out++ = '0';
    return out;
  }
  if (Negative(value)) *out++ = '-';
  std::memcpy(out, digits + first, static_cast<std::size_t>(57 - places - first));
  out += 57 - places - first;
  if (last > 57 - places) {
    out = PutSeparator(out, decimalSeparator);
    std::memcpy(out, digits + 57 - places, static_cast<std::size_t>(last - (57 - places)));
    out += last - (57 - places);
  }
  return out;
}

double Int128ToDouble(Int128 value) {
  const Int128 m = Magnitude(value);
  double magnitude;
  if (m.high == 0) {
    magnitude = static_cast<double>(m.low);
  } else {
    // The top 64 bits, with every bit below them folded into the lowest
    // one: that bit lies under the 53 kept, so rounding stays exact.
    const int shift = 64 - std::countl_zero(m.high);
    const std::uint64_t top = shift == 64 ? m.high : (m.high << (64 - shift)) | (m.low >> shift);
    const std::uint64_t rest = shift == 64 ? m.low : m.low & ((std::uint64_t{1} << shift) - 1);
    magnitude = std::ldexp(static_cast<double>(top | (rest != 0 ? 1u : 0u)), shift);
  }
  return Negative(value) ? -magnitude : magnitude;
}

char* WidenSeparator(char* begin, char* end, char separator, std::string_view text) {
  char copy[kMaxValueText];
  const std::size_t n = static_cast<std::size_t>(end - begin);
  std::memcpy(copy, begin, n);
  char* out = begin;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t room = static_cast<std::size_t>(begin + kMaxValueText - out);
    if (copy[i] != separator) {
      if (room > 0) *out++ = copy[i];
      continue;
    }
    const std::size_t size = std::min(text.size(), room);
    std::memcpy(out, text.data(), size);
    out += size;
  }
  return out;
}

}  // namespace dbaccess::text
