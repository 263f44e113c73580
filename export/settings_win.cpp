// Windows: the separators the settings file leaves unset follow the locale.
#include <windows.h>

#include "export/settings.h"

namespace rrdexport {

namespace {

// One character of the thread locale's value: empty gives '\0'; a longer
// value, which does not fit the two-character buffer, or an unreadable one
// gives the fallback.
char LocaleChar(LCID locale, LCTYPE item, char fallback) {
  char buffer[2] = {};
  const int n = GetLocaleInfoA(locale, item, buffer, sizeof buffer);
  if (n == 2) return buffer[0];  // n counts the terminating NUL
  if (n == 1) return '\0';
  return fallback;
}

}  // namespace

void ApplyLocaleSeparators(Settings& settings) {
  const LCID locale = GetThreadLocale();
  if (!settings.decimalSeparatorSet)
    settings.decimalSeparator = LocaleChar(locale, LOCALE_SDECIMAL, '.');
  if (!settings.timeSeparatorSet) settings.timeSeparator = LocaleChar(locale, LOCALE_STIME, ':');
}

}  // namespace rrdexport
