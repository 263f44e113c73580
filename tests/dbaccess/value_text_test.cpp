/*
 * Checks the routines that turn integers, fixed-point numbers, doubles and date-times into text,
 * along with the rounding and calendar arithmetic behind them. Small wrappers give each append
 * routine an empty string, so table tests can compare whole results. For doubles the tables are
 * backed by a reference that expands the binary value into its exact decimal digits, rounds those
 * digits as text and compares them with what the routine wrote or returned. The date tests instead
 * walk a calendar day by day and compare both directions of the conversion. Generated inputs come
 * from engines with fixed seeds, and the bulk loops stop after a limited number of failures.
 */
#include "dbaccess/value_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace dbaccess::text {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Integer(std::int64_t v) {
  std::string s;
  AppendInteger(s, v);
  return s;
}
std::string Fixed(std::int64_t w, char sep) {
  std::string s;
  AppendFixed(s, w, sep);
  return s;
}
std::string Float(double x, char sep) {
  std::string s;
  AppendFloat(s, x, sep);
  return s;
}
// The separator matters only to patterns that contain a time; the dots of the date part stay the
// same whatever is passed here.
std::string DateText(double x, DatePattern p, char sep = ':') {
  std::string s;
  AppendDateTime(s, x, p, sep);
  return s;
}

// ---------------------------------------------------------------------------
// Integers

