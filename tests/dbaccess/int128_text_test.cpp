// Text and double of 128-bit integers (INT128, NUMERIC of 19 to 38 digits).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "dbaccess/value_text.h"

namespace dbaccess::text {
namespace {

// As the upper half it marks a small negative number, as the lower half the largest unsigned
// 64-bit value; both halves together are -1.
constexpr std::uint64_t kAll = ~std::uint64_t{0};
// The sign bit when used in the upper half: {kTop, 0} is -2^127 and {kTop - 1, kAll} is 2^127 - 1,
// the two ends of the range.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// FormatInt128 returns the number of characters written, and the string is built from that count,
// so no terminating NUL is relied on. The longest texts in the table have 41 characters: sign, 39
// digits and separator.
std::string Text(Int128 v, int scale, char separator = ',') {
  char buf[kMaxValueText];
  return std::string(buf, FormatInt128(buf, v, scale, separator));
}

// Values are given as upper and lower half in two's complement, so -5 is {kAll, 0 - 5}. A negative
// scale counts decimals: 1275 at -2 is 12,75.
TEST(Int128Text, Table) {
  struct Case {
    Int128 value;
    int scale;
    const char* text;
  } cases[] = {
      {{0, 0}, 0, "0"},
      {{0, 0}, -4, "0"},
      {{0, 1}, 0, "1"},
      {{kAll, kAll}, 0, "-1"},
      {{0, kAll}, 0, "18446744073709551615"},
      {{1, 0}, 0, "18446744073709551616"},
      {{0, 0x8ac7230489e80000}, 0, "10000000000000000000"},
      {{0x4b3b4ca85a86c47a, 0x098a224000000000}, 0, "100000000000000000000000000000000000000"},
      {{0xb4c4b357a5793b85, 0xf675ddc000000000}, 0, "-100000000000000000000000000000000000000"},
      {{kTop - 1, kAll}, 0, "170141183460469231731687303715884105727"},
      {{kTop, 0}, 0, "-170141183460469231731687303715884105728"},
      {{0x6163e665beb, 0x7ca6a2e1a64244cb}, 0, "123456789012345678901234567890123"},
      // Scaled: the fraction without trailing zeros, nothing when it is zero.
      {{0, 1275}, -2, "12,75"},
      {{0, 1250}, -2, "12,5"},
      {{0, 100}, -2, "1"},
      {{kAll, 0 - std::uint64_t{5}}, -2, "-0,05"},
      {{0, 5}, -4, "0,0005"},
      {{0x6163e665beb, 0x7ca6a2e1a64244cb}, -4, "12345678901234567890123456789,0123"},
      {{kTop - 1, kAll}, -4, "17014118346046923173168730371588410,5727"},
      {{kTop, 0}, -4, "-17014118346046923173168730371588410,5728"},
      {{kTop - 1, kAll}, -38, "1,70141183460469231731687303715884105727"},
      {{0, 1}, -38, "0,00000000000000000000000000000000000001"},
      {{kTop, 0}, -38, "-1,70141183460469231731687303715884105728"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.value, c.scale), c.text);
  }
  EXPECT_EQ(Text({0, 1250}, -2, '.'), "12.5");
  // A NUL separator is left out altogether, while the trailing zero is still dropped: 1250 at -2
  // gives 125.
  EXPECT_EQ(Text({0, 1250}, -2, '\0'), "125");
}

// A double holds 53 significant bits, so 2^53 + 1 lies halfway between two doubles and goes to the
// even one, 2^53. The value 2^64 + 3 * 2^11 lies one and a half steps up and goes to two steps,
// 2^64 + 2^13. Negative values mirror the positive ones.
TEST(Int128Text, NearestDoubleTiesToEven) {
  struct Case {
    Int128 value;
    double expected;
  } cases[] = {
      {{0, 0}, 0.0},
      {{0, (std::uint64_t{1} << 53) + 1}, 9007199254740992.0},
      {{1, 0}, std::ldexp(1.0, 64)},
      // Above 2^64 a double steps by 2^12: half a step ties to even, a bit
      // more goes up, though that bit lies below the top 64.
      {{1, std::uint64_t{1} << 11}, std::ldexp(1.0, 64)},
      {{1, (std::uint64_t{1} << 11) + 1}, std::ldexp(1.0, 64) + std::ldexp(1.0, 12)},
      {{1, 3 * (std::uint64_t{1} << 11)}, std::ldexp(1.0, 64) + std::ldexp(1.0, 13)},
      {{kAll - 1, 0 - ((std::uint64_t{1} << 11) + 1)}, -(std::ldexp(1.0, 64) + std::ldexp(1.0, 12))},
      {{kTop - 1, kAll}, std::ldexp(1.0, 127)},
      {{kTop, 0}, -std::ldexp(1.0, 127)},
      {{kAll, kAll}, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Int128ToDouble(c.value), c.expected);
  }
}

#ifdef __SIZEOF_INT128__
// Against the compiler's own 128-bit arithmetic, where it has one.
TEST(Int128Text, AgreesWithTheCompilersArithmetic) {
  // The fixed seed gives the same number sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(128);
  for (int i = 0; i < 20000; ++i) {
    // Every magnitude: random bits shifted down to 1 to 128 of them.
    const auto bits = static_cast<__int128>((static_cast<unsigned __int128>(random()) << 64) | random());
    // The shift works on the signed type and copies the sign bit down, so small negative values
    // are covered too.
    const __int128 v = bits >> (i % 128);
    const auto high = static_cast<std::uint64_t>(static_cast<unsigned __int128>(v) >> 64);
    const auto low = static_cast<std::uint64_t>(v);
    // The negation is done unsigned because -2^127 has no positive counterpart in the signed type.
    unsigned __int128 m = v < 0 ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // The body runs at least once, so zero gives "0" and not an empty text.
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    SCOPED_TRACE(digits);
    EXPECT_EQ(Text({high, low}, 0), (v < 0 ? "-" : "") + digits);
    EXPECT_EQ(Int128ToDouble({high, low}), static_cast<double>(v));
  }
}
#endif

}  // namespace
}  // namespace dbaccess::text
