#include "engine/core/prepared_image.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillory {
namespace {

TEST(PixelBuffer, AWriteAfterACopyLeavesTheOtherCopyUntouched) {
  PreparedImage first{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1};
  PreparedImage second = first;
  ASSERT_TRUE(second.pixels.shares_block_with(first.pixels));
  const std::uint8_t* read_before = first.pixels.data();

  second.pixels.mutable_bytes()[5] = 60;
  EXPECT_FALSE(second.pixels.shares_block_with(first.pixels));
  EXPECT_EQ(first.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(second.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 60, 7, 8}));
  EXPECT_EQ(first.pixels.data(), read_before);  // the copy that kept the block still reads it
  EXPECT_NE(first, second);

  // Written back by hand, the two are equal again without sharing.
  second.pixels.mutable_bytes()[5] = 6;
  EXPECT_EQ(first, second);
  EXPECT_FALSE(second.pixels.shares_block_with(first.pixels));

  // The sole holder writes in place.
  const std::uint8_t* own = second.pixels.data();
  second.pixels.mutable_bytes()[0] = 9;
  EXPECT_EQ(second.pixels.data(), own);
}

TEST(PixelBuffer, AssignmentAndTakeNeverReachIntoAnotherCopy) {
  PixelBuffer original = std::vector<std::uint8_t>{10, 20, 30, 40};
  PixelBuffer assigned;
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(assigned.data(), nullptr);
  assigned = original;
  EXPECT_TRUE(assigned.shares_block_with(original));

  // Taking the bytes from a shared buffer copies them: the other keeps its own.
  std::vector<std::uint8_t> taken = std::move(assigned).take();
  taken[0] = 99;
  EXPECT_EQ(original, (std::vector<std::uint8_t>{10, 20, 30, 40}));
  EXPECT_TRUE(assigned.empty());

  // From the sole holder they are moved out, not copied.
  const std::uint8_t* block = original.data();
  std::vector<std::uint8_t> moved = std::move(original).take();
  EXPECT_EQ(moved.data(), block);

  // Growing an empty buffer gives it a block of its own.
  PixelBuffer grown;
  PixelBuffer still_empty = grown;
  grown.mutable_bytes().push_back(7);
  EXPECT_EQ(grown.size(), 1u);
  EXPECT_TRUE(still_empty.empty());
  EXPECT_EQ(still_empty, PixelBuffer{});
}

TEST(PixelBuffer, CopiesOnOtherThreadsReadTheSameBytesWhileOneIsRewritten) {
  const std::vector<std::uint8_t> bytes(4096, 17);
  PixelBuffer shared = bytes;
  std::vector<std::thread> readers;
  std::vector<int> matched(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([copy = shared, &bytes, &matched, t] {
      for (int round = 0; round < 50; ++round) matched[t] += std::ranges::equal(copy.bytes(), bytes) ? 1 : 0;
    });
  }
  for (int round = 0; round < 50; ++round) shared.mutable_bytes()[round] = 3;
  for (std::thread& reader : readers) reader.join();
  for (int m : matched) EXPECT_EQ(m, 50);
  EXPECT_EQ(shared[0], 3);
  EXPECT_EQ(shared[50], 17);
}

}  // namespace
}  // namespace quillory
