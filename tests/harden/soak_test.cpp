// 2,000 calls of mixed outcome on several objects: memory and descriptors
// stay flat after the warm-up, and the server ends with no attachment of ours.
#include <gtest/gtest.h>

#include <chrono>

#include "harden/soak.h"

namespace {

using namespace harden;

TEST(Soak, TwoThousandMixedCallsStayFlat) {
  FBTEST_REQUIRE_SERVER();
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(
      fbtest::Where::kServer, fbtest::DatabaseOptions{3, "WIN1251", kSoakSetup});
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  TempDir out("soak");
  const int baseAttachments = db.OtherAttachments();

  constexpr int kCalls = 2000, kWarmUp = 500;
  long rssWarm = 0;
  int fdsWarm = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    SoakLoad load(addIn.Get(), db, out.Path().string(), 4);
    for (int i = 0; i < kCalls; ++i) {
      if (i == kWarmUp) {
        rssWarm = ResidentBytes();
        fdsWarm = OpenDescriptors();
      }
      std::string why;
      ASSERT_TRUE(load.Call(i, why)) << why;
    }
    const long rssEnd = ResidentBytes();
    const int fdsEnd = OpenDescriptors();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %d calls in %.1f s; resident %.1f MB at call %d, %.1f MB at the end; "
                "%d descriptors, then %d\n",
                kCalls, seconds, rssWarm / 1048576.0, kWarmUp, rssEnd / 1048576.0, fdsWarm,
                fdsEnd);
    std::printf("soak: per call: %s\n", load.Timing().c_str());
    EXPECT_LE(fdsEnd, fdsWarm) << "descriptors grow with the calls";
    if (kSanitized) {
      // The sanitizer's quarantine holds freed memory on purpose; leaks are
      // its own leak checker's to find at exit.
      std::printf("soak: resident memory not bounded under the address sanitizer\n");
    } else {
      EXPECT_LT(rssEnd - rssWarm, 5L * 1024 * 1024) << "resident memory grows with the calls";
    }
  }
  EXPECT_EQ(db.OtherAttachments(), baseAttachments) << "attachments were left behind";
}

}  // namespace
