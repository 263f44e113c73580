// The guarded call, values and properties, through the test build's class
// TTestRaiser: every failure reaches the host once, as an error message, and
// nothing a handler throws gets past the entry into the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using ::testing::IsEmpty;

class TestRaiser : public HostFixture {
 protected:
  TestRaiser() : HostFixture(RRD_TEST_ADDIN_PATH, u"TTestRaiser") {}

  // Calls a function with a fresh error record and an empty result; the
  // parameters must come back as they went in.
  bool CallFunc(long method, Params& params, tVariant& result) {
    // Errors of earlier calls are dropped, so a test may count exactly one after this returns.
    connection.Clear();
    // Whole records are compared as bytes, so a change to a length or type field shows as well as
    // one to the value.
    std::vector<std::vector<unsigned char>> before;
    for (long i = 0; i < params.Count(); ++i) before.push_back(VariantBytes(params[i]));
    // The result goes in as the caller filled it. Tests use that to see whether a failed call
    // wrote to it, or what a good call did with the old contents.
    const bool answer = Lang().CallAsFunc(method, &result, params.Data(), params.Count());
    for (long i = 0; i < params.Count(); ++i) {
      EXPECT_EQ(VariantBytes(params[i]), before[i]) << "parameter " << i << " is the host's, read only";
    }
    return answer;
  }
};

Params NarrowParam(std::string_view bytes) {
  Params p;
  p.Narrow(bytes);
  return p;
}

Params WideParam(std::u16string_view text) {
  Params p;
  p.Wide(text);
  return p;
}

Params RawParam(const tVariant& value) {
  Params p;
  p.Raw(value);
  return p;
}

// Builds a record by hand where Params would build a proper one: the length need not fit the text,
// and the type may carry extra bits. The bytes are borrowed, not copied, so they must outlive the
// record.
tVariant NarrowRecord(const char* bytes, std::uint32_t length, std::uint16_t vt = VTYPE_PSTR) {
  tVariant v = EmptyVariant();
  v.str.pstrVal = const_cast<char*>(bytes);
  v.str.strLen = length;
  v.vt = vt;
  return v;
}

// The same for wide text; the length counts 16-bit units, not bytes.
tVariant WideRecord(const char16_t* text, std::uint32_t length, std::uint16_t vt = VTYPE_PWSTR) {
  tVariant v = EmptyVariant();
  v.wstr.pwstrVal = const_cast<char16_t*>(text);
  v.wstr.wstrLen = length;
  v.vt = vt;
  return v;
}

// An address nothing may read through.
template <typename T>
T* Garbage() {
  // A low address that is not mapped in an ordinary process, so code that follows it crashes
  // instead of passing by luck.
  return reinterpret_cast<T*>(std::uintptr_t{0x10});
}

TEST_F(TestRaiser, DescribesItsMethodsAndProperties) {
  WCHAR_T* extension = nullptr;
  EXPECT_TRUE(Lang().RegisterExtensionAs(&extension));
  EXPECT_EQ(memory.TakeString(extension), u"TestRaiser");

  struct Case {
    std::u16string name;
    std::u16string alias;  // empty: not checked
    long params;
    bool function;
  };
  const Case cases[] = {
      {u"Raise", u"Поднять", 1, true},   {u"Echo", u"Эхо", 1, true}, {u"OutOfMemory", u"", 0, true},
      {u"ThrowInt", u"", 0, true},        {u"Proc", u"", 0, false},
  };
  EXPECT_EQ(Lang().GetNMethods(), 5);
  std::set<long> numbers;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    const long m = RequireMethod(c.name);
    // A missing method comes back as a negative number, which must not go on as an index; the
    // other cases still run.
    if (m < 0) continue;
    numbers.insert(m);
    EXPECT_EQ(Lang().GetNParams(m), c.params);
    EXPECT_EQ(Lang().HasRetVal(m), c.function);
    EXPECT_EQ(memory.TakeString(Lang().GetMethodName(m, 0)), c.name);
    if (!c.alias.empty()) {
      EXPECT_EQ(Method(c.alias), m);
      EXPECT_EQ(memory.TakeString(Lang().GetMethodName(m, 1)), c.alias);
    }
    for (long p = 0; p < c.params; ++p) {
      // The record is filled with a pattern first, so that a refused default that still wrote
      // something would show.
      tVariant value = PatternVariant();
      EXPECT_FALSE(Lang().GetParamDefValue(m, p, &value));
      EXPECT_EQ(VariantBytes(value), VariantBytes(PatternVariant()));
    }
  }
  // Five different numbers among five methods: no two names share one, and the class has no method
  // beyond those listed.
  EXPECT_EQ(numbers.size(), 5u);
  // Lookup minds the case in both alphabets.
  EXPECT_EQ(Method(u"raise"), -1);
  EXPECT_EQ(Method(u"ПОДНЯТЬ"), -1);

  EXPECT_EQ(Lang().GetNProps(), 2);
  const long flag = RequireProp(u"Flag");
  const long readOnly = RequireProp(u"ReadOnly");
  EXPECT_NE(flag, readOnly);
  EXPECT_EQ(Prop(u"Флаг"), flag);
  EXPECT_EQ(Prop(u"flag"), -1);
  EXPECT_EQ(Prop(u"Raise"), -1) << "methods are not properties";
  EXPECT_EQ(memory.TakeString(Lang().GetPropName(flag, 0)), u"Flag");
  EXPECT_EQ(memory.TakeString(Lang().GetPropName(flag, 1)), u"Флаг");
  EXPECT_EQ(memory.TakeString(Lang().GetPropName(readOnly, 0)), u"ReadOnly");
  EXPECT_TRUE(Lang().IsPropReadable(flag));
  EXPECT_TRUE(Lang().IsPropWritable(flag));
  EXPECT_TRUE(Lang().IsPropReadable(readOnly));
  EXPECT_FALSE(Lang().IsPropWritable(readOnly));

  // The next allocation is refused. The name must then be null, and the refusal must not be
  // reported as an error, as the empty list below requires.
  memory.RefuseNth(1);
  EXPECT_EQ(Lang().GetPropName(flag, 1), nullptr);
  EXPECT_THAT(connection.Errors(), IsEmpty());
}

