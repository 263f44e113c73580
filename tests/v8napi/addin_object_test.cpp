// TRediReraDivu as the platform sees it: version, extension name, its one
// method and its (absent) properties, and every string it hands back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

using namespace hosttest;

// Drives the add-in's query object through the interfaces the platform calls, and checks its
// answers together with the host memory behind them. The fixture attaches the object to a
// recording memory manager and connection before a test body runs, and its teardown fails the test
// if a block was kept or freed twice. A test that receives a string must therefore pass it to
// TakeString or ReleaseVariant. The two plain tests at the end build their own library, objects
// and managers, because they need several managers or none.
class QueryObject : public HostFixture {
 protected:
  QueryObject() : HostFixture(RRD_ADDIN_PATH, u"TRediReraDivu") {}
};

TEST_F(QueryObject, AnswersTheInitialisationCalls) {
  EXPECT_EQ(object->InitDone().GetInfo(), 2000);
  object->Locale().SetLocale(u"ru_RU");
  EXPECT_EQ(object->InitDone().GetInfo(), 2000);
  EXPECT_EQ(Method(u"ExecuteQuery"), 0) << "the locale changes no lookup";
  object->InitDone().Done();
  // Initialisation, the locale and a method lookup must all work without asking the host for
  // memory.
  EXPECT_THAT(memory.AllocRequests(), ::testing::IsEmpty());
  EXPECT_THAT(connection.Errors(), ::testing::IsEmpty());
}

TEST_F(QueryObject, RegistersItsExtensionNameInHostMemory) {
  WCHAR_T* name = nullptr;
  EXPECT_TRUE(Lang().RegisterExtensionAs(&name));
  ASSERT_NE(name, nullptr);
  // The name has 12 UTF-16 units, so 12 * 2 + 2 = 26 bytes. The size has to be read first, since
  // TakeString gives the block back.
  EXPECT_EQ(memory.BlockSize(name), 26u) << "the text and its NUL, nothing more";
  EXPECT_EQ(memory.TakeString(name), u"RediReraDivu");
  EXPECT_EQ(memory.Count().addInAllocs, 1u);
  EXPECT_EQ(memory.Count().addInFrees, 0u) << "the host frees what it was handed";
}

TEST_F(QueryObject, RefusedHostMemoryGivesNullNames) {
  // A refusal is seen only if the add-in really asked this host's manager.
  memory.RefuseAll(true);
  WCHAR_T* name = nullptr;
  EXPECT_TRUE(Lang().RegisterExtensionAs(&name));
  EXPECT_EQ(name, nullptr);
  // A refused request leaves a non-null marker in the out pointer, so a null name here means the
  // add-in went by the result of AllocMemory and not by the pointer.
  EXPECT_EQ(Lang().GetMethodName(0, 0), nullptr);
  EXPECT_EQ(Lang().GetMethodName(0, 1), nullptr);
  EXPECT_EQ(memory.Count().addInRefused, 3u);
  // Refused requests are recorded with their sizes: 12 * 2 + 2 = 26 for the extension name and for
  // ExecuteQuery, 15 * 2 + 2 = 32 for the Russian name.
  EXPECT_EQ(memory.AllocRequests(), (std::vector<unsigned long>{26, 26, 32}));
  memory.RefuseAll(false);

  // The count starts afresh at this call, so the three requests above do not matter: the next one
  // is refused and the one after it is granted.
  memory.RefuseNth(1);
  EXPECT_EQ(Lang().GetMethodName(0, 0), nullptr);
  EXPECT_EQ(memory.TakeString(Lang().GetMethodName(0, 0)), u"ExecuteQuery") << "the next one is served";
}

