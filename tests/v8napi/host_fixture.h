// A component object driven through the substitute host, as the platform
// drives it; after every test the host's memory must be whole again.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/v8host.h"

namespace hosttest {

using namespace v8host;

inline const std::u16string kErrorSource = u"Внешняя компонента";

// WINDOWS-1251 bytes of ASCII and Russian text, to pass as 8-bit parameters.
inline std::string Cp1251(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c >= 0x410 && c <= 0x44F) {
      bytes.push_back(static_cast<char>(0xC0 + (c - 0x410)));
    } else if (c == 0x401) {
      bytes.push_back(static_cast<char>(0xA8));
    } else if (c == 0x451) {
      bytes.push_back(static_cast<char>(0xB8));
    } else {
      throw std::invalid_argument("no WINDOWS-1251 byte in this fixture for that character");
    }
  }
  return bytes;
}

// A record filled with a pattern, to see whether the add-in touched it.
inline tVariant PatternVariant(unsigned char byte = 0xA5) {
  tVariant v;
  std::memset(&v, byte, sizeof v);
  return v;
}

// The image SetBoolResult leaves: byte 0 the flag, vt 11, everything else zero.
inline std::vector<unsigned char> BoolImage(bool flag) {
  std::vector<unsigned char> bytes(sizeof(tVariant), 0);
  bytes[0] = flag ? 1 : 0;
  bytes[offsetof(tVariant, vt)] = VTYPE_BOOL;
  return bytes;
}

// The status as the 32-bit Windows code E_FAIL.
inline std::uint32_t StatusLow32(const HostConnection::Error& e) {
  return static_cast<std::uint32_t>(static_cast<unsigned long>(e.scode));
}

// Exactly one failure reported the way every failure is, with this message.
inline void ExpectOneFailure(const HostConnection& connection, const std::u16string& message) {
  ASSERT_EQ(connection.Errors().size(), 1u);
  const HostConnection::Error& e = connection.Errors()[0];
  EXPECT_EQ(e.code, ADDIN_E_FAIL);
  EXPECT_EQ(e.source, kErrorSource) << Utf16ToUtf8(e.source);
  EXPECT_EQ(e.description, message) << "got \"" << Utf16ToUtf8(e.description) << "\"";
  EXPECT_EQ(StatusLow32(e), 0x80004005u);
  EXPECT_FALSE(e.descriptionNull);
}

// Exactly one failure with some message; the message is returned.
inline std::u16string ExpectOneFailureAnyMessage(const HostConnection& connection) {
  EXPECT_EQ(connection.Errors().size(), 1u);
  if (connection.Errors().size() != 1) return {};
  const HostConnection::Error& e = connection.Errors()[0];
  EXPECT_EQ(e.code, ADDIN_E_FAIL);
  EXPECT_EQ(e.source, kErrorSource) << Utf16ToUtf8(e.source);
  EXPECT_EQ(StatusLow32(e), 0x80004005u);
  EXPECT_FALSE(e.description.empty()) << "a failure must say what went wrong";
  return e.description;
}

class HostFixture : public ::testing::Test {
 protected:
  HostFixture(const char* path, std::u16string_view className) : addIn(path), className_(className) {}

  void SetUp() override {
    object.emplace(addIn, className_);
    ASSERT_TRUE(object->Attach(connection, memory));
  }

  void TearDown() override {
    if (object) {
      EXPECT_EQ(object->Destroy(), 0);
    }
    object.reset();
    EXPECT_EQ(memory.Report(), "") << "host memory must be given back exactly once";
    EXPECT_EQ(memory.Count().addInNullFrees, 0u);
    EXPECT_THAT(connection.OtherCalls(), ::testing::IsEmpty());
  }

  ILanguageExtenderBase& Lang() { return object->Language(); }

  long Method(std::u16string_view name) { return Lang().FindMethod(std::u16string(name).c_str()); }
  long Prop(std::u16string_view name) { return Lang().FindProp(std::u16string(name).c_str()); }

  // A method that must exist; fails the test when it does not.
  long RequireMethod(std::u16string_view name) {
    const long m = Method(name);
    EXPECT_GE(m, 0) << "no method " << Utf16ToUtf8(name);
    return m;
  }
  long RequireProp(std::u16string_view name) {
    const long p = Prop(name);
    EXPECT_GE(p, 0) << "no property " << Utf16ToUtf8(name);
    return p;
  }

  MemoryManager memory;
  HostConnection connection;
  AddIn addIn;
  std::optional<ComponentObject> object;

 private:
  std::u16string className_;
};

}  // namespace hosttest