TEST_F(TestRaiser, RaisedMessageReachesTheHostOnce) {
  struct Case {
    std::string what;
    Params params;
    std::u16string message;
  };
  std::vector<Case> cases;

  // Text in the code page arrives the same from 8-bit and from wide parameters.
  const std::u16string inCodePage[] = {
      u"boom",
      u"Ошибка: таблица не найдена",
      u"Ёлка, ёжик и ЁЖ",
      u"line 1\r\nline 2",
      u"quote \" and <&> kept",
      std::u16string(5000, u'Ж'),
  };
  // Each text gives two cases, one as code page bytes and one as UTF-16, both expecting the same
  // message: six texts, twelve cases.
  for (const std::u16string& m : inCodePage) {
    // Cut to 40 characters, so that a failure with the 5000-letter text stays readable.
    const std::string shown = Utf16ToUtf8(m.substr(0, 40));
    cases.push_back({"8-bit: " + shown, NarrowParam(Cp1251(m)), m});
    cases.push_back({"wide: " + shown, WideParam(m), m});
  }

  // Static, because the records below hold only the addresses. Both texts go on past the three
  // characters they are declared to have, so code that reads up to the NUL would show abcXYZ.
  static const char narrowLonger[] = "abcXYZ";
  static const char16_t wideLonger[] = u"abcXYZ";
  // The message passes through the code page on its way to the host, and a character with no place
  // there turns into a question mark.
  cases.push_back({"wide character outside the code page", WideParam(u"a中b"), u"a?b"});
  // The length 5 is given so that the string keeps its inner NUL; without it the constructor would
  // stop at ab and the case would test nothing.
  cases.push_back({"wide U+0000 ends the message", WideParam(std::u16string(u"ab\0cd", 5)), u"ab"});
  cases.push_back({"8-bit NUL before strLen: nothing after it shows", NarrowParam(std::string("abc\0def", 7)), u"abc"});
  cases.push_back({"8-bit strLen shorter than the buffer", RawParam(NarrowRecord(narrowLonger, 3)), u"abc"});
  cases.push_back({"wide wstrLen shorter than the buffer", RawParam(WideRecord(wideLonger, 3)), u"abc"});
  // The type must still be recognised as a string when bits above it are set.
  cases.push_back({"8-bit type with high flag bits", RawParam(NarrowRecord(narrowLonger, 3, VTYPE_PSTR | 0x2000)),
                   u"abc"});
  cases.push_back({"wide type with high flag bits", RawParam(WideRecord(wideLonger, 3, VTYPE_PWSTR | 0x2000)),
                   u"abc"});
  // With length 0 the pointer must not be followed at all, whatever it holds.
  cases.push_back({"wide length 0, garbage pointer", RawParam(WideRecord(Garbage<char16_t>(), 0)), u""});
  cases.push_back({"8-bit length 0, garbage pointer", RawParam(NarrowRecord(Garbage<char>(), 0)), u""});
  // The opposite case: the length promises 5 bytes but there is no address, so the text counts as
  // empty.
  cases.push_back({"8-bit null pointer with a length", RawParam(NarrowRecord(nullptr, 5)), u""});
  cases.push_back({"empty 8-bit", NarrowParam(""), u""});
  cases.push_back({"empty wide", WideParam(u""), u""});
  {
    // From here on the parameters are not strings. The call must still fail with one error, only
    // with an empty message.
    Params p;
    p.Blob("abc");
    cases.push_back({"blob", std::move(p), u""});
  }
  {
    Params p;
    p.Bool(true);
    cases.push_back({"boolean", std::move(p), u""});
  }
  {
    Params p;
    p.Int(42);
    cases.push_back({"integer", std::move(p), u""});
  }
  {
    Params p;
    p.Empty();
    cases.push_back({"empty value", std::move(p), u""});
  }

  // The English and the Russian name must lead to the same behaviour. The cases can be used twice
  // because CallFunc checks that the parameters come back unchanged.
  for (const long raise : {RequireMethod(u"Raise"), RequireMethod(u"Поднять")}) {
    ASSERT_GE(raise, 0);
    for (Case& c : cases) {
      SCOPED_TRACE(c.what);
      tVariant result = EmptyVariant();
      EXPECT_FALSE(CallFunc(raise, c.params, result));
      ExpectOneFailure(connection, c.message);
      EXPECT_EQ(VariantBytes(result), VariantBytes(EmptyVariant())) << "a failed call writes no result";
    }
  }
}

