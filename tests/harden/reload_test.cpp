// The host may load and unload the add-in many times in one process: every
// cycle must give back what loading took. Counted as heap bytes in use, which
// sees a block even when its pages were never touched.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>

#include "harden/soak.h"

namespace {

using namespace harden;

TEST(Reload, LoadUseUnloadCyclesKeepMemoryFlat) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory on purpose";
  constexpr int kCycles = 300, kWarmUp = 50;
  std::size_t heapWarm = 0;
  for (int i = 0; i < kCycles; ++i) {
    if (i == kWarmUp) heapWarm = mallinfo2().uordblks;
    AddIn addIn(RRD_ADDIN_PATH);
    ComponentObject object(addIn, u"TRediReraDivu");
    MemoryManager memory;
    HostConnection connection;
    ASSERT_TRUE(object.Attach(connection, memory));
    // A failing call: it runs the handler and raises, without a server.
    Params p;
    p.Narrow("").Narrow("SELECT 1 FROM RDB$DATABASE").Narrow("unused.xml");
    tVariant result = EmptyVariant();
    ASSERT_FALSE(object.Language().CallAsFunc(0, &result, p.Data(), p.Count()));
    ASSERT_EQ(connection.Errors().size(), 1u);
    object.Destroy();
  }
  const long growth = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heapWarm);
  std::printf("reload: heap in use grew by %ld bytes over %d load-unload cycles\n", growth,
              kCycles - kWarmUp);
  EXPECT_LT(growth, 64L * 1024) << "each load leaves heap memory behind after unloading";
}

}  // namespace
