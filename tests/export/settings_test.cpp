// The separators of the settings file: what is taken, what is refused.
#include <gtest/gtest.h>

#include <string>

#include "export/settings.h"

namespace {

TEST(ParseSettings, Separators) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    char decimal;
    char time;
  } cases[] = {
      {"DecimalSeparator = ,\nTimeSeparator = .\n", "", ',', '.'},
      {"DecimalSeparator = \" \"\n", "", ' ', ':'},
      // Digits would run together without a decimal separator.
      {"DecimalSeparator =\n", "Settings file \"s.conf\", line 1: DecimalSeparator must be one character",
       '.', ':'},
      {"# empty in quotes\r\nDecimalSeparator = \"\"\r\n",
       "Settings file \"s.conf\", line 2: DecimalSeparator must be one character", '.', ':'},
      {"DecimalSeparator = ,,\n", "Settings file \"s.conf\", line 1: DecimalSeparator must be one character",
       '.', ':'},
      // Times of fixed width need none.
      {"TimeSeparator =\n", "", '.', '\0'},
      {"TimeSeparator = \"\"\n", "", '.', '\0'},
      {"TimeSeparator = ::\n",
       "Settings file \"s.conf\", line 1: TimeSeparator must be one character or empty", '.', ':'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const rrdexport::Settings s = rrdexport::ParseSettings(c.text, "s.conf");
    EXPECT_EQ(s.error, c.error);
    if (!s.error.empty()) continue;
    EXPECT_EQ(s.decimalSeparator, c.decimal);
    EXPECT_EQ(s.timeSeparator, c.time);
  }
}

}  // namespace
