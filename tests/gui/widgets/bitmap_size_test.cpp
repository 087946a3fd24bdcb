/*
 * Checks how a bitmap size keeps width, height and scale consistent for a source image. A size
 * holds the source sides, one working scale and two entries, each with its own pixel size and
 * scale. A commit or a step changes one entry and the working scale, while a new source settles
 * both entries again from the working scale. Sides stay within 1 to 10000 pixels. A refused call
 * returns a sentence and leaves the whole value as it was, which the tests check by comparing it
 * with a copy or a fresh one.
 */
#include "gui/widgets/bitmap_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillory::gui {
namespace {

// The sentences are compared word for word, so rewording one in the code means changing it here
// too.
constexpr const char* kCommitSentence = "Commit a numeric scale or signed integer width/height.";
constexpr const char* kSettleSentence =
    "Bitmap dimensions cannot settle within 1 to 10000 pixels. Use the CLI bitmap scale option for this aspect "
    "ratio.";
constexpr const char* kStepSentence = "Choose a width or height and step direction -1 or 1.";
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each test gets its own size at scale 1 on the 150 x 250 source. A failed creation is only
// recorded here, since ASSERT cannot be used in a function that returns a value.
BitmapSize fresh() {
  auto size = BitmapSize::create(1.0);
  EXPECT_TRUE(size.has_value());
  return *size;
}

TEST(BitmapSize, CreateCommitsTheScaleToBothEntriesOfThe150By250Source) {
  const struct {
    double scale;
    PixelSize entry;
  } cases[] = {{1.0, {150, 250}}, {2.0, {300, 500}}, {0.5, {75, 125}}, {0.001, {1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    const auto size = BitmapSize::create(c.scale);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->entries[0], c.entry);
    EXPECT_EQ(size->entries[1], c.entry);
    EXPECT_EQ(size->source, (PixelSize{150, 250}));
  }
  // 0.001 x 150 rounds below 1: the width is held at 1 and the scale follows it,
  // so the height is 250 / 150 + 0.5 truncated.
  const auto tiny = BitmapSize::create(0.001);
  EXPECT_EQ(tiny->scales[0], 1.0 / 150.0);
  EXPECT_EQ(tiny->scale, 1.0 / 150.0);
}

// Worked by hand on the 150 x 250 source: a side sets the scale (value /
// source side), the other side is source x scale + 0.5 truncated, and a
// side outside 1..10000 is held at its limit and settles again.
TEST(BitmapSize, CommitSettlesTheOtherValuesOfOneEntry) {
  // The second argument of commit picks what is set: 0 the width, 1 the height, 2 the scale. For
  // the width 20000, the side is held at 10000, which puts the height at about 16667; that is held
  // at 10000 in turn, the scale becomes 10000 / 250 = 40 and the width 150 x 40 = 6000.
  const struct {
    const char* name;
    std::int64_t which;
    double value;
    PixelSize entry;
    double scale;
  } cases[] = {
      {"width", 0, 300, {300, 500}, 2.0},
      {"height", 1, 100, {60, 100}, 0.4},
      {"height 1", 1, 1, {1, 1}, 1.0 / 250.0},
      {"width 0 raised to 1", 0, 0, {1, 2}, 1.0 / 150.0},
      {"width past the limit", 0, 20000, {6000, 10000}, 40.0},
      {"scale", 2, 3.0, {450, 750}, 3.0},
      {"scale past the limit", 2, 100.0, {6000, 10000}, 40.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapSize size = fresh();
    // Entry 1 is changed so that entry 0 can show it was left alone. The working scale follows the
    // entry committed last.
    ASSERT_TRUE(size.commit(1, c.which, c.value).has_value());
    EXPECT_EQ(size.entries[1], c.entry);
    // Exact comparison works because the expected scales are the same single divisions, such as
    // 100 / 250 for 0.4.
    EXPECT_EQ(size.scales[1], c.scale);
    EXPECT_EQ(size.scale, c.scale);
    // The other entry keeps its own size and scale.
    EXPECT_EQ(size.entries[0], (PixelSize{150, 250}));
    EXPECT_EQ(size.scales[0], 1.0);
  }
}

TEST(BitmapSize, CommitRefusesArgumentsThatAreNoSizeOrScaleAndChangesNothing) {
  // Width and height have to be whole numbers in the signed 32-bit range: 2147483648 is one past
  // its top and -2147483649 one below its bottom.
  const struct {
    const char* name;
    std::int64_t entry;
    std::int64_t which;
    double value;
  } cases[] = {
      {"entry 2", 2, 0, 100},
      {"entry -1", -1, 0, 100},
      {"which 3", 0, 3, 100},
      {"fractional width", 0, 0, 2.5},
      {"width past 32 bits", 0, 0, 2147483648.0},
      {"height below 32 bits", 0, 1, -2147483649.0},
      {"width NaN", 0, 0, std::nan("")},
      {"height infinite", 0, 1, kInf},
      // A scale that is not a positive number would settle silently at a
      // size nobody asked for (NaN at 1 x 2 pixels).
      {"scale NaN", 0, 2, std::nan("")},
      {"scale +inf", 0, 2, kInf},
      {"scale -inf", 0, 2, -kInf},
      {"scale 0", 0, 2, 0.0},
      {"scale -1", 0, 2, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapSize size = fresh();
    // Moves the size away from its initial state first, so that a refusal which reset it would be
    // noticed.
    ASSERT_TRUE(size.commit(0, 2, 2.0).has_value());
    const BitmapSize before = size;
    const auto committed = size.commit(c.entry, c.which, c.value);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), kCommitSentence);
    EXPECT_EQ(size, before);
  }
  // The lowest 32-bit value is still a whole number: it is held at 1.
  BitmapSize size = fresh();
  ASSERT_TRUE(size.commit(0, 0, -2147483648.0).has_value());
  EXPECT_EQ(size.entries[0].width, 1);
}

TEST(BitmapSize, ASourceOfAnExtremeAspectRatioSettlesOrSaysWhyNot) {
  BitmapSize size = fresh();
  // At scale 1 the height 20000 is held at 10000, which makes the scale 0.5; the width is then 1 x
  // 0.5 + 0.5 = 1 and the size has settled.
  ASSERT_TRUE(size.source_changed(1, 20000).has_value());
  for (int entry = 0; entry < 2; ++entry) {
    EXPECT_EQ(size.entries[entry], (PixelSize{1, 10000}));
    EXPECT_EQ(size.scales[entry], 0.5);
  }
  EXPECT_EQ(size.scale, 0.5);

  // The scale 0.5 carries over: 20000 x 0.5 = 10000 is just within the limit and 10 x 0.5 = 5.
  ASSERT_TRUE(size.source_changed(20000, 10).has_value());
  EXPECT_EQ(size.entries[0], (PixelSize{10000, 5}));

  // 3 x 100000: the height is held at 10000, so the width rounds to 0 and is
  // held at 1, which brings the height back past 10000.
  const BitmapSize before = size;
  const auto changed = size.source_changed(3, 100000);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), kSettleSentence);
  EXPECT_EQ(size, before);
}