TEST_F(QueryObject, NamesTheMethodUnderBothAliases) {
  struct Case {
    long alias;
    std::u16string name;
  };
  // Alias 0 is the English name and 1 the Russian one; 2 is answered like 1 and not with null.
  const Case cases[] = {{0, u"ExecuteQuery"}, {1, u"ВыполнитьЗапрос"}, {2, u"ВыполнитьЗапрос"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    const WCHAR_T* name = Lang().GetMethodName(0, c.alias);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(memory.BlockSize(name), 2 * c.name.size() + 2);
    EXPECT_EQ(memory.TakeString(name), c.name);
  }
  // Each call is a fresh block the host owns.
  const WCHAR_T* a = Lang().GetMethodName(0, 0);
  const WCHAR_T* b = Lang().GetMethodName(0, 0);
  // Compared while both blocks are live. Had the first been taken back before the second call, its
  // address could have been used again.
  EXPECT_NE(a, b);
  EXPECT_EQ(memory.TakeString(a), memory.TakeString(b));
  // Three blocks from the loop and two from the pair above.
  EXPECT_EQ(memory.Count().addInAllocs, 5u);
}

TEST_F(QueryObject, FindsItsMethodsByExactName) {
  struct Case {
    std::u16string name;
    long number;
  };
  // Both names of a method lead to the same number, and the whole name must match, case included,
  // in Latin and Cyrillic alike. A shortened, lengthened or padded name, an empty one and the
  // extension's own name all give -1.
  const Case cases[] = {
      {u"ExecuteQuery", 0},     {u"ВыполнитьЗапрос", 0},  {u"executequery", -1},
      {u"EXECUTEQUERY", -1},    {u"выполнитьзапрос", -1}, {u"ВЫПОЛНИТЬЗАПРОС", -1},
      {u"ExecuteQuer", -1},     {u"ExecuteQueryX", -1},   {u" ExecuteQuery", -1},
      {u"ExecuteQuery ", -1},   {u"", -1},                {u"RediReraDivu", -1},
      {u"SetParameter", 1},     {u"УстановитьПараметр", 1}, {u"setparameter", -1},
      {u"ClearParameters", 2},  {u"ОчиститьПараметры", 2},
  };
  EXPECT_EQ(Lang().GetNMethods(), 3);
  for (const Case& c : cases) EXPECT_EQ(Method(c.name), c.number) << Utf16ToUtf8(c.name);
  // Both are procedures: SetParameter(Name, Value), ClearParameters().
  EXPECT_EQ(Lang().GetNParams(1), 2);
  EXPECT_EQ(Lang().GetNParams(2), 0);
  EXPECT_FALSE(Lang().HasRetVal(1));
  EXPECT_FALSE(Lang().HasRetVal(2));
}

// Three read-only properties, each by either name; none can be written.
TEST_F(QueryObject, HasItsReadOnlyProperties) {
  EXPECT_EQ(Lang().GetNProps(), 4);
  const std::pair<const char16_t*, long> names[] = {
      {u"RowCount", 0}, {u"КоличествоСтрок", 0}, {u"RowsAffected", 1}, {u"ОбработаноСтрок", 1},
      {u"Version", 2},  {u"Версия", 2},          {u"Report", 3},       {u"Отчет", 3},
      {u"rowcount", -1}, {u"ExecuteQuery", -1},  {u"", -1}};
  for (const auto& [name, number] : names) EXPECT_EQ(Prop(name), number) << Utf16ToUtf8(name);
  // The bound repeats the count checked above; a new property has to change both.
  for (long n = 0; n < 4; ++n) {
    EXPECT_TRUE(Lang().IsPropReadable(n));
    EXPECT_FALSE(Lang().IsPropWritable(n));
    tVariant value = IntVariant(5);
    EXPECT_FALSE(Lang().SetPropVal(n, &value));
  }
  tVariant count = EmptyVariant();
  // No query has run on this object, so the count is an integer zero and not an empty value.
  ASSERT_TRUE(Lang().GetPropVal(0, &count));
  EXPECT_EQ(count.vt, VTYPE_I4);
  EXPECT_EQ(count.lVal, 0);
  tVariant version = EmptyVariant();
  ASSERT_TRUE(Lang().GetPropVal(2, &version));
  ASSERT_EQ(version.vt, VTYPE_PWSTR);
  // The text is built from wstrLen, so a length that also counted the NUL would fail the
  // comparison.
  EXPECT_EQ(std::u16string(version.wstr.pwstrVal, version.wstr.wstrLen), Utf8ToUtf16(RRD_VERSION));
  // The string lies in a host block that the test now owns; left alone, it would show up in the
  // teardown's report.
  ReleaseVariant(memory, version);
}

TEST_F(QueryObject, DescribesExecuteQuery) {
  EXPECT_EQ(Lang().GetNParams(0), 4);
  EXPECT_TRUE(Lang().HasRetVal(0));
  for (long param = 0; param < 4; ++param) {
    // With every byte set beforehand, even a write of an empty value would be noticed.
    tVariant value = PatternVariant();
    EXPECT_FALSE(Lang().GetParamDefValue(0, param, &value)) << param;
    EXPECT_EQ(VariantBytes(value), VariantBytes(PatternVariant())) << "parameter " << param;
  }
  EXPECT_THAT(memory.AllocRequests(), ::testing::IsEmpty());
}

TEST_F(QueryObject, FailedQueryReportsOnceAndLeavesTheResult) {
  // Nothing to connect to: the call must fail cleanly, whatever stage it reaches.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide parameters" : "8-bit parameters");
    // Each round must count its own error only.
    connection.Clear();
    Params params;
    for (int i = 0; i < 4; ++i) {
      if (wide) {
        params.Wide(u"");
      } else {
        params.Narrow("");
      }
    }
    // A value the call has no reason to produce, so that any write to the result shows.
    tVariant result = IntVariant(7);
    EXPECT_FALSE(Lang().CallAsFunc(0, &result, params.Data(), params.Count()));
    ExpectOneFailureAnyMessage(connection);
    EXPECT_EQ(VariantBytes(result), VariantBytes(IntVariant(7))) << "a failed call writes no result";
  }
}

