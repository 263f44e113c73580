// The host refusing its memory at every point of a session: the names it
// asks for come back null where the allocation was refused and whole where it
// was not, calls still work, nothing leaks and nothing crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harden/harden_support.h"

namespace {

using namespace harden;

class RefusedHostMemory : public ServerSuite<RefusedHostMemory> {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    Prepare();
  }
};

// A name the add-in handed over: null when refused, else the text, freed.
std::optional<std::u16string> Take(MemoryManager& memory, const WCHAR_T* name) {
  if (name == nullptr) return std::nullopt;
  return memory.TakeString(name);
}

TEST_F(RefusedHostMemory, EveryAllocationOfASessionRefusedInTurn) {
  TempDir dir("refused");
  const std::string out = dir.File("out.xml");
  // The allocations of one session: the extension name, two method names,
  // and none for the calls. Refusing beyond them must change nothing.
  for (std::size_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
    {
      Session s(addIn->Get());
      s.memory.RefuseNth(n);
      WCHAR_T* extension = nullptr;
      EXPECT_TRUE(s.Lang().RegisterExtensionAs(&extension)) << "a refused copy is still true";
      const auto ext = Take(s.memory, extension);
      const auto name = Take(s.memory, s.Lang().GetMethodName(0, 0));
      const auto alias = Take(s.memory, s.Lang().GetMethodName(0, 1));
      EXPECT_EQ(ext, n == 1 ? std::nullopt : std::optional<std::u16string>(u"RediReraDivu"));
      EXPECT_EQ(name, n == 2 ? std::nullopt : std::optional<std::u16string>(u"ExecuteQuery"));
      EXPECT_EQ(alias, n == 3 ? std::nullopt : std::optional<std::u16string>(u"ВыполнитьЗапрос"));

      // A call whose result slot holds a host string: it is freed, then
      // replaced by True, whatever the host refuses.
      Params p;
      p.Narrow(db->Name()).Narrow("SELECT 1 AS ONE FROM RDB$DATABASE").Narrow(out);
      p.Narrow(JoinLines(db->Params()));
      tVariant result = HostWideVariant(s.memory, u"held by the slot");
      s.memory.RefuseAll(true);
      EXPECT_TRUE(s.Lang().CallAsFunc(0, &result, p.Data(), p.Count()));
      EXPECT_EQ(result.vt, VTYPE_BOOL);
      EXPECT_EQ(BoolByte(result), 1);
      // A failing call reports its message without asking for memory.
      Params bad;
      bad.Narrow("").Narrow("SELECT 1 FROM RDB$DATABASE").Narrow(out).Narrow("");
      tVariant none = EmptyVariant();
      s.connection.Clear();
      EXPECT_FALSE(s.Lang().CallAsFunc(0, &none, bad.Data(), bad.Count()));
      ASSERT_EQ(s.connection.Errors().size(), 1u);
      EXPECT_EQ(s.connection.Errors()[0].description, u"Database name is missing");
      s.memory.RefuseAll(false);
      EXPECT_EQ(s.memory.Report(), "") << "every block given back exactly once";
      EXPECT_EQ(s.memory.Count().addInNullFrees, 0u);
    }
  }
}

}  // namespace
