#include "export/document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace rrdexport {
namespace {

// The block grows many times over (and moves when it does); whatever was
// written before must stay, whether appended or written in reserved room.
TEST(DocumentBuffer, KeepsEveryByteAcrossGrowth) {
  DocumentBuffer document;
  std::string expected;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string piece;
  int round = 0;
  while (expected.size() < (std::size_t{24} << 20)) {
    piece.resize(static_cast<std::size_t>(round % 997 == 0 ? (3 << 20) + length(rng) : length(rng)));
    for (char& c : piece) c = static_cast<char>(byte(rng));
    switch (round++ % 3) {
      case 0:
        document.Append(piece);
        break;
      case 1: {
        // Room for more than is written: only what is committed counts.
        char* out = document.Reserve(piece.size() + 100);
        std::memcpy(out, piece.data(), piece.size());
        document.Commit(out + piece.size());
        break;
      }
      default:
        document.AppendLine(piece);
        piece += "\r\n";
        break;
    }
    expected += piece;
    ASSERT_EQ(document.Size(), expected.size());
  }
  EXPECT_TRUE(document.View() == expected);
}

TEST(DocumentBuffer, StartsEmptyAndTakesEmptyPieces) {
  DocumentBuffer document;
  EXPECT_EQ(document.Size(), 0u);
  document.Append("");
  char* out = document.Reserve(0);
  document.Commit(out);
  EXPECT_EQ(document.Size(), 0u);
  document.AppendLine("");
  EXPECT_EQ(std::string(document.View()), "\r\n");
}

}  // namespace
}  // namespace rrdexport
