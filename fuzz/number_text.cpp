// Integer, fixed-point, 128-bit and floating-point text, and the rounding of
// scaled values, over arbitrary bit patterns.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "dbaccess/value_text.h"
#include "fuzz/check.h"

namespace {

using namespace dbaccess::text;

// For "-12,5" this holds negative true, digits "125" and exponent 2, since 12.5 is 0.125 x 10^2.
// With one form for plain and scientific texts, the checks below need not care which was written.
struct Parsed {
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros
  int exponent = 0;    // value = 0.digits x 10^exponent
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a floating-point text written with separator `sep` (not code 0).
Parsed ParseFloat(const std::string& s, char sep) {
  Parsed p;
  std::size_t i = 0;
  // Reading s[0] is defined even for an empty string; the check on intPart then rejects it.
  if (s[i] == '-') {
    p.negative = true;
    ++i;
  }
  std::string intPart, fracPart;
  while (i < s.size() && IsDigit(s[i])) intPart += s[i++];
  if (i < s.size() && s[i] == sep) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) fracPart += s[i++];
    // A separator needs at least one digit after it, and the last digit may not be a zero: "1,"
    // and "1,50" both fail.
    FUZZ_CHECK(!fracPart.empty() && fracPart.back() != '0');
  }
  FUZZ_CHECK(intPart.size() >= 1);
  int exp10 = 0;
  const bool scientific = i < s.size() && s[i] == 'E';
  if (scientific) {
    ++i;
    FUZZ_CHECK(i < s.size());
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), exp10);
    FUZZ_CHECK(r.ec == std::errc() && r.ptr == s.data() + s.size());
    // A plus sign or a padded exponent such as "E05" fails. from_chars would read "05" as 5, so
    // the spelling is tested apart from the value.
    FUZZ_CHECK(s[i] != '+' && !(s[i] == '0' && s.size() > i + 1));
    // Scientific text has exactly one digit before the separator, and it is not zero.
    FUZZ_CHECK(intPart.size() == 1 && intPart != "0");
    i = s.size();
  }
  FUZZ_CHECK(i == s.size());
  FUZZ_CHECK(intPart == "0" || intPart[0] != '0');
  std::string all = intPart + fracPart;
  const std::size_t lead = all.find_first_not_of('0');
  // A text of zeros alone has no leading significant digit to find, so the caller handles zero
  // before it comes here.
  FUZZ_CHECK(lead != std::string::npos);
  // "0,00125" gives all = "000125", lead = 3 and exponent 1 - 3 = -2, that is 0.125 x 10^-2. The
  // count must use intPart's size before the zeros are erased.
  p.exponent = static_cast<int>(intPart.size()) - static_cast<int>(lead) + exp10;
  all.erase(0, lead);
  while (all.size() > 1 && all.back() == '0') all.pop_back();
  p.digits = all;
  FUZZ_CHECK(p.digits.size() <= 15);
  // The form must follow from the size: 0,000125 has exponent -3 and is written plainly, while
  // 1,25E-5 has exponent -4 and needs the E form.
  if (scientific)
    FUZZ_CHECK(p.exponent > 15 || p.exponent < -3);
  else
    FUZZ_CHECK(p.exponent <= 15 && p.exponent >= -3);
  return p;
}

// Rebuilds the number as text, such as "0.125e2" for 12.5, and lets from_chars round it to the
// nearest double. When outOfRange is set the result means nothing, so test the flag first.
double ToDouble(const Parsed& p, bool& outOfRange) {
  const std::string text = "0." + p.digits + "e" + std::to_string(p.exponent);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  outOfRange = r.ec == std::errc::result_out_of_range;
  return p.negative ? -v : v;
}