TEST_F(TestRaiser, ByteOutsideTheCodePageKeepsTheRestOfTheMessage) {
  // 0x98 has no character in WINDOWS-1251; the message must not be lost for it.
  Params params = NarrowParam("a\x98z");
  tVariant result = EmptyVariant();
  EXPECT_FALSE(CallFunc(RequireMethod(u"Raise"), params, result));
  const std::u16string message = ExpectOneFailureAnyMessage(connection);
  // One unit for each byte. What stands in the middle is left open; only its neighbours are fixed.
  ASSERT_EQ(message.size(), 3u) << Utf16ToUtf8(message);
  EXPECT_EQ(message.front(), u'a');
  EXPECT_EQ(message.back(), u'z');
}

TEST_F(TestRaiser, EveryCallReportsOnlyItsOwnError) {
  const long raise = RequireMethod(u"Raise");
  const long echo = RequireMethod(u"Echo");
  Params first = WideParam(u"первая");
  Params second = NarrowParam(Cp1251(u"вторая"));
  tVariant result = EmptyVariant();
  // Called directly and not through CallFunc, which would clear the errors before each call; here
  // they must add up.
  EXPECT_FALSE(Lang().CallAsFunc(raise, &result, first.Data(), first.Count()));
  EXPECT_FALSE(Lang().CallAsFunc(raise, &result, second.Data(), second.Count()));
  Params any = WideParam(u"x");
  EXPECT_TRUE(Lang().CallAsFunc(echo, &result, any.Data(), any.Count()));
  // Still two after three calls: the Echo that succeeded added nothing and did not repeat an older
  // error. The check must stop the test, since both entries are read next.
  ASSERT_EQ(connection.Errors().size(), 2u);
  EXPECT_EQ(connection.Errors()[0].description, u"первая");
  EXPECT_EQ(connection.Errors()[1].description, u"вторая");
}

