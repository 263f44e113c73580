// The ring between the fetch and the formatter: order, its bound, and each
// side let go when the other ends; a batch's blob memory given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export/row_ring.h"

namespace {

using rrdexport::RowBatch;
using rrdexport::RowRing;

struct Batches {
  explicit Batches(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<RowBatch>(8, 1));
      pointers.push_back(owned.back().get());
    }
  }
  std::vector<std::unique_ptr<RowBatch>> owned;
  std::vector<RowBatch*> pointers;
};

// Writes `value` as the batch's one row.
void Put(RowBatch& batch, unsigned char value) {
  batch.Clear(0);
  unsigned char* row = batch.AddRow();
  for (int i = 0; i < 8; ++i) row[i] = value;
  batch.SetPresent(0, false);
}

TEST(RowRing, HandsBatchesOnInOrderAndNeverMoreThanItHolds) {
  constexpr int kBatches = 3, kRounds = 500;
  Batches batches(kBatches);
  RowRing ring(batches.pointers);
  std::vector<int> seen;
  std::thread formatter([&] {
    while (RowBatch* batch = ring.Next()) {
      seen.push_back(batch->Row(0)[0]);
      const bool last = batch->last;
      ring.Recycle(batch);
      if (last) return;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    RowBatch* batch = ring.Free();
    ASSERT_NE(batch, nullptr);
    Put(*batch, static_cast<unsigned char>(i % 251));
    batch->last = i + 1 == kRounds;
    ring.Push(batch);
  }
  formatter.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i % 251) << i;
  EXPECT_EQ(ring.Held(), 0u);
}

// A formatter that fails stops the fetch wherever it waits: for a free
// batch, or for the formatter to catch up.
TEST(RowRing, AStoppedFormatterEndsTheFetchsWaits) {
  for (const bool drained : {false, true}) {
    SCOPED_TRACE(drained ? "waiting to drain" : "waiting for a free batch");
    Batches batches(1);
    RowRing ring(batches.pointers);
    RowBatch* batch = ring.Free();
    Put(*batch, 1);
    ring.Push(batch);
    std::atomic<bool> returned{false};
    std::thread fetch([&] {
      if (drained) ring.WaitDrained();
      else EXPECT_EQ(ring.Free(), nullptr);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "the fetch went on while the formatter held every batch";
    ring.Stop();
    fetch.join();
    EXPECT_TRUE(returned);
    // What is pushed after the stop goes nowhere.
    ring.Push(batch);
    ring.Close();
    EXPECT_EQ(ring.Next(), batch);  // the one pushed before the stop
    EXPECT_EQ(ring.Next(), nullptr);
  }
}

// A fetch that ends lets the formatter go once it has taken what was handed.
TEST(RowRing, ClosingEndsTheFormattersWaitAfterTheBatchesHanded) {
  Batches batches(2);
  RowRing ring(batches.pointers);
  RowBatch* first = ring.Free();
  Put(*first, 7);
  ring.Push(first);
  ring.Close();
  EXPECT_EQ(ring.Next(), first);
  EXPECT_EQ(ring.Next(), nullptr);

  Batches none(0);
  RowRing idle(none.pointers);
  std::thread formatter([&] { EXPECT_EQ(idle.Next(), nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  idle.Close();
  formatter.join();
}

TEST(RowBatch, KeepsRowsApartAndGivesBackLargeBlobMemory) {
  RowBatch batch(16, 2);
  for (unsigned char v = 0; v < 100; ++v) {
    unsigned char* row = batch.AddRow();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row) % 8, 0u) << "a row copy out of alignment";
    for (int i = 0; i < 16; ++i) row[i] = v;
    batch.Blob(0) = std::string(v, 'x');
    batch.SetPresent(0, true);
    batch.SetPresent(1, false);
    batch.AddBytes(v);
  }
  ASSERT_EQ(batch.Rows(), 100u);
  EXPECT_EQ(batch.Bytes(), 100u * 16 + 4950);
  for (unsigned char v = 0; v < 100; ++v) {
    EXPECT_EQ(batch.Row(v)[0], v);
    EXPECT_EQ(batch.Row(v)[15], v);
    ASSERT_NE(batch.Blob(v, 0), nullptr);
    EXPECT_EQ(*batch.Blob(v, 0), std::string(v, 'x'));
    EXPECT_EQ(batch.Blob(v, 1), nullptr);
  }

  // Blob memory within the bound is kept for the next rows; beyond it, given back.
  const auto refill = [&] {
    batch.Clear(std::size_t{1} << 20);
    EXPECT_EQ(batch.Rows(), 0u);
    EXPECT_EQ(batch.Bytes(), 0u);
    for (int i = 0; i < 100; ++i) batch.AddRow();
  };
  refill();
  EXPECT_GE(batch.Blob(0).capacity(), 99u);
  batch.Blob(0) = std::string(std::size_t{4} << 20, 'y');
  refill();
  EXPECT_LT(batch.Blob(0).capacity(), std::size_t{1} << 20);
  EXPECT_FALSE(batch.last);
  EXPECT_FALSE(batch.error);
  EXPECT_EQ(batch.failedBlob, -1);
}

}  // namespace
