#include "platform/kernel/page_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// A byte pattern that shows any byte lost, doubled or moved when the mapping grows.
char PatternAt(std::size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xff); }

TEST(PageBuffer, KeepsEveryByteAcrossGrowthOfEveryKind) {
  // Piece sizes that cross a 4 KiB page, the 2 MiB step to huge pages, and a huge page again.
  const struct {
    const char* name;
    std::size_t piece, total;
  } cases[] = {
      {"small pieces past one page", 1000, 10000},
      {"pieces across the huge-page step", 300000, 3u << 20},
      {"one piece larger than a huge page", 5u << 20, 5u << 20},
  };
  for (const auto& c : cases) {
    platform::PageBuffer buffer;
    std::string piece(c.piece, '\0');
    for (std::size_t at = 0; at < c.total; at += c.piece) {
      for (std::size_t i = 0; i < c.piece; ++i) piece[i] = PatternAt(at + i);
      ASSERT_TRUE(buffer.Append(piece.data(), piece.size())) << c.name;
    }
    ASSERT_EQ(buffer.size(), (c.total + c.piece - 1) / c.piece * c.piece) << c.name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) wrong += buffer.data()[i] != PatternAt(i);
    EXPECT_EQ(wrong, 0u) << c.name;

    platform::PageBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.data(), nullptr) << c.name;
    EXPECT_EQ(buffer.size(), 0u) << c.name;
    EXPECT_EQ(moved.data()[moved.size() - 1], PatternAt(moved.size() - 1)) << c.name;
  }
}

TEST(PageBuffer, ARefusedReserveLeavesTheBufferAsItWas) {
  platform::PageBuffer buffer;
  ASSERT_TRUE(buffer.Append("abc", 3));
  EXPECT_FALSE(buffer.Reserve(static_cast<std::size_t>(1) << 62));
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abc");
}

}  // namespace
