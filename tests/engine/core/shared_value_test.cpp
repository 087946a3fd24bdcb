#include "engine/core/shared_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

TEST(SharedValue, AWriteAfterACopyLeavesTheOtherCopyUntouched) {
  SharedValue<std::vector<int>> first = std::vector<int>{1, 2, 3};
  SharedValue<std::vector<int>> second = first;
  const std::vector<int>* shared = &*first;
  EXPECT_EQ(&*second, shared);

  second.mutate().push_back(4);
  EXPECT_EQ(*first, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*second, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(&*first, shared);
  EXPECT_FALSE(first == second);

  // The sole holder writes in place; equal contents compare equal unshared.
  const std::vector<int>* own = &*second;
  second.mutate().pop_back();
  EXPECT_EQ(&*second, own);
  EXPECT_TRUE(first == second);
}

TEST(SharedValue, EmptyValuesReadLikeAnEmptyOptional) {
  SharedValue<std::string> empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty == SharedValue<std::string>(std::nullopt));
  EXPECT_FALSE(empty == SharedValue<std::string>(std::string()));
  EXPECT_THROW(static_cast<void>(*empty), BrokenInvariant);
  EXPECT_THROW(empty.mutate(), BrokenInvariant);
  const std::optional<std::string> none(empty);
  EXPECT_FALSE(none);

  SharedValue<std::string> held = std::optional<std::string>("ink");
  SharedValue<std::string> kept = held;
  held.reset();
  EXPECT_EQ(*kept, "ink");
  held.emplace(3, 'x');
  EXPECT_EQ(*held, "xxx");
  std::optional<std::string> apart(kept);
  apart->append(" blot");
  EXPECT_EQ(*kept, "ink");
}

// assign() and take() reuse the block of a sole holder and leave a shared
// one to its other holders, whichever copy writes.
TEST(SharedValue, AssignAndTakeLeaveOtherCopiesUntouched) {
  SharedValue<std::vector<int>> held = std::vector<int>{1, 2, 3};
  const std::vector<int>* own = &*held;
  held.assign(std::vector<int>{4, 5});
  EXPECT_EQ(&*held, own);
  EXPECT_EQ(*held, (std::vector<int>{4, 5}));

  SharedValue<std::vector<int>> kept = held;
  held.assign(std::vector<int>{6});
  EXPECT_EQ(*kept, (std::vector<int>{4, 5}));
  EXPECT_EQ(&*kept, own);
  EXPECT_EQ(*held, (std::vector<int>{6}));

  SharedValue<std::vector<int>> empty;
  empty.assign(std::vector<int>{7});
  EXPECT_EQ(*empty, (std::vector<int>{7}));

  // Taken from a shared value: a copy, the other holder keeps reading its own.
  SharedValue<std::vector<int>> other = kept;
  std::vector<int> copied = kept.take();
  EXPECT_FALSE(kept);
  EXPECT_EQ(copied, (std::vector<int>{4, 5}));
  EXPECT_EQ(&*other, own);
  copied.push_back(8);
  EXPECT_EQ(*other, (std::vector<int>{4, 5}));

  // Taken from the only holder: the very storage moves out.
  const int* storage = other->data();
  std::vector<int> moved = other.take();
  EXPECT_FALSE(other);
  EXPECT_EQ(moved.data(), storage);
  EXPECT_THROW(static_cast<void>(other.take()), BrokenInvariant);
}

}  // namespace
}  // namespace quillory