TEST_F(TestRaiser, ThrowsOfAnyKindAreReportedNotPassedOn) {
  for (const std::u16string name : {u"OutOfMemory", u"ThrowInt"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    const long m = RequireMethod(name);
    ASSERT_GE(m, 0);
    Params none;
    // The slot starts as the integer 7, so a handler's failure that touched the result would
    // change its bytes.
    tVariant result = IntVariant(7);
    EXPECT_FALSE(CallFunc(m, none, result));
    ExpectOneFailureAnyMessage(connection);
    EXPECT_EQ(VariantBytes(result), VariantBytes(IntVariant(7)));
  }
}

TEST_F(TestRaiser, BooleanResultReplacesWhateverTheSlotHeld) {
  struct Case {
    std::string what;
    tVariant before;
    // How many times the add-in must call the host's FreeMemory for the old contents: 1 when the
    // slot holds a host block, otherwise 0.
    std::size_t freedByAddIn;
  };
  // A record over a block from the host's own allocator, so that the add-in's release of it can be
  // counted.
  auto hostBytes = [this](std::uint16_t vt) {
    tVariant v = EmptyVariant();
    v.str.pstrVal = static_cast<char*>(memory.HostAlloc(5));
    v.str.strLen = 5;
    v.vt = vt;
    return v;
  };
  tVariant oddInt = IntVariant(-1);
  // Odd values in fields a boolean does not use. The result must still equal the same image as the
  // one made from an empty slot.
  oddInt.cbElements = 77;
  oddInt.reserved = 0xFFFF;
  tVariant flaggedWide = HostWideVariant(memory, u"flags");
  // The extra bit must not hide that the record holds a host string, or its block would leak.
  flaggedWide.vt = VTYPE_PWSTR | 0x1000;
  std::vector<Case> cases = {
      {"empty", EmptyVariant(), 0},
      {"false", BoolVariant(false), 0},
      {"integer with stray bytes", oddInt, 0},
      {"null wide string", WideRecord(nullptr, 3), 0},
      {"host wide string", HostWideVariant(memory, u"строка в памяти хоста"), 1},
      {"host 8-bit string", hostBytes(VTYPE_PSTR), 1},
      {"host blob", hostBytes(VTYPE_BLOB), 1},
      {"host wide string, type with a high flag bit", flaggedWide, 1},
  };
  const long echo = RequireMethod(u"Echo");
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter runs on over the cases, so each one is judged by the difference.
    const std::size_t freesBefore = memory.Count().addInFrees;
    void* held = nullptr;
    // Takes the record's first bytes as a pointer, which is where the string and blob cases keep
    // theirs. For the others the value means nothing, and it is used only when a release is
    // expected.
    std::memcpy(&held, &c.before, sizeof held);
    Params params = WideParam(u"x");
    // The copy shares its block with c.before. After the call that block may be gone, so only its
    // address is looked at, through held.
    tVariant result = c.before;
    EXPECT_TRUE(CallFunc(echo, params, result));
    EXPECT_THAT(connection.Errors(), IsEmpty());
    EXPECT_EQ(VariantBytes(result), BoolImage(true));
    EXPECT_EQ(memory.Count().addInFrees - freesBefore, c.freedByAddIn);
    if (c.freedByAddIn != 0) {
      EXPECT_FALSE(memory.IsLive(held)) << "the old string goes back through FreeMemory";
    }
  }
  // A boolean fits in the record itself, so no case may ask the host for memory.
  EXPECT_EQ(memory.Count().addInAllocs, 0u);
}

TEST_F(TestRaiser, CallsOfTheWrongFormNeverHarmTheHost) {
  // CallAsProc on functions: run with a scratch result, or refused.
  struct Case {
    std::u16string name;
    bool withParam;
  };
  const Case functions[] = {{u"Raise", true}, {u"Echo", true}, {u"OutOfMemory", false}, {u"ThrowInt", false}};
  for (const Case& c : functions) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    connection.Clear();
    Params params;
    if (c.withParam) params.Wide(u"сообщение");
    // Either answer is accepted. What is fixed is that there is at most one error, and none when
    // the answer is true.
    const bool ran = Lang().CallAsProc(RequireMethod(c.name), params.Data(), params.Count());
    EXPECT_LE(connection.Errors().size(), 1u);
    if (ran) {
      EXPECT_THAT(connection.Errors(), IsEmpty()) << "true means it ran and nothing failed";
    }
    // Checked within the loop, so a memory complaint is tied to the function that caused it.
    EXPECT_EQ(memory.Report(), "");
  }

  // CallAsFunc on the procedure: it has no result to give.
  connection.Clear();
  const long proc = RequireMethod(u"Proc");
  tVariant result = IntVariant(7);
  Params none;
  const bool ran = Lang().CallAsFunc(proc, &result, none.Data(), none.Count());
  EXPECT_LE(connection.Errors().size(), 1u);
  if (ran) {
    EXPECT_THAT(connection.Errors(), IsEmpty());
  }
  // Holds for both outcomes: whether the procedure ran or was refused, the 7 must still be there.
  EXPECT_EQ(VariantBytes(result), VariantBytes(IntVariant(7)));

  // And the right form still works.
  connection.Clear();
  EXPECT_TRUE(Lang().CallAsProc(proc, none.Data(), none.Count()));
  EXPECT_THAT(connection.Errors(), IsEmpty());
}

