// Objects used on several host threads at once, each thread its own object:
// every call gets its own answer and its own message, nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harden/soak.h"

namespace {

using namespace harden;

TEST(Threads, ObjectsOnSeveralThreadsAtOnce) {
  FBTEST_REQUIRE_SERVER();
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(
      fbtest::Where::kServer, fbtest::DatabaseOptions{3, "WIN1251", kSoakSetup});
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  constexpr int kThreads = 4, kCalls = 60;
  TempDir dir("threads");
  std::vector<std::string> dirs;
  for (int t = 0; t < kThreads; ++t) {
    std::string name = std::to_string(t);
    dirs.push_back(dir.File(name));
    fs::create_directory(dirs.back());
  }
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        SoakLoad load(addIn.Get(), db, dirs[static_cast<std::size_t>(t)], 1);
        for (int i = 0; i < kCalls && problems[static_cast<std::size_t>(t)].empty(); ++i) {
          std::string why;
          // Each thread starts at another kind of call.
          if (!load.Call(i + t, why)) problems[static_cast<std::size_t>(t)] = why;
        }
      } catch (const std::exception& e) {
        problems[static_cast<std::size_t>(t)] = e.what();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(problems[static_cast<std::size_t>(t)], "") << "thread " << t;
  EXPECT_EQ(db.OtherAttachments(), 0);
}

}  // namespace