void CheckFloat(double x) {
  std::string comma, point, none;
  AppendFloat(comma, x, ',');
  AppendFloat(point, x, '.');
  // Code 0 means no separator at all. Such a text can't be parsed back, so it is only compared
  // with the comma text less its comma.
  AppendFloat(none, x, '\0');
  FUZZ_CHECK(!comma.empty());
  std::string expect = comma;
  for (char& c : expect)
    if (c == ',') c = '.';
  FUZZ_CHECK(point == expect);
  expect.clear();
  for (char c : comma)
    if (c != ',') expect += c;
  FUZZ_CHECK(none == expect);

  if (std::isnan(x)) {
    FUZZ_CHECK(comma == "NAN");
    return;
  }
  if (std::isinf(x)) {
    FUZZ_CHECK(comma == (x < 0 ? "-INF" : "INF"));
    return;
  }
  // Negative zero also equals 0, so it has to print as "0" without a sign.
  if (x == 0) {
    FUZZ_CHECK(comma == "0");
    return;
  }
  const Parsed p = ParseFloat(comma, ',');
  FUZZ_CHECK(p.negative == (x < 0));
  bool outOfRange = false;
  const double y = ToDouble(p, outOfRange);
  if (outOfRange) {
    // The largest double, about 1.7976931348623157e308, becomes 1.79769313486232e308 at 15 digits,
    // which no finite double can hold.
    FUZZ_CHECK(std::fabs(x) > 1.7e308);  // only the top of the range rounds beyond it
    return;
  }
  // Within half a unit of the 15th digit (and a little for the 18-digit
  // step and the denormals' coarse spacing).
  const double err = std::fabs(y - x);
  // Half a unit of the 15th digit is relatively largest just above a power of ten: 0.5e-14 of the
  // value, or 5e-15. The rest of 5.2e-15 is slack.
  FUZZ_CHECK(err <= 5.2e-15 * std::fabs(x) + 2 * std::numeric_limits<double>::denorm_min());
  // The text of the nearest double to a 15-digit text is that text again.
  if (std::fabs(x) >= std::numeric_limits<double>::min()) {
    // Denormals are left out because they carry too few bits to keep 15 digits through a round
    // trip.
    std::string again;
    AppendFloat(again, y, ',');
    FUZZ_CHECK(again == comma);
  }
}

// The scale is a power of ten, so -2 keeps two decimals. The special values return early because
// log10 below needs a finite, nonzero argument.
void CheckRoundScaled(double x, int scale) {
  const double r = RoundScaled(x, scale);
  if (scale >= 0) {
    // No decimals to round to: the very same bits come back.
    FUZZ_CHECK(std::memcmp(&r, &x, sizeof r) == 0);
    return;
  }
  if (std::isnan(x)) {
    FUZZ_CHECK(std::isnan(r));
    return;
  }
  if (std::isinf(x) || x == 0) {
    FUZZ_CHECK(r == x);
    return;
  }
  FUZZ_CHECK(std::isfinite(r));
  // A small value may round to zero, but no value may change sign.
  FUZZ_CHECK(r == 0 || std::signbit(r) == std::signbit(x));
  if (std::fabs(x) > 1e307 || std::fabs(x) < 1e-290) return;  // clamped or coarse ranges
  // The unit of the last digit kept: 10^scale or that of the 15th digit.
  const int e = static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
  // For x = 1234.567 and scale -2, e is 4 and the unit is 10^max(-2, -11) = 0.01. For
  // 123456789012345.678, e is 15 and the unit is 10^0 = 1, as the 15 digits run out before the
  // decimals.
  const double unit = std::pow(10.0, std::max(scale, e - 15));
  FUZZ_CHECK(std::fabs(r - x) <= 0.5 * unit * (1 + 1e-9) + 4e-16 * std::fabs(x));
  // Rounding a value that is already rounded must change nothing.
  FUZZ_CHECK(RoundScaled(r, scale) == r);
  if (r != 0) {
    // No digit below 10^scale.
    std::string text;
    AppendFloat(text, r, ',');
    const Parsed p = ParseFloat(text, ',');
    // Exponent less digit count is the power of ten of the last digit: 12.34 gives 2 - 4 = -2,
    // which a scale of -2 allows.
    FUZZ_CHECK(p.exponent - static_cast<int>(p.digits.size()) >= scale);
  }
}

