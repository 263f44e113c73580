#include "export/parameters.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "dbaccess/value_text.h"

namespace rrdexport {

namespace {

using Kind = v8napi::HostValue::Kind;

constexpr char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// Names match but for the case of A-Z.
bool SameParameterName(v8napi::WideView a, v8napi::WideView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Days from 30.12.1899 of the first and the last day of years 1 to 9999.
constexpr auto kFirstDay = static_cast<double>(dbaccess::text::kFirstDay);
constexpr auto kLastDay = static_cast<double>(dbaccess::text::kLastDay);
constexpr std::uint32_t kTicksPerDay = 86400u * 10000u;

std::string Subject(const std::string& name) { return "Parameter \"" + name + "\""; }

[[noreturn]] void NoDate(const std::string& name) {
  throw std::runtime_error(Subject(name) + ": not a date of the years 1 to 9999");
}

void FromTm(const v8napi::HostTm& tm, dbaccess::ParamValue& out) {
  // The ranges first: the host's fields may hold anything, and adding to
  // them must not overflow.
  if (tm.tm_year < 1 - 1900 || tm.tm_year > 9999 - 1900 || tm.tm_mon < 0 || tm.tm_mon > 11 ||
      !dbaccess::text::IsCivilDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) ||
      tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 ||
      tm.tm_sec > 59)
    NoDate(out.name);
  const int year = tm.tm_year + 1900, month = tm.tm_mon + 1;
  out.days = static_cast<std::int32_t>(dbaccess::text::DateValue(year, month, tm.tm_mday));
  out.time = static_cast<std::uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 10000u;
}

// The day is the whole part, the time of day the fraction's magnitude
// (-1.25 is 29.12.1899 06:00), to 1/10000 s.
void FromOleDate(double value, dbaccess::ParamValue& out) {
  if (!(value > kFirstDay - 1 && value < kLastDay + 1)) NoDate(out.name);
  double day = std::trunc(value);
  auto ticks = static_cast<std::uint32_t>(std::llround(std::fabs(value - day) * kTicksPerDay));
  // Midnight after the day: the next one, also where the day count is negative.
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    day += 1;
  }
  if (day < kFirstDay || day > kLastDay) NoDate(out.name);
  out.days = static_cast<std::int32_t>(day);
  out.time = ticks;
}

}  // namespace

void CheckUnaltered(const v8napi::StringParam& p, const std::string& what,
                    const v8napi::Encoding& encoding) {
  if (p.position == 0) return;
  const std::string at = " at position " + std::to_string(p.position);
  if (p.character == 0) throw std::runtime_error(what + " a zero character" + at);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(p.character));
  throw std::runtime_error(what + " a character that " + v8napi::EncodingName(encoding) +
                           " cannot represent (" + code + ")" + at);
}

void ParameterSet::Set(v8napi::WideView name, v8napi::HostValue value) {
  for (Named& n : values_) {
    if (SameParameterName(n.name, name)) {
      n.value = std::move(value);
      return;
    }
  }
  values_.push_back({v8napi::WideString(name), std::move(value)});
}

const ParameterSet::Named* ParameterSet::Find(v8napi::WideView name) const {
  for (const Named& n : values_)
    if (SameParameterName(n.name, name)) return &n;
  return nullptr;
}

std::vector<dbaccess::ParamValue> ParameterSet::ForMarkers(const std::vector<std::string>& markers,
                                                           const v8napi::Encoding& encoding) const {
  std::vector<dbaccess::ParamValue> out(markers.size());
  for (std::size_t i = 0; i < markers.size(); ++i) {
    dbaccess::ParamValue& p = out[i];
    p.name = markers[i];
    const Named* named = Find(v8napi::TextToWide(markers[i], encoding));
    if (named == nullptr) {
      std::size_t missing;
      throw std::runtime_error(
          Subject(p.name) + " has no value: set it with SetParameter (" +
          v8napi::WideToText(u"УстановитьПараметр", encoding, missing) +
          "), or clear the parameters");
    }
    const v8napi::HostValue& v = named->value;
    switch (v.kind) {
      case Kind::kNull:
      case Kind::kRefused:
        break;
      case Kind::kInteger:
        p.kind = dbaccess::ParamValue::Kind::kInteger;
        p.integer = v.integer;
        break;
      case Kind::kUnsigned: {
        // Beyond a 64-bit signed integer: its digits, for the server to read.
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v.unsignedValue);
        p.kind = dbaccess::ParamValue::Kind::kText;
        p.bytes.assign(digits, r.ptr);
        break;
      }
      case Kind::kDouble:
        p.kind = dbaccess::ParamValue::Kind::kDouble;
        p.real = v.real;
        break;
      case Kind::kBoolean:
        p.kind = dbaccess::ParamValue::Kind::kBoolean;
        p.flag = v.flag;
        break;
      case Kind::kTm:
        p.kind = dbaccess::ParamValue::Kind::kTimestamp;
        FromTm(v.tm, p);
        break;
      case Kind::kDate:
        p.kind = dbaccess::ParamValue::Kind::kTimestamp;
        FromOleDate(v.real, p);
        break;
      case Kind::kText: {
        v8napi::StringParam text = v8napi::TextParam(v.text, encoding);
        CheckUnaltered(text, Subject(p.name) + " contains", encoding);
        p.kind = dbaccess::ParamValue::Kind::kText;
        p.bytes = std::move(text.text);
        break;
      }
      case Kind::kBytes:
        p.kind = dbaccess::ParamValue::Kind::kBytes;
        p.bytes = v.bytes;
        break;
    }
  }
  return out;
}

}  // namespace rrdexport