TEST_F(TestRaiser, FlagPropertyKeepsWhatTheHostWrites) {
  const long flag = RequireProp(u"Флаг");
  ASSERT_GE(flag, 0);
  // Filled with a pattern, so the read must set the whole record and not just the value and the
  // type.
  tVariant value = PatternVariant();
  EXPECT_TRUE(Lang().GetPropVal(flag, &value));
  EXPECT_EQ(VariantBytes(value), BoolImage(false)) << "a new object's flag is false";

  // True comes first because it differs from the starting false; the values then change in both
  // directions, and the flag is left true for the check on the other object.
  for (bool written : {true, false, true}) {
    SCOPED_TRACE(written);
    tVariant in = BoolVariant(written);
    EXPECT_TRUE(Lang().SetPropVal(flag, &in));
    EXPECT_EQ(VariantBytes(in), VariantBytes(BoolVariant(written))) << "the written value stays the host's";
    // Each read goes into a slot that holds a host string, which the add-in must free first: three
    // rounds give the three frees counted below.
    tVariant out = HostWideVariant(memory, u"old");
    EXPECT_TRUE(Lang().GetPropVal(flag, &out));
    EXPECT_EQ(VariantBytes(out), BoolImage(written));
  }
  EXPECT_EQ(memory.Count().addInFrees, 3u) << "each old string freed by the add-in";
  EXPECT_THAT(connection.Errors(), IsEmpty());

  // Another object has its own flag.
  MemoryManager otherMemory;
  // The property number found on the first object is used here too, since both are of one class.
  // The first object's flag is true by now, so a flag shared between them would read true here.
  ComponentObject other(addIn, u"TTestRaiser");
  ASSERT_TRUE(other.Attach(connection, otherMemory));
  tVariant otherValue = EmptyVariant();
  EXPECT_TRUE(other.Language().GetPropVal(flag, &otherValue));
  EXPECT_EQ(VariantBytes(otherValue), BoolImage(false));
  EXPECT_EQ(other.Destroy(), 0);
}

TEST_F(TestRaiser, StatusIsEFailAsTheHostsLong) {
  Params params = WideParam(u"x");
  tVariant result = EmptyVariant();
  EXPECT_FALSE(CallFunc(RequireMethod(u"Raise"), params, result));
  // CallFunc cleared the list before the call, so the one entry is this call's own.
  ASSERT_EQ(connection.Errors().size(), 1u);
  EXPECT_EQ(connection.Errors()[0].scode, E_FAIL_STATUS);
}

TEST_F(TestRaiser, AnyNonzeroBooleanByteIsTrue) {
  const long flag = RequireProp(u"Flag");
  ASSERT_GE(flag, 0);
  tVariant in = BoolVariant(true);
  // Puts a 2 in the value's first byte, where a boolean written by the host has its own. Reading
  // back must give the same image as for a plain true, so the 2 itself must not be kept.
  in.area[0] = 2;
  EXPECT_TRUE(Lang().SetPropVal(flag, &in));
  tVariant out = EmptyVariant();
  EXPECT_TRUE(Lang().GetPropVal(flag, &out));
  EXPECT_EQ(VariantBytes(out), BoolImage(true));
}

TEST_F(TestRaiser, RefusedPropertyWriteIsReportedOnce) {
  // The flag takes only a boolean; a refusal inside the accessor is a failure like any other.
  const long flag = RequireProp(u"Flag");
  ASSERT_GE(flag, 0);
  Params text = WideParam(u"да");
  // Data() points at the first parameter, which serves here as the value to write.
  EXPECT_FALSE(Lang().SetPropVal(flag, text.Data()));
  ExpectOneFailureAnyMessage(connection);
  tVariant value = EmptyVariant();
  EXPECT_TRUE(Lang().GetPropVal(flag, &value));
  // The refused write left the flag at its starting value.
  EXPECT_EQ(VariantBytes(value), BoolImage(false));
}

TEST_F(TestRaiser, PropertyWithoutAccessorIsRefusedQuietly) {
  const long readOnly = RequireProp(u"ReadOnly");
  ASSERT_GE(readOnly, 0);
  tVariant value = PatternVariant();
  // IsPropReadable answers true for this property, yet reading it fails. Unlike a refusal inside
  // an accessor, this gives false with no error to the host, and the record stays as it was.
  EXPECT_FALSE(Lang().GetPropVal(readOnly, &value));
  EXPECT_EQ(VariantBytes(value), VariantBytes(PatternVariant()));
  tVariant in = BoolVariant(true);
  EXPECT_FALSE(Lang().SetPropVal(readOnly, &in));
  EXPECT_EQ(VariantBytes(in), VariantBytes(BoolVariant(true)));
  EXPECT_THAT(connection.Errors(), IsEmpty());
}

}  // namespace
