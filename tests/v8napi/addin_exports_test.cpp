// The three exports, called the way the platform calls them after dlopen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/v8host.h"

namespace {

using namespace v8host;

// Comparing the whole string also shows that no second name or separator follows the class.
TEST(AddInExports, RealLibraryOffersTheQueryClassOnly) {
  AddIn lib(RRD_ADDIN_PATH);
  const WCHAR_T* names = lib.GetClassNames();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(std::u16string(names), u"TRediReraDivu");
  // The library's own text: the same address every time, not host memory.
  EXPECT_EQ(lib.GetClassNames(), names);
}

// Only the first place is fixed; further test classes may be registered without breaking this
// test.
TEST(AddInExports, TestLibraryListsItsClassesAfterTheQueryClass) {
  AddIn lib(RRD_TEST_ADDIN_PATH);
  const std::vector<std::u16string> names = lib.ClassNames();
  // Stops the test here, since names[0] below needs an entry.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], u"TRediReraDivu");
  EXPECT_THAT(names, ::testing::Contains(u"TTestRaiser"));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(u""))) << "no empty name, no stray separator";
}

TEST(AddInExports, GetClassObjectMatchesTheExactName) {
  struct Case {
    const char* library;
    std::u16string name;
    // The expected answer, which also picks the checks made on the out pointer.
    long made;
  };
  const Case cases[] = {
      {RRD_ADDIN_PATH, u"TRediReraDivu", 1},
      {RRD_ADDIN_PATH, u"TREDIRERADIVU", 0},
      {RRD_ADDIN_PATH, u"tredireradivu", 0},
      {RRD_ADDIN_PATH, u"TRediReraDiv", 0},
      {RRD_ADDIN_PATH, u"TRediReraDivuX", 0},
      {RRD_ADDIN_PATH, u" TRediReraDivu", 0},
      {RRD_ADDIN_PATH, u"RediReraDivu", 0},
      {RRD_ADDIN_PATH, u"", 0},
      {RRD_ADDIN_PATH, u"TTestRaiser", 0},  // registered in the test build only
      {RRD_TEST_ADDIN_PATH, u"TRediReraDivu", 1},
      {RRD_TEST_ADDIN_PATH, u"TTestRaiser", 1},
      {RRD_TEST_ADDIN_PATH, u"TRediReraDivu|TTestRaiser", 0},
      {RRD_TEST_ADDIN_PATH, u"ttestraiser", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + Utf16ToUtf8(c.name));
    AddIn lib(c.library);
    int marker = 0;
    // Starts at a local's address, not at null, so that a pointer left alone can be told from one
    // set to null.
    void* object = &marker;
    EXPECT_EQ(lib.GetClassObject(c.name.c_str(), &object), c.made);
    if (c.made == 1) {
      EXPECT_NE(object, &marker);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(lib.DestroyObject(&object), 0);
    } else {
      EXPECT_EQ(object, &marker) << "a refused name must leave the out pointer alone";
    }
  }
}

TEST(AddInExports, EveryCallMakesItsOwnObject) {
  AddIn lib(RRD_ADDIN_PATH);
  std::vector<void*> objects(16, nullptr);
  for (void*& object : objects) ASSERT_EQ(lib.GetClassObject(u"TRediReraDivu", &object), 1);
  // The set drops equal addresses, so 16 entries mean 16 different objects. All are still held at
  // this point; an address freed earlier could rightly come back.
  EXPECT_EQ(std::set<void*>(objects.begin(), objects.end()).size(), objects.size());
  // Out of creation order, as a host releasing forms would.
  for (std::size_t i = 0; i < objects.size(); i += 2) EXPECT_EQ(lib.DestroyObject(&objects[i]), 0);
  // The even places went first, 0 to 14; now the odd ones, 1 to 15.
  for (std::size_t i = 1; i < objects.size(); i += 2) EXPECT_EQ(lib.DestroyObject(&objects[i]), 0);
}

TEST(AddInExports, DestroyObjectOfNullAnswersZero) {
  AddIn lib(RRD_ADDIN_PATH);
  // The argument is the address of a null pointer, not itself null.
  void* object = nullptr;
  EXPECT_EQ(lib.DestroyObject(&object), 0);
  EXPECT_EQ(object, nullptr);
}

TEST(AddInExports, ReloadedLibraryRegistersItsClassesOnce) {
  for (const char* path : {RRD_ADDIN_PATH, RRD_TEST_ADDIN_PATH}) {
    std::u16string first;
    for (int round = 0; round < 3; ++round) {
      AddIn lib(path);
      // Copied into a string, because the text belongs to the library and `first` is compared in
      // later rounds.
      const std::u16string names = lib.GetClassNames();
      // The first load sets the measure; a class registered again in a later round would make the
      // list longer.
      if (round == 0) first = names;
      EXPECT_EQ(names, first) << path << ", load " << round + 1;
      ComponentObject object(lib, u"TRediReraDivu");
      MemoryManager memory;
      HostConnection connection;
      EXPECT_TRUE(object.Attach(connection, memory));
      EXPECT_EQ(object.Language().GetNMethods(), 3);
      // Called by hand while `memory` and `connection` still exist: both are declared after the
      // object, so they go out of scope before it.
      EXPECT_EQ(object.Destroy(), 0);
    }
  }
}

TEST(AddInExports, BothBuildsServeSideBySide) {
  AddIn real(RRD_ADDIN_PATH);
  AddIn test(RRD_TEST_ADDIN_PATH);
  // Read with both libraries loaded, so a test class that slipped into the real library's list
  // would show here.
  EXPECT_EQ(std::u16string(real.GetClassNames()), u"TRediReraDivu");
  EXPECT_THAT(test.ClassNames(), ::testing::Contains(u"TTestRaiser"));
  // Declared after the libraries, so both objects go before the library each came from.
  ComponentObject a(real, u"TRediReraDivu");
  ComponentObject b(test, u"TTestRaiser");
  EXPECT_EQ(a.InitDone().GetInfo(), 2000);
  EXPECT_EQ(b.InitDone().GetInfo(), 2000);
}

}  // namespace
