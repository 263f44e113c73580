// Text of column values: integers, fixed point, floating point, dates and times.
// Pure functions, free of I/O and of the process locale.
#pragma once

#include <cstdint>
#include <string>

namespace dbaccess::text {

// The Format functions write at most this many bytes at `out` and return the
// end of what they wrote; the Append functions append the same text.
constexpr int kMaxValueText = 48;

// A separator of code 0 writes nothing.
char* FormatInteger(char* out, std::int64_t value);
char* FormatFixed(char* out, std::int64_t tenThousandths, char decimalSeparator);
char* FormatFloat(char* out, double value, char decimalSeparator);

void AppendInteger(std::string& out, std::int64_t value);
// `tenThousandths` is the exact value times 10000.
void AppendFixed(std::string& out, std::int64_t tenThousandths, char decimalSeparator);
void AppendFloat(std::string& out, double value, char decimalSeparator);

// Capture rule of a scaled column held as a double: round to whichever is
// shorter, -scale decimal places or 15 significant digits, ties away from zero.
// Only a negative scale is a number of decimals (NUMERIC/DECIMAL held as a
// double); the server gives floating literals a zero or positive "scale"
// that is no such thing, and those values come back unchanged.
double RoundScaled(double value, int scale);

// Date-time values: days from 30.12.1899, time of day as fraction.
// Throws nothing; callers check the year range (1..9999) first.
double DateValue(int year, int month, int day);
double TimeValue(int hours, int minutes, int seconds);
double DateTimeValue(int year, int month, int day, int hours, int minutes, int seconds);
// 1 January 0001 and 31 December 9999 as such day counts.
inline constexpr std::int64_t kFirstDay = -693593;
inline constexpr std::int64_t kLastDay = 2958465;
// A day of the years 1 to 9999 that its month has.
bool IsCivilDate(int year, int month, int day);

enum class DatePattern { Date, Time, DateTime };  // dd.mm.yyyy / hh:nn:ss / both
char* FormatDateTime(char* out, double value, DatePattern pattern, char timeSeparator);

// A date and a time of day in whole seconds, as the client library decodes
// them: year 1 to 9999, a valid day of its month, hours 0 to 23.
struct CivilDateTime {
  int year = 0, month = 0, day = 0;
  int hours = 0, minutes = 0, seconds = 0;
};
// The text FormatDateTime gives for the date-time value of `t` (DateValue,
// TimeValue or DateTimeValue of its fields, by the pattern), written from the
// fields themselves: whole seconds survive the way through the double.
char* FormatCivil(char* out, const CivilDateTime& t, DatePattern pattern, char timeSeparator);
void AppendDateTime(std::string& out, double value, DatePattern pattern, char timeSeparator);

// A 128-bit integer in two's complement, as Firebird 4 delivers INT128.
struct Int128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};
// The exact decimal value u x 10^scale, scale from 0 down to -38: the digits
// without leading zeros, "-" when negative, and for a nonzero fraction the
// separator and its digits without trailing zeros; zero gives 0. Portable
// arithmetic, also where the compiler has no 128-bit type.
// Each `separator` byte in [begin, end) written as `text` instead, in place
// (the buffer is kMaxValueText bytes); the new end.
char* WidenSeparator(char* begin, char* end, char separator, std::string_view text);

char* FormatInt128(char* out, Int128 value, int scale, char decimalSeparator);
// The double nearest to the value, ties to even.
double Int128ToDouble(Int128 value);

}  // namespace dbaccess::text