TEST(IntegerText, Table) {
  // The rows sit at the ends of the 16, 32 and 64-bit ranges. The smallest 64-bit value has no
  // positive counterpart in its own type, so a routine that merely negates its argument fails on
  // that row.
  struct Case {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {-32768, "-32768"},
      {32767, "32767"},
      {-2147483648LL, "-2147483648"},
      {2147483647, "2147483647"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {1000000, "1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Integer(c.value), c.text) << c.value;
}

// The routine must add to the string and leave earlier content alone; the wrappers start from an
// empty string and can't show this.
TEST(IntegerText, AppendsToWhatIsThere) {
  std::string s = "x=";
  AppendInteger(s, -5);
  EXPECT_EQ(s, "x=-5");
}

// ---------------------------------------------------------------------------
// Fixed point (held as ten-thousandths)

TEST(FixedText, Table) {
  // The value is w / 10000 with trailing zeros of the fraction dropped, and the separator goes too
  // when no fraction is left: 125000 is 12.5000 and gives "12,5", while 1000000 gives "100". With
  // a separator of code 0 the digits simply close up, so -500 becomes "-005".
  struct Case {
    std::int64_t w;
    const char* comma;  // separator ","
    const char* point;  // separator "."
    const char* none;   // separator of code 0
  } cases[] = {
      {0, "0", "0", "0"},
      {125000, "12,5", "12.5", "125"},
      {1000000, "100", "100", "100"},
      {-500, "-0,05", "-0.05", "-005"},
      {1, "0,0001", "0.0001", "00001"},
      {-1, "-0,0001", "-0.0001", "-00001"},
      {10000, "1", "1", "1"},
      {-10000, "-1", "-1", "-1"},
      {12345678, "1234,5678", "1234.5678", "12345678"},
      {10010, "1,001", "1.001", "1001"},
      {9223372036854775807LL, "922337203685477,5807", "922337203685477.5807",
       "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-922337203685477,5808",
       "-922337203685477.5808", "-9223372036854775808"},
      {-9223372036854770000LL, "-922337203685477", "-922337203685477", "-922337203685477"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fixed(c.w, ','), c.comma) << c.w;
    EXPECT_EQ(Fixed(c.w, '.'), c.point) << c.w;
    EXPECT_EQ(Fixed(c.w, '\0'), c.none) << c.w;
  }
}

// ---------------------------------------------------------------------------
// Floating point: fixed cases

TEST(FloatText, Table) {
  // At most 15 significant digits are written. Values from 0.0001 up to but not including 1E15 use
  // the plain form, others the E form. The form is chosen after rounding: 999999999999999.9 is
  // below 1E15, but rounds up to it and so is written "1E15". Negative zero loses its sign, and so
  // does a negative NaN.
  struct Case {
    double x;
    const char* comma;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0,1"},
      {1.0 / 3.0, "0,333333333333333"},
      {2.0 / 3.0, "0,666666666666667"},
      {1e20, "1E20"},
      {1.5e-7, "1,5E-7"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {1234567890123456.0, "1,23456789012346E15"},
      {0.0001, "0,0001"},
      {0.00001, "1E-5"},
      {-2.5, "-2,5"},
      {static_cast<double>(0.1f), "0,100000001490116"},
      {static_cast<double>(3.14f), "3,14000010490417"},
      {100.0, "100"},
      {12.5, "12,5"},
      {-0.05, "-0,05"},
      {0.001234, "0,001234"},
      {123456789012345.0, "123456789012345"},
      {100000000000000.0, "100000000000000"},
      {0.00012345, "0,00012345"},
      {9.99999999999999e-5, "9,99999999999999E-5"},
      {0.999999999999999, "0,999999999999999"},
      // A 16th digit of 9 carries through every digit.
      {0.9999999999999999, "1"},
      {9999999999999999.0, "1E16"},
      {999999999999999.9, "1E15"},
      {-1e-300, "-1E-300"},
      {1.7976931348623157e308, "1,79769313486232E308"},
      {-1.7976931348623157e308, "-1,79769313486232E308"},
      {2.2250738585072014e-308, "2,2250738585072E-308"},  // smallest normal
      {4.9406564584124654e-324, "4,94065645841247E-324"}, // smallest denormal
      {2.225073858507201e-308, "2,2250738585072E-308"},   // largest denormal
      {-9223372036854775808.0, "-9,22337203685478E18"},
      {123456.789, "123456,789"},
      {1e100, "1E100"},
      {kInf, "INF"},
      {-kInf, "-INF"},
      {kNaN, "NAN"},
      {-kNaN, "NAN"},
      // Two steps: 193.67887619707749990993... is 193.678876197077500 at 18
      // digits, and that has a 16th digit of 5; a single rounding to 15
      // digits would give ...077.
      {193.6788761970775, "193,678876197078"},
      {935509467.3707335, "935509467,370734"},
      // Exactly 0.1907367706298828125: a tie at 18 digits, to even.
      {100001.0 / 524288.0, "0,190736770629883"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Float(c.x, ','), c.comma) << c.x;
    // The expected text for "." is derived from the "," column, which works because a comma
    // appears in these texts only as the decimal separator.
    std::string point = c.comma;
    for (char& ch : point)
      if (ch == ',') ch = '.';
    EXPECT_EQ(Float(c.x, '.'), point) << c.x;
  }
}

// A separator of code 0 must leave no NUL character in the text. The digits on both sides join, so
// 0.0001 gives "0" followed by "0001".
TEST(FloatText, SeparatorOfCodeZeroWritesNothing) {
  EXPECT_EQ(Float(12.5, '\0'), "125");
  EXPECT_EQ(Float(0.0001, '\0'), "00001");
  EXPECT_EQ(Float(1.5e-7, '\0'), "15E-7");
  EXPECT_EQ(Float(1e20, '\0'), "1E20");
}

// ---------------------------------------------------------------------------
// Floating point: cross-check against the exact decimal expansion of the
// binary value, worked out with long arithmetic.

// Non-negative integer in base 10^9, least significant limb first.
struct BigDecimal {
  std::vector<std::uint32_t> limbs{0};

  // Multiplies in place, from the lowest limb up. A limb is below 10^9 and f below 2^32, so the
  // product plus the carry fits in 64 bits.
  void MulSmall(std::uint32_t f) {
    std::uint64_t carry = 0;
    for (auto& l : limbs) {
      const std::uint64_t v = static_cast<std::uint64_t>(l) * f + carry;
      l = static_cast<std::uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    // For a large f the last carry can itself be 10^9 or more, so it is split into as many new
    // limbs as it needs.
    while (carry) {
      limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  }
  std::string Digits() const {
    std::string s = std::to_string(limbs.back());
    // Every limb below the top one stands for exactly nine digits, and to_string drops leading
    // zeros, so they are put back: limbs {5, 1} read "1000000005". The loop tests i before
    // lowering it, which keeps the unsigned index from wrapping when there is just one limb.
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
      std::string part = std::to_string(limbs[i]);
      s.append(9 - part.size(), '0');
      s += part;
    }
    return s;
  }
};

// |x| = 0.digits x 10^exponent exactly; x finite and nonzero.
struct Exact {
  std::string digits;
  int exponent;
};

// Writes x as m * 2^e with integer m, then removes the power of two without any rounding. For
// negative e it uses 2^e = 5^-e * 10^e, so multiplying by five -e times leaves just a shift of the
// decimal point. For 0.125, m is 2^52 and e is -55; the product is 125 followed by 52 zeros, 55
// digits in all, and the result is digits "125" with exponent 0. The sign bit is ignored.
Exact ExactDecimal(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e;
  // A zero exponent field marks a denormal, which has no implicit leading bit and shares the scale
  // of the smallest normals, 2^-1074. Other values get bit 52 added back.
  if (biased == 0) {
    e = -1074;
  } else {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  BigDecimal n;
  n.limbs = {static_cast<std::uint32_t>(m % 1000000000u),
             static_cast<std::uint32_t>(m / 1000000000u % 1000000000u),
             static_cast<std::uint32_t>(m / 1000000000000000000u)};
  while (n.limbs.size() > 1 && n.limbs.back() == 0) n.limbs.pop_back();
  int exp10 = 0;
  // At most one of these two loops runs, depending on the sign of e.
  for (int i = 0; i < e; ++i) n.MulSmall(2);
  for (int i = 0; i < -e; ++i) n.MulSmall(5);
  if (e < 0) exp10 = e;
  Exact r{n.Digits(), 0};
  // The exponent has to be taken before the trailing zeros are stripped, because it counts all
  // digits of the integer: 100 has three, giving "1" with exponent 3.
  r.exponent = static_cast<int>(r.digits.size()) + exp10;
  while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
  return r;
}

// Adds one at position `keep` (digits beyond it are dropped).
void RoundUp(Exact& d, std::size_t keep) {
  d.digits.resize(keep);
  // Walks left over the nines, turning them to zeros, and raises the first other digit. If all
  // kept digits were nines, a 1 goes in front, the length is cut back to keep and the exponent
  // grows: 0.9996 with keep 3 becomes "100" with exponent 1, which is 1.00.
  std::size_t i = keep;
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits.insert(d.digits.begin(), '1');
    d.digits.resize(keep);
    ++d.exponent;
  } else {
    ++d.digits[i - 1];
  }
}

void StripZeros(Exact& d) {
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
}

// The two-step rule on the exact expansion.
Exact ExpectedFloatDigits(double x) {
  Exact d = ExactDecimal(std::fabs(x));
  // First step, to 18 digits, with an exact half going to the even neighbour. A next digit of 5 is
  // a true half only if nothing but zeros follows it, hence the look at the rest. The value
  // 193.6788761970775 expands to 193678876197077499 followed by 9, so this step lifts it to
  // 193678876197077500.
  if (d.digits.size() > 18) {
    const char next = d.digits[18];
    const bool rest = d.digits.find_first_not_of('0', 19) != std::string::npos;
    const bool odd = (d.digits[17] - '0') % 2 == 1;
    if (next > '5' || (next == '5' && (rest || odd)))
      RoundUp(d, 18);
    else
      d.digits.resize(18);
  }
  // Second step, to 15 digits, with a half going up. It must work on the digits left by the first
  // step: in the example above the 16th digit is now 5 and the result ends in 078, while the
  // unrounded expansion has a 4 there and would end in 077.
  if (d.digits.size() > 15) {
    if (d.digits[15] >= '5')
      RoundUp(d, 15);
    else
      d.digits.resize(15);
  }
  StripZeros(d);
  return d;
}

// Reads a text of the floating-point rule (separator ",") back into its
// digits and exponent, checking that the layout fits the exponent.
::testing::AssertionResult ParseFloatText(const std::string& text, bool& negative, Exact& out) {
  // Accepts three layouts: the E form, a fraction that starts with "0,", and a number with a
  // nonzero integer part. The plain text "0" is rejected, as are "INF" and "NAN", so callers must
  // pass texts of finite, nonzero values.
  std::string s = text;
  negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  const auto ePos = s.find('E');
  const auto sep = s.find(',');
  if (ePos != std::string::npos) {
    std::string mant = s.substr(0, ePos);
    const int exp = std::stoi(s.substr(ePos + 1));
    // A mantissa longer than one digit must have its separator right after the first digit, which
    // is what makes erasing position 1 below correct.
    if (mant.size() > 1 && (sep != 1)) return ::testing::AssertionFailure() << "mantissa " << text;
    if (sep != std::string::npos) mant.erase(1, 1);
    // The text has one digit before the separator, while Exact has none, hence the added one:
    // "1,5E-7" is 0.15 x 10^-6.
    out = {mant, exp + 1};
    // Exponents -3 to 15 belong to the plain form. In this notation 0.0001 is 0.1 x 10^-3 and
    // 999999999999999 has exponent 15, so both ends of the range are plain.
    if (out.exponent <= 15 && out.exponent >= -3)
      return ::testing::AssertionFailure() << "scientific form for E=" << out.exponent << ": "
                                           << text;
  } else if (s.rfind("0,", 0) == 0) {
    const auto nz = s.find_first_not_of('0', 2);
    if (nz == std::string::npos) return ::testing::AssertionFailure() << "zero " << text;
    // Each zero right after the separator lowers the exponent by one: in "0,0001" the first
    // nonzero digit is at index 5, which gives digits "1" and exponent -3.
    out = {s.substr(nz), -static_cast<int>(nz - 2)};
    if (out.exponent < -3) return ::testing::AssertionFailure() << "too small " << text;
  } else {
    std::string intPart = s.substr(0, sep);
    if (intPart.empty() || intPart[0] == '0') return ::testing::AssertionFailure() << text;
    out = {intPart + (sep == std::string::npos ? "" : s.substr(sep + 1)),
           static_cast<int>(intPart.size())};
    if (out.exponent > 15) return ::testing::AssertionFailure() << "too long " << text;
    // A zero at the end of a fraction is a layout error, but zeros at the end of a whole number
    // are part of its size. They pass this check and are stripped afterwards, so that "100"
    // compares as digit "1" with exponent 3.
    if (sep != std::string::npos && out.digits.back() == '0')
      return ::testing::AssertionFailure() << "trailing zero " << text;
    StripZeros(out);
  }
  if (out.digits.size() > 15 || out.digits.find_first_not_of("0123456789") != std::string::npos ||
      (out.digits.back() == '0' && out.digits.size() > 1))
    return ::testing::AssertionFailure() << "digits " << text;
  return ::testing::AssertionSuccess();
}

// Builds the doubles shared by the float text and rounding tests. The values must be finite and
// nonzero, because neither ExactDecimal nor ParseFloatText handles others.
std::vector<double> RandomDoubles() {
  std::mt19937_64 rng(20240305);
  std::vector<double> xs;
  // Any bit pattern: denormals, huge and tiny exponents, both signs.
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Random bits can also form NaN, infinity or zero, which the exact expansion can't represent.
    if (std::isfinite(x) && x != 0.0) xs.push_back(x);
  }
  // Ordinary magnitudes.
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  std::uniform_int_distribution<int> power(-8, 20);
  for (int i = 0; i < 3000; ++i) xs.push_back(unit(rng) * std::pow(10.0, power(rng)));
  // Near the 15-digit halfway point: a 15-digit decimal with a 16th digit
  // 5, and its neighbours, where the two steps and a single rounding part.
  std::uniform_int_distribution<std::uint64_t> mant(100000000000000u, 999999999999999u);
  for (int i = 0; i < 3000; ++i) {
    // Fifteen random digits and a 5 make a 16-digit integer, and the -16 in the exponent brings it
    // back to between 0.1 and 1 times the chosen power of ten. Parsing the text gives the double
    // nearest that decimal, which a product of rounded factors might miss.
    const std::string text = std::to_string(mant(rng)) + "5e" + std::to_string(power(rng) - 16);
    double x = std::strtod(text.c_str(), nullptr);
    xs.push_back(x);
    xs.push_back(std::nextafter(x, 0.0));
    xs.push_back(std::nextafter(x, kInf));
  }
  return xs;
}

// Every double's text against the digits of its exact expansion.
void ExpectExactFloatTexts(const std::vector<double>& xs) {
  int failures = 0;
  for (double x : xs) {
    const std::string text = Float(x, ',');
    bool negative = false;
    Exact got;
    const auto parsed = ParseFloatText(text, negative, got);
    const Exact want = ExpectedFloatDigits(x);
    // Both sides have their trailing zeros stripped, so equal values have equal digit strings. The
    // sign is checked on its own because the expansion is of |x|.
    const bool ok = parsed && negative == (x < 0) && got.digits == want.digits &&
                    got.exponent == want.exponent;
    EXPECT_TRUE(ok) << std::hexfloat << x << std::defaultfloat << " gave " << text << " ("
                    << parsed.message() << "), want 0." << want.digits << "E" << want.exponent;
    // Ends the loop after 21 failures, so that one broken rule doesn't flood the log with
    // thousands of messages.
    if (!ok && ++failures > 20) break;
  }
}

TEST(FloatText, AgreesWithExactExpansionOnGeneratedDoubles) {
  ExpectExactFloatTexts(RandomDoubles());
}

// The integer path of the float text covers about 1e-21 to 1e37 and hands
// the rest on; its seams are at the decimal powers (the exponent estimate),
// at 1e18 (multiplication turns into division), at 1e-2 and 1e-21 (wider
// products), and at exact ties of the 18-digit step.
TEST(FloatText, AgreesWithExactExpansionAtTheSeamsOfTheFastPath) {
  std::vector<double> xs;
  std::mt19937_64 rng(19991231);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int p = -26; p <= 40; ++p) {
    // The power is parsed from text, so it is the double nearest to it and its two neighbours lie
    // directly on either side of the seam.
    const double power = std::strtod(("1e" + std::to_string(p)).c_str(), nullptr);
    for (double x : {power, std::nextafter(power, 0.0), std::nextafter(power, kInf)}) {
      xs.push_back(x);
      xs.push_back(-x);
    }
    for (int i = 0; i < 150; ++i) xs.push_back(unit(rng) * power);
  }
  // Values whose exact expansion has 19 significant digits ending in 5:
  // the 18-digit step meets a tie and must round it to even.
  int ties = 0;
  for (int n = 1; n <= 90; ++n) {
    // For odd m, the digits of m / 2^n are those of m * 5^n, which end in 5. When there are
    // exactly 19 of them, the last is a half with nothing behind it. With m = 1 and n = 27 they
    // are 7450580596923828125; the 18th digit is 2, already even, so the tie goes down.
    for (std::uint64_t m = 1; m < 4000; m += 2) {
      const double x = std::ldexp(static_cast<double>(m), -n);
      const Exact d = ExactDecimal(x);
      if (d.digits.size() == 19 && d.digits.back() == '5') {
        xs.push_back(x);
        ++ties;
      }
    }
  }
  // Makes sure that the search really found ties; without this the test could pass with that rule
  // never tried.
  EXPECT_GT(ties, 100);
  // Integers beyond 2^53 around 1e18 and 1e19, where the value is divided.
  for (int i = 0; i < 2000; ++i) {
    // Four bits fewer keep the values below 2^60, about 1.15E18, which reaches just past 1e18. The
    // full 64 bits go up to about 1.8E19 and so cross 1e19.
    xs.push_back(static_cast<double>(rng() >> 4));
    xs.push_back(static_cast<double>(rng()));
  }

  ExpectExactFloatTexts(xs);
}

// ---------------------------------------------------------------------------
// RoundScaled

TEST(RoundScaled, Table) {
  // Besides the scale, the result is held to 15 significant digits, and the coarser of the two
  // limits wins: 1234567890.123456 has ten integer digits, so at scale -6 only five decimals
  // remain. The half is judged on the exact binary value, which is why 12.345 goes up and 1.005
  // goes down.
  struct Case {
    double x;
    int scale;
    double want;
  } cases[] = {
      {0.125, -2, 0.13},  // exactly a half: away from zero
      {-0.125, -2, -0.13},
      // Below one unit of the position: 0 or 1 unit.
      {6e-7, -6, 1e-6},
      {-6e-7, -6, -1e-6},
      // 5e-7 is 4.99999999999999977e-7 in binary: below the half.
      {5e-7, -6, 0.0},
      {1.5e-6, -6, 2e-6},
      {4e-7, -6, 0.0},
      {0.000001, -6, 0.000001},
      {-1.5, -6, -1.5},
      {1234567890.123456, -6, 1234567890.12346},
      {1234.56789, -5, 1234.56789},
      {123456789012345.5, -4, 123456789012346.0},  // 15 digits, a half
      {-123456789012345.5, -4, -123456789012346.0},
      {999999999999999.9, -4, 1e15},
      {0.1 + 0.2, -2, 0.3},
      {0.1 + 0.2, -18, 0.3},
      {1.0000000000000002, -18, 1.0},
      {12.345, -2, 12.35},  // 12.3450000000000006394884621841
      {1.005, -2, 1.0},     // 1.00499999999999989341858963598
      {7.0, -5, 7.0},
      // A zero or positive scale, as floating literals carry (1.5e3 has 5,
      // 1.5 in dialect 1 has 3), rounds nothing.
      {1500.0, 5, 1500.0},
      {250000.0, 5, 250000.0},
      {1.5, 3, 1.5},
      {0.25, 4, 0.25},
      {1234.5, 6, 1234.5},
      {1e-5, 4, 1e-5},
      {2.5, 0, 2.5},
      {0.49999999999999994, 0, 0.49999999999999994},
      {1.7976931348623157e308, -2, 1.7976931348623157e308},
      {-1.7976931348623157e308, -2, -1.7976931348623157e308},
      {1e308, -2, 1e308},
      {4.9406564584124654e-324, -400, 4.9406564584124654e-324},
      {4.9406564584124654e-324, -6, 0.0},
      {kInf, -2, kInf},
      {-kInf, -2, -kInf},
  };
  for (const auto& c : cases) {
    const double got = RoundScaled(c.x, c.scale);
    EXPECT_EQ(got, c.want) << std::hexfloat << c.x << " scale " << c.scale << " gave " << got;
  }
  // NaN is unequal even to itself, and -0.0 compares equal to 0.0, so these results need isnan and
  // signbit instead of a table row.
  EXPECT_TRUE(std::isnan(RoundScaled(kNaN, -2)));
  EXPECT_EQ(RoundScaled(0.0, -2), 0.0);
  EXPECT_TRUE(std::signbit(RoundScaled(-0.0, -2)));
}

// Scaled integers as the fetch sees them: the integer over 10^-scale, then
// rounded, then written.
TEST(RoundScaled, ScaledIntegerText) {
  struct Case {
    std::int64_t unscaled;
    int scale;
    const char* text;
  } cases[] = {
      {1, -6, "1E-6"},
      {-1500000, -6, "-1,5"},
      {1234567890123456, -6, "1234567890,12346"},
      {123456789, -5, "1234,56789"},
      {std::numeric_limits<std::int64_t>::min(), -5, "-92233720368547,8"},
      {std::numeric_limits<std::int64_t>::max(), -18, "9,22337203685478"},
      {5, -7, "5E-7"},
  };
  for (const auto& c : cases) {
    // The smallest 64-bit integer at scale -5 is -92233720368547.75808. Fourteen integer digits
    // leave room for one decimal, so the text ends in ",8".
    const double x = static_cast<double>(c.unscaled) / std::pow(10.0, -c.scale);
    EXPECT_EQ(Float(RoundScaled(x, c.scale), ','), c.text) << c.unscaled << " scale " << c.scale;
  }
}

// Independent reference: exact digits rounded at the coarser of the two
// positions, ties away from zero, read back by strtod.
double ExpectedRoundScaled(double x, int scale) {
  Exact d = ExactDecimal(std::fabs(x));
  // The 15th significant digit of 0.digits x 10^exponent stands at 10^(exponent - 15). Taking the
  // larger position applies the coarser limit, and keep is then the number of digits that survive.
  // For 12.345 at scale -2 the exponent is 2 and keep is 4; the fifth digit is 5, so 1234 becomes
  // 1235 and the result 12.35.
  const int position = std::max(scale, d.exponent - 15);
  const int keep = d.exponent - position;
  // A negative keep means that |x| is below a tenth of the unit, too small to reach a half.
  if (keep < 0) return 0.0;
  d.digits.append(static_cast<std::size_t>(keep) + 1, '0');  // room to look at
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  // With keep 0 the first digit decides between nothing and one whole unit, and RoundUp has no
  // digit to raise. For 6e-7 at scale -6 the exponent is -6, and the result is 0.1 x 10^-5, which
  // is 1e-6.
  if (keep == 0) {
    if (!up) return 0.0;
    d = {"1", d.exponent + 1};
  } else if (up) {
    RoundUp(d, static_cast<std::size_t>(keep));
  } else {
    d.digits.resize(static_cast<std::size_t>(keep));
  }
  const std::string text = "0." + d.digits + "e" + std::to_string(d.exponent);
  double v = std::strtod(text.c_str(), nullptr);
  // Rounding the largest doubles up to 15 digits can pass the end of the range, where strtod
  // returns infinity. The expected result is then the largest finite double, as in the table
  // above.
  if (std::isinf(v)) v = DBL_MAX;
  return x < 0 ? -v : v;
}

TEST(RoundScaled, AgreesWithExactExpansionOnGeneratedDoubles) {
  std::mt19937_64 rng(1899);
  // Only negative scales are drawn: the reference rounds at whatever scale it gets, while
  // RoundScaled leaves x as it is for zero and positive ones.
  std::uniform_int_distribution<int> scale(-18, -1);
  int failures = 0;
  std::vector<double> xs = RandomDoubles();
  // Values that sit at a half of the last decimal kept.
  for (int i = 0; i < 2000; ++i) {
    const int s = scale(rng);
    const double u = static_cast<double>(rng() % 100000000000u) + 0.5;
    xs.push_back(u / std::pow(10.0, -s));
  }
  for (double x : xs) {
    const int s = scale(rng);
    const double got = RoundScaled(x, s);
    const double want = ExpectedRoundScaled(x, s);
    EXPECT_EQ(got, want) << std::hexfloat << x << " scale " << s << " gave " << got;
    if (got != want && ++failures > 20) break;
  }
}

// ---------------------------------------------------------------------------
// Date-time values

TEST(DateTimeValue, Table) {
  // Day 0 is 30.12.1899 and the time is a fraction of a day. Before day 0 the fraction is taken
  // away from the day number, not added: 06:00 on 29.12.1899, day -1, is -1.25. The comparisons
  // are exact, with no tolerance.
  struct Case {
    double got;
    double want;
  } cases[] = {
      {DateValue(2024, 3, 5), 45356},
      {DateValue(1, 1, 1), -693593},
      {DateValue(9999, 12, 31), 2958465},
      {DateValue(1899, 12, 30), 0},
      {DateValue(1899, 12, 29), -1},
      {DateValue(1900, 1, 1), 2},
      {DateValue(1900, 3, 1), 61},  // 1900 is no leap year
      {DateValue(2000, 3, 1) - DateValue(2000, 2, 28), 2},
      {DateValue(1600, 3, 1) - DateValue(1600, 2, 28), 2},
      {DateValue(1700, 3, 1) - DateValue(1700, 2, 28), 1},
      {TimeValue(6, 0, 0), 0.25},
      {TimeValue(0, 0, 0), 0.0},
      {TimeValue(7, 4, 9), 25449.0 / 86400.0},
      {TimeValue(23, 59, 59), 86399.0 / 86400.0},
      {DateTimeValue(1899, 12, 29, 6, 0, 0), -1.25},
      {DateTimeValue(1899, 12, 30, 0, 0, 0), 0.0},
      {DateTimeValue(1899, 12, 30, 12, 0, 0), 0.5},
      {DateTimeValue(2024, 3, 1, 14, 5, 9), 45352 + 50709.0 / 86400.0},
      {DateTimeValue(1, 1, 1, 18, 0, 0), -693593.75},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(IsCivilDate, Table) {
  // The rows cover the leap rule for 1900, 2000, 2023 and 2024, both ends of the years 1 to 9999,
  // and months and days just outside their ranges.
  struct Case {
    int year, month, day;
    bool civil;
  } cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {1, 1, 1, true},      {9999, 12, 31, true}, {0, 12, 31, false},   {10000, 1, 1, false},
      {2024, 4, 31, false}, {2024, 12, 31, true}, {2024, 13, 1, false}, {2024, 0, 1, false},
      {2024, 1, 0, false},  {2024, 1, 32, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCivilDate(c.year, c.month, c.day), c.civil) << c.year << "-" << c.month << "-" << c.day;
}

TEST(DateTimeText, Table) {
  const double t070409 = 25449.0 / 86400.0;
  // The whole part of the value selects the day and the size of its fraction gives the time, so
  // -0.5 and 0.5 are both noon on 30.12.1899. Rounding to milliseconds comes before the split:
  // 0.99999999 is 86399999.136 ms and stays at 23:59:59, while 0.999999999 is 86399999.9136 ms,
  // rounds to a full day and moves to the next date.
  struct Case {
    double x;
    DatePattern pattern;
    char sep;
    const char* text;
  } cases[] = {
      {45356, DatePattern::Date, ':', "05.03.2024"},
      {t070409, DatePattern::Time, ':', "07:04:09"},
      {45356 + t070409, DatePattern::DateTime, ':', "05.03.2024 07:04:09"},
      {t070409, DatePattern::Time, '.', "07.04.09"},
      {t070409, DatePattern::Time, '\0', "070409"},
      {45356 + t070409, DatePattern::DateTime, '\0', "05.03.2024 070409"},
      {-1, DatePattern::Date, ':', "29.12.1899"},
      {-1.25, DatePattern::DateTime, ':', "29.12.1899 06:00:00"},
      {-1.25, DatePattern::Time, ':', "06:00:00"},
      {-0.5, DatePattern::DateTime, ':', "30.12.1899 12:00:00"},
      {0.5, DatePattern::DateTime, ':', "30.12.1899 12:00:00"},
      {-693593, DatePattern::Date, ':', "01.01.0001"},
      {-693593.5, DatePattern::DateTime, ':', "01.01.0001 12:00:00"},
      {-693593 - 86399.0 / 86400.0, DatePattern::DateTime, ':', "01.01.0001 23:59:59"},
      {2958465, DatePattern::Date, ':', "31.12.9999"},
      {2958465 + 86399.0 / 86400.0, DatePattern::DateTime, ':', "31.12.9999 23:59:59"},
      {DateValue(33, 6, 15), DatePattern::Date, ':', "15.06.0033"},
      {DateValue(1000, 1, 1), DatePattern::Date, ':', "01.01.1000"},
      {DateValue(2024, 3, 1), DatePattern::Date, ':', "01.03.2024"},
      {DateTimeValue(2024, 3, 1, 14, 5, 9), DatePattern::DateTime, ':', "01.03.2024 14:05:09"},
      {DateValue(2000, 2, 29), DatePattern::Date, ':', "29.02.2000"},
      {DateValue(1900, 2, 28) + 1, DatePattern::Date, ':', "01.03.1900"},
      // Milliseconds round, seconds are cut.
      {0.99999999, DatePattern::DateTime, ':', "30.12.1899 23:59:59"},
      {0.999999999, DatePattern::DateTime, ':', "31.12.1899 00:00:00"},
      {-1e-12, DatePattern::DateTime, ':', "30.12.1899 00:00:00"},
      {1e-12, DatePattern::Time, ':', "00:00:00"},
      {1.0, DatePattern::Time, ':', "00:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateText(c.x, c.pattern, c.sep), c.text) << std::hexfloat << c.x;
}

TEST(DateTimeText, MillisecondsRoundToNearest) {
  // x * 86400000 lands on these millisecond counts (the halves exactly).
  struct Case {
    double ms;
    const char* text;
  } cases[] = {
      {999.25, "00:00:00"},
      {999.75, "00:00:01"},
      {999.5, "00:00:01"},  // a half: to the even count 1000
      {59999.5, "00:01:00"},
      {1000.5, "00:00:01"},
  };
  for (const auto& c : cases) {
    const double x = c.ms / 86400000.0;
    if (std::fmod(c.ms, 1.0) == 0.5) {
      // Dividing and multiplying again may not return the same double. If the product missed the
      // half, the row would no longer test a tie, so the test stops here.
      ASSERT_EQ(x * 86400000.0, c.ms) << "no exact product for " << c.ms;
    }
    EXPECT_EQ(DateText(x, DatePattern::Time), c.text) << c.ms;
  }
}

TEST(DateTimeText, OutsideYearsOneTo9999WritesNothing) {
  // The value just above -693594 is on the first valid day until its milliseconds are rounded,
  // which carries it to -693594 and out of range. The values of size 9.3e18 lie just beyond a
  // signed 64-bit integer.
  const double values[] = {kNaN,     -kInf,   kInf,     -693594.0, -693593.0 - 86399.9999 / 86400.0,
                           2958466.0, 1e300,  -1e300,   DBL_MAX,   -DBL_MAX,
                           9.3e18,   -9.3e18, 1e15};
  for (double x : values) {
    for (auto p : {DatePattern::Date, DatePattern::Time, DatePattern::DateTime}) {
      // Starting with text in the string tells writing nothing apart from clearing or replacing
      // it. The time pattern is held to the same rule, although its text would show no year.
      std::string s = "keep";
      AppendDateTime(s, x, p, ':');
      EXPECT_EQ(s, "keep") << std::hexfloat << x;
    }
  }
}

// Every day from 01.01.0001 to 31.12.9999, against a calendar counted day by
// day with the Gregorian leap rule.
// The date kinds write their text from the decoded fields; it must be the
// text of their date-time value, for every day of the range (each at some
// time of day), at the ends of the day, and over random fields.
TEST(DateTimeText, FromTheFieldsSameAsFromTheValue) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<CivilDateTime> cases;
  int i = 0;
  for (int y = 1; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1, len = monthDays[m - 1] + (m == 2 && leap(y)); d <= len; ++d, ++i) {
        // 7919 shares no factor with 86400, so any 86400 days in a row get every second of the day
        // once. The product reaches about 2.9E10, hence the long long.
        const int s = static_cast<int>((static_cast<long long>(i) * 7919) % 86400);
        cases.push_back({y, m, d, s / 3600, s / 60 % 60, s % 60});
      }
    }
  }
  // Hand-picked moments around day 0, where the sign of the value changes, and at both ends of the
  // range.
  for (const CivilDateTime& t : {CivilDateTime{1899, 12, 30, 0, 0, 0}, CivilDateTime{1899, 12, 29, 23, 59, 59},
                                 CivilDateTime{1899, 12, 29, 0, 0, 1}, CivilDateTime{1, 1, 1, 0, 0, 0},
                                 CivilDateTime{1, 1, 1, 23, 59, 59}, CivilDateTime{9999, 12, 31, 23, 59, 59},
                                 CivilDateTime{1899, 12, 31, 12, 0, 0}, CivilDateTime{2024, 2, 29, 0, 0, 0}})
    cases.push_back(t);
  std::mt19937 rng(4242);
  for (int k = 0; k < 200000; ++k) {
    const CivilDateTime& base = cases[rng() % (cases.size() - 8)];
    const int s = static_cast<int>(rng() % 86400);
    // base refers into the vector that is being extended. The new element is built from it before
    // push_back can move the storage, and base isn't used afterwards.
    cases.push_back({base.year, base.month, base.day, s / 3600, s / 60 % 60, s % 60});
  }

  int failures = 0;
  for (const CivilDateTime& t : cases) {
    const double date = DateValue(t.year, t.month, t.day);
    const double time = TimeValue(t.hours, t.minutes, t.seconds);
    const double both = DateTimeValue(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    for (const auto& [pattern, value] : {std::pair{DatePattern::Date, date},
                                         std::pair{DatePattern::Time, time},
                                         std::pair{DatePattern::DateTime, both}}) {
      for (char sep : {':', '\0'}) {
        char buf[kMaxValueText];
        // The string is bounded by what FormatCivil returns, so the check doesn't depend on a
        // terminator in the buffer.
        const std::string got(buf, FormatCivil(buf, t, pattern, sep));
        const std::string want = DateText(value, pattern, sep);
        if (got != want) {
          ADD_FAILURE() << t.year << "-" << t.month << "-" << t.day << " " << t.hours << ":"
                        << t.minutes << ":" << t.seconds << " pattern " << static_cast<int>(pattern)
                        << ": " << got << ", want " << want;
          if (++failures > 10) return;
        }
      }
    }
  }
}

TEST(DateTimeText, EveryDayOfTheRange) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This date is advanced by hand in step with the day number, independently of DateValue and of
  // the formatter, so it can serve as the reference for both.
  int y = 1, m = 1, d = 1;
  int failures = 0;
  std::string got;
  char want[40];
  for (int day = -693593; day <= 2958465; ++day) {
    got.clear();
    AppendDateTime(got, day, DatePattern::Date, ':');
    std::snprintf(want, sizeof want, "%02d.%02d.%04d", d, m, y);
    // Checks both directions at once: day number to text, and date back to day number.
    if (got != want || DateValue(y, m, d) != day) {
      ADD_FAILURE() << "day " << day << ": " << got << " / " << DateValue(y, m, d) << ", want "
                    << want;
      if (++failures > 10) return;
    }
    // The month's length has to be read before d and m move on, since it depends on the month that
    // is ending.
    const int len = monthDays[m - 1] + (m == 2 && leap(y));
    if (++d > len) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // After 31.12.9999 the hand-kept date has rolled over to year 10000, which confirms that the
  // calendar and the day numbers ran out together.
  EXPECT_EQ(y, 10000);
}

}  // namespace
}  // namespace dbaccess::text