TEST(BitmapSize, SourceChangedRefusesSidesOutsideThePositive32BitRange) {
  // The width is checked first, so 0 x 0 reports the width.
  const struct {
    std::int64_t width;
    std::int64_t height;
    const char* sentence;
  } cases[] = {
      {0, 10, "Bitmap width must be a positive signed integer."},
      {2147483648, 10, "Bitmap width must be a positive signed integer."},
      {0, 0, "Bitmap width must be a positive signed integer."},
      {10, -1, "Bitmap height must be a positive signed integer."},
      {10, 2147483648, "Bitmap height must be a positive signed integer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    BitmapSize size = fresh();
    const auto changed = size.source_changed(c.width, c.height);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), c.sentence);
    EXPECT_EQ(size, fresh());
  }
}

TEST(BitmapSize, SourceChangedKeepsTheWorkingScaleForBothEntries) {
  BitmapSize size = fresh();
  // Only entry 0 is set to 2.0, yet entry 1 becomes 8000 x 6000 as well: a new source replaces
  // each entry's own scale with the working one.
  ASSERT_TRUE(size.commit(0, 2, 2.0).has_value());
  ASSERT_TRUE(size.source_changed(4000, 3000).has_value());
  EXPECT_EQ(size.entries[0], (PixelSize{8000, 6000}));
  EXPECT_EQ(size.entries[1], (PixelSize{8000, 6000}));
  EXPECT_EQ(size.source, (PixelSize{4000, 3000}));
}

TEST(BitmapSize, StepMovesToTheNextMultipleAndCommitsIt) {
  // A small step goes to the next multiple of 5, a large one to the next multiple of 25, and a
  // value already on a multiple moves a full step. The result is then held to the limits: 5 down
  // would be 0 and becomes 1, and 10000 up stays.
  const struct {
    std::int32_t from;
    std::int64_t direction;
    bool large;
    std::int32_t to;
  } cases[] = {
      {7, -1, false, 5},        {5, -1, false, 1},        {10, -1, false, 5},     {9998, 1, false, 10000},
      {10000, 1, false, 10000}, {10000, -1, false, 9995}, {7, 1, false, 10},      {30, -1, true, 25},
      {25, -1, true, 1},        {26, 1, true, 50},        {9990, 1, true, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " by " << c.direction << (c.large ? " large" : ""));
    BitmapSize size = fresh();
    // With this source a width of n gives the scale n / 10000, so each starting width in the table
    // can be committed exactly.
    ASSERT_TRUE(size.source_changed(10000, 10000).has_value());
    ASSERT_TRUE(size.commit(0, 0, c.from).has_value());
    ASSERT_TRUE(size.step(0, 0, c.direction, c.large).has_value());
    EXPECT_EQ(size.entries[0].width, c.to);
    EXPECT_EQ(size.entries[0].height, c.to);  // the square source keeps the sides equal
  }
}

TEST(BitmapSize, StepRefusesAnUnknownSideOrDirection) {
  // Side 2 is refused although commit accepts 2 for the scale: only the width and the height can
  // be stepped. The direction has to be exactly -1 or 1; -5 is not read as merely downwards.
  const struct {
    std::int64_t entry;
    std::int64_t side;
    std::int64_t direction;
  } cases[] = {{2, 0, 1}, {0, 2, 1}, {0, -1, 1}, {0, 0, 0}, {0, 0, 2}, {0, 0, -5}};
  for (const auto& c : cases) {
    BitmapSize size = fresh();
    const auto stepped = size.step(c.entry, c.side, c.direction, false);
    ASSERT_FALSE(stepped.has_value());
    EXPECT_EQ(stepped.error(), kStepSentence);
    EXPECT_EQ(size, fresh());
  }
}

}  // namespace
}  // namespace quillory::gui