// The integer counts ten-thousandths: 12345 is written "1,2345" and 15000 is "1,5".
void CheckFixed(std::int64_t w) {
  std::string s;
  AppendFixed(s, w, ',');
  FUZZ_CHECK(!s.empty());
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (negative) ++i;
  // 128 bits leave room for the magnitude of the lowest 64-bit value, and for whatever a wrong
  // text of moderate length might hold.
  unsigned __int128 whole = 0;
  const std::size_t intStart = i;
  while (i < s.size() && IsDigit(s[i])) whole = whole * 10 + static_cast<unsigned>(s[i++] - '0');
  FUZZ_CHECK(i > intStart && (s[intStart] != '0' || i == intStart + 1));
  unsigned fraction = 0;
  if (i < s.size()) {
    FUZZ_CHECK(s[i] == ',');
    ++i;
    const std::size_t n = s.size() - i;
    FUZZ_CHECK(n >= 1 && n <= 4 && s.back() != '0');
    for (std::size_t k = 0; k < 4; ++k) {
      // Missing decimals count as zeros, so "5" after the separator becomes 5000.
      const char c = k < n ? s[i + k] : '0';
      FUZZ_CHECK(IsDigit(c));
      fraction = fraction * 10 + static_cast<unsigned>(c - '0');
    }
  }
  const unsigned __int128 magnitude = whole * 10000 + fraction;
  const __int128 value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  FUZZ_CHECK(value == w);
  // Zero must not be written as "-0", which the value comparison alone would accept.
  FUZZ_CHECK(!(negative && w == 0));
}

void CheckInteger(std::int64_t v) {
  std::string s;
  AppendInteger(s, v);
  std::int64_t back = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), back);
  // The pointer check rejects anything left after the number.
  FUZZ_CHECK(r.ec == std::errc() && r.ptr == s.data() + s.size() && back == v);
}

// The 128-bit text against the compiler's own 128-bit arithmetic.
void CheckInt128(std::uint64_t high, std::uint64_t low, int scale) {
  const auto u = (static_cast<unsigned __int128>(high) << 64) | low;
  const auto v = static_cast<__int128>(u);
  // Negating in unsigned arithmetic gives 2^127 for the lowest value, where a signed negation
  // would overflow.
  unsigned __int128 m = v < 0 ? 0 - u : u;
  std::string digits;
  // The loop runs at least once, so zero gives "0" and not an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  const std::size_t places = static_cast<std::size_t>(-scale);
  // Pads so that one digit stays before the separator: 5 with two places becomes "005", which
  // splits into "0" and "05" and gives "0,05".
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string expected = digits.substr(0, digits.size() - places);
  if (!fraction.empty()) expected += "," + fraction;
  if (v < 0) expected.insert(0, "-");
  char buf[kMaxValueText];
  FUZZ_CHECK(std::string(buf, FormatInt128(buf, {high, low}, scale, ',')) == expected);
  // Exact equality: the conversion must round just as the compiler's cast does.
  FUZZ_CHECK(Int128ToDouble({high, low}) == static_cast<double>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  double x;
  std::int64_t w;
  std::memcpy(&x, data, 8);
  // The same eight bytes serve as a double and as an integer.
  std::memcpy(&w, data, 8);
  const int scale = size > 8 ? static_cast<int>(data[8] % 26) - 21 : -2;  // -21 to 4
  CheckFloat(x);
  CheckRoundScaled(x, scale);
  CheckFixed(w);
  CheckInteger(w);
  if (size >= 16) {
    std::uint64_t high, low;
    std::memcpy(&high, data, 8);
    std::memcpy(&low, data + 8, 8);
    CheckInt128(high, low, -static_cast<int>(data[8] % 39));  // scale 0 to -38
    // The shift copies the sign of low into all of high, so this value fits 64 bits. Arbitrary
    // high bytes would seldom give one that small.
    CheckInt128(static_cast<std::uint64_t>(static_cast<std::int64_t>(low) >> 63), low, -(data[8] % 5));
  }
  // Further bytes give more values of each kind (a few: short inputs run faster).
  for (std::size_t off = 9; off + 8 <= size && off < 9 + 16 * 8; off += 8) {
    // The offset is not a multiple of eight, so the bytes are copied, not read through a cast
    // pointer. At most 16 values are taken, and they share the scale chosen above.
    std::memcpy(&x, data + off, 8);
    std::memcpy(&w, data + off, 8);
    CheckFloat(x);
    CheckRoundScaled(x, scale);
    CheckFixed(w);
  }
  return 0;
}