TEST_F(QueryObject, CallAsProcOnTheFunctionIsSafe) {
  Params params;
  params.Wide(u"").Wide(u"").Wide(u"").Wide(u"");
  // Either outcome is accepted, but it must be consistent: a call that returns true reports no
  // error, and one that returns false reports at most one.
  const bool ran = Lang().CallAsProc(0, params.Data(), params.Count());
  EXPECT_LE(connection.Errors().size(), 1u);
  if (ran) {
    EXPECT_THAT(connection.Errors(), ::testing::IsEmpty());
  }
}

// Each object keeps the memory manager it was given; nothing is shared.
TEST(QueryObjects, EachUsesItsOwnMemoryManager) {
  AddIn lib(RRD_ADDIN_PATH);
  MemoryManager first, second, later;
  HostConnection connection;
  {
    ComponentObject a(lib, u"TRediReraDivu");
    ComponentObject b(lib, u"TRediReraDivu");
    ASSERT_TRUE(a.Attach(connection, first));
    ASSERT_TRUE(b.Attach(connection, second));
    EXPECT_EQ(first.TakeString(a.Language().GetMethodName(0, 0)), u"ExecuteQuery");
    EXPECT_EQ(second.TakeString(b.Language().GetMethodName(0, 1)), u"ВыполнитьЗапрос");
    EXPECT_EQ(first.Count().addInAllocs, 1u);
    EXPECT_EQ(second.Count().addInAllocs, 1u);

    // A new manager replaces the old one.
    EXPECT_TRUE(a.InitDone().setMemManager(static_cast<IMemoryManager*>(&later)));
    WCHAR_T* name = nullptr;
    EXPECT_TRUE(a.Language().RegisterExtensionAs(&name));
    EXPECT_EQ(later.TakeString(name), u"RediReraDivu");
    // Still 1: the request after the exchange went to the new manager alone.
    EXPECT_EQ(first.Count().addInAllocs, 1u);
  }
  // Read after the inner block has ended, so both objects are already destroyed and anything they
  // still held would count as lost.
  for (MemoryManager* m : {&first, &second, &later}) EXPECT_EQ(m->Report(), "");
  EXPECT_THAT(connection.Errors(), ::testing::IsEmpty());
}

TEST(QueryObjects, WithoutAMemoryManagerNamesAreNull) {
  AddIn lib(RRD_ADDIN_PATH);
  HostConnection connection;
  ComponentObject object(lib, u"TRediReraDivu");
  // Init without setMemManager: the object has a connection but nowhere to allocate from.
  EXPECT_TRUE(object.InitDone().Init(static_cast<IAddInDefBase*>(&connection)));
  WCHAR_T* name = nullptr;
  EXPECT_TRUE(object.Language().RegisterExtensionAs(&name));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(object.Language().GetMethodName(0, 0), nullptr);
  // A lookup hands nothing to the host, so it works without a manager.
  EXPECT_EQ(object.Language().FindMethod(u"ВыполнитьЗапрос"), 0);
}

}  // namespace
