// The substitute host's own detectors: if these did not work, the add-in's
// tests that rely on them would pass for nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/v8host.h"

namespace {

using namespace v8host;
using ::testing::HasSubstr;

// Checks the substitute host in isolation, with no add-in loaded: its text conversion, memory
// bookkeeping, connection record and library loader. Most tests commit on purpose the mistake a
// detector exists for, such as a second free or a string without its end, and then read the fault,
// exception or counter it leaves. The memory tests often call through the interface type an add-in
// would use, because the manager counts the add-in's calls apart from the host's own.
// HostFixture's teardown relies on these same records, so a change in their meaning reaches every
// test built on it.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(HostText, Utf8ToUtf16) {
  // Malformed input is replaced, never dropped or refused. A byte that cannot begin or continue a
  // valid sequence becomes one U+FFFD by itself, so the overlong C0 AF gives two and F4 90 80 80
  // gives four. A sequence that is right as far as it goes but is cut short gives a single one, as
  // E2 82 does. Literals such as "a\x80" "b" are split because a hex escape would otherwise take
  // the b as another digit.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "ExecuteQuery", u"ExecuteQuery"},
      {"cyrillic", "ВыполнитьЗапрос", u"ВыполнитьЗапрос"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"zero byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"invalid byte", "a\xFF" "b", u"a\uFFFDb"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii", "\xE2\x82" "a", u"\uFFFDa"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(HostText, Utf16ToUtf8) {
  // A high surrogate counts only when a low one follows directly. Any other surrogate becomes EF
  // BF BD by itself, so the reversed pair gives two replacements.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"cyrillic", "Внешняя компонента", u"Внешняя компонента"},
      {"pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"lone high surrogate", "\xEF\xBF\xBD" "a", u"\xD800" "a"},
      {"lone low surrogate", "a\xEF\xBF\xBD", u"a\xDC00"},
      {"high surrogate at end", "a\xEF\xBF\xBD", u"a\xDBFF"},
      {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDC00\xD800"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

TEST(HostMemory, BlocksAreTrackedUntilFreedOnce) {
  MemoryManager memory;
  IMemoryManager& addInSide = memory;
  void* p = nullptr;
  ASSERT_TRUE(addInSide.AllocMemory(&p, 10));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(memory.IsLive(p));
  EXPECT_EQ(memory.BlockSize(p), 10u);
  EXPECT_THAT(memory.Report(), HasSubstr("not freed: block #1 of 10 bytes, allocated by the add-in"));

  // FreeMemory sets the caller's pointer to null, so the old address is kept here for the second
  // free.
  void* copy = p;
  addInSide.FreeMemory(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(memory.IsLive(copy));
  EXPECT_EQ(memory.Report(), "");

  // The second free is recorded as a fault and not carried out, which is why addInFrees stays at 1
  // below.
  addInSide.FreeMemory(&copy);
  ASSERT_EQ(memory.Faults().size(), 1u);
  EXPECT_THAT(memory.Faults()[0], HasSubstr("double free"));
  EXPECT_EQ(memory.Count().addInAllocs, 1u);
  EXPECT_EQ(memory.Count().addInFrees, 1u);
}

TEST(HostMemory, ForeignPointersAreNotFreed) {
  MemoryManager memory;
  char notABlock[4] = {};
  void* p = notABlock;
  memory.FreeMemory(&p);
  // An address inside the same array, handed in from the host's side: the fault text must name who
  // made the call.
  memory.HostFree(notABlock + 1);
  ASSERT_EQ(memory.Faults().size(), 2u);
  EXPECT_THAT(memory.Faults()[0], HasSubstr("never gave out, by the add-in"));
  EXPECT_THAT(memory.Faults()[1], HasSubstr("never gave out, by the host"));

  // Freeing null is counted on its own and is not an ordinary free; the fixture's teardown
  // requires this count to be zero.
  void* null = nullptr;
  memory.FreeMemory(&null);
  EXPECT_EQ(memory.Count().addInNullFrees, 1u);
  EXPECT_EQ(memory.Count().addInFrees, 0u);
}

TEST(HostMemory, RefusesTheChosenAllocation) {
  MemoryManager memory;
  memory.RefuseNth(2);
  void* blocks[3] = {};
  EXPECT_TRUE(memory.AllocMemory(&blocks[0], 4));
  EXPECT_FALSE(memory.AllocMemory(&blocks[1], 6));
  // The out pointer receives a marker and not null, so a caller must look at the returned bool.
  EXPECT_EQ(blocks[1], MemoryManager::RefusalMarker());
  EXPECT_TRUE(memory.AllocMemory(&blocks[2], 8));
  EXPECT_EQ(memory.Count().addInAllocs, 2u);
  EXPECT_EQ(memory.Count().addInRefused, 1u);
  // The refused 6 is listed too: requests are recorded whether or not they are granted.
  EXPECT_EQ(memory.AllocRequests(), (std::vector<unsigned long>{4, 6, 8}));

  memory.RefuseAll(true);
  void* q = nullptr;
  EXPECT_FALSE(memory.AllocMemory(&q, 1));
  EXPECT_FALSE(memory.AllocMemory(&q, 1));
  memory.RefuseAll(false);
  EXPECT_TRUE(memory.AllocMemory(&q, 1));
  // blocks[1] is left out because it holds the marker and not a block.
  for (void* b : {blocks[0], blocks[2], q}) memory.HostFree(b);
  EXPECT_EQ(memory.Report(), "");
}

TEST(HostMemory, TakeStringChecksTheBlock) {
  MemoryManager memory;
  EXPECT_EQ(memory.TakeString(nullptr), std::nullopt);

  WCHAR_T* text = memory.HostWideString(u"Эхо");
  // Three UTF-16 units and the NUL: 3 * 2 + 2 = 8 bytes.
  EXPECT_EQ(memory.BlockSize(text), 8u);
  EXPECT_EQ(memory.TakeString(text), u"Эхо");
  EXPECT_FALSE(memory.IsLive(text));

  const WCHAR_T outside[] = u"x";
  // Neither a local array nor the refusal marker is a block of this manager, so both throw.
  EXPECT_THROW(memory.TakeString(outside), HostError);
  EXPECT_THROW(memory.TakeString(static_cast<const WCHAR_T*>(MemoryManager::RefusalMarker())), HostError);

  // A block without its terminator: reported, and still given back.
  auto* unterminated = static_cast<WCHAR_T*>(memory.HostAlloc(4));
  unterminated[0] = u'a';
  unterminated[1] = u'b';
  EXPECT_THROW(memory.TakeString(unterminated), HostError);
  EXPECT_EQ(memory.Report(), "");
}

TEST(HostMemory, ReleaseVariantFreesWhatTheValueHolds) {
  MemoryManager memory;
  tVariant wide = HostWideVariant(memory, u"text");
  tVariant narrow = EmptyVariant();
  narrow.str.pstrVal = static_cast<char*>(memory.HostAlloc(3));
  narrow.str.strLen = 3;
  narrow.vt = VTYPE_PSTR;
  tVariant flag = BoolVariant(true);
  for (tVariant* v : {&wide, &narrow, &flag}) {
    ReleaseVariant(memory, *v);
    EXPECT_EQ(VariantBytes(*v), VariantBytes(EmptyVariant()));
  }
  EXPECT_EQ(memory.Report(), "");
  // Three values but two frees: the flag holds no block.
  EXPECT_EQ(memory.Count().hostFrees, 2u);
}

TEST(HostConnectionRecord, KeepsEveryError) {
  HostConnection connection;
  IAddInDefBase& addInSide = connection;
  EXPECT_TRUE(addInSide.AddError(1006, u"src", u"first", 5));
  // Null texts are accepted and marked as null, which keeps them apart from empty ones.
  EXPECT_TRUE(addInSide.AddError(1, nullptr, nullptr, 0));
  ASSERT_EQ(connection.Errors().size(), 2u);
  EXPECT_EQ(connection.Errors()[0].description, u"first");
  EXPECT_EQ(connection.Errors()[0].scode, 5);
  EXPECT_TRUE(connection.Errors()[1].sourceNull);
  EXPECT_TRUE(connection.Errors()[1].descriptionNull);
  addInSide.Write(nullptr, nullptr);
  // Calls without a record of their own are kept by name; the fixture expects this list to be
  // empty.
  EXPECT_THAT(connection.OtherCalls(), ::testing::ElementsAre("Write"));
}

TEST(HostConnectionRecord, KeepsStatusLineCallsWithTheirThread) {
  HostConnection connection;
  std::vector<std::u16string> forwarded;
  connection.onStatusLine = [&](const char16_t* text) {
    // A reset reaches the hook as a null pointer, which must not be turned into a string.
    forwarded.push_back(text == nullptr ? u"<reset>" : text);
  };
  IAddInDefBase& addInSide = connection;
  char16_t line[] = u"busy";
  EXPECT_TRUE(addInSide.SetStatusLine(line));
  // Joined before anything is read, so the record is complete and the two calls have a fixed
  // order.
  std::thread([&] { addInSide.ResetStatusLine(); }).join();
  const auto calls = connection.StatusCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].reset);
  EXPECT_EQ(calls[0].text, u"busy");
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(calls[1].reset);
  EXPECT_NE(calls[1].thread, std::this_thread::get_id());
  EXPECT_THAT(forwarded, ::testing::ElementsAre(u"busy", u"<reset>"));
}

TEST(HostLoader, SaysWhyALibraryCannotServe) {
  try {
    AddIn missing("/nonexistent/libNothing.so");
    FAIL() << "a missing library loaded";
  } catch (const HostError& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot load add-in /nonexistent/libNothing.so"));
  }
  try {
    // The C maths library loads without trouble, so this gets past loading and fails at the lookup
    // of the exports.
    AddIn notAnAddIn("libm.so.6");
    FAIL() << "a library without the exports was accepted";
  } catch (const HostError& e) {
    EXPECT_THAT(e.what(), HasSubstr("does not export GetClassNames"));
  }
}

}  // namespace
