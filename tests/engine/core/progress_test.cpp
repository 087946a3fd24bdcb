// The shared stop request, the progress reporter's sub-ranges and the error
// kinds the stop check answers with.

#include "engine/core/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/core/broken_invariant.h"

namespace quillory {
namespace {

TEST(Error, APlainSentenceIsAnInputErrorAndKindsCompare) {
  const Error plain = "Document lower must be an integer from 2 through 24.";
  EXPECT_EQ(plain.kind, ErrorKind::input);
  EXPECT_FALSE(plain.detail);
  // The cancellation keeps its sentence but is known by its kind alone.
  EXPECT_EQ(cancelled_error().message, "Document task was cancelled.");
  EXPECT_TRUE(cancelled_error().cancelled());
  EXPECT_FALSE(Error(std::string(kCancelledMessage)).cancelled());
  EXPECT_NE(Error(std::string(kCancelledMessage)), cancelled_error());
  EXPECT_EQ(out_of_memory_error().kind, ErrorKind::out_of_memory);
  const Error io = io_error("Cannot save x.svg: No such file or directory",
                            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind, ErrorKind::io);
  EXPECT_EQ(io.detail, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(StopToken, CopiesShareOneRequestThatOnlyClearForgets) {
  const StopToken token;
  const StopToken copy = token;
  EXPECT_EQ(copy, token);
  EXPECT_NE(StopToken(), token);
  EXPECT_TRUE(token.check());
  std::thread other([copy] { copy.request_stop(); });
  other.join();
  EXPECT_TRUE(token.stop_requested());
  auto stopped = token.check();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().cancelled());
  token.clear();
  EXPECT_FALSE(copy.stop_requested());
  // A token over a flag made elsewhere shares that flag.
  const auto shared = std::make_shared<std::atomic<bool>>(false);
  const StopToken wrapped = shared;
  shared->store(true);
  EXPECT_TRUE(wrapped.stop_requested());
  wrapped.clear();
  EXPECT_FALSE(wrapped->load());
}

// Worked by hand: a stage given [0.2, 0.6] of the whole reports 0.5 of its
// own range at 0.2 + 0.4 * 0.5 = 0.4; a step given [0.5, 1] of that stage
// spans [0.4, 0.6] of the whole, so its 0.25 is 0.4 + 0.2 * 0.25 = 0.45.
TEST(ProgressReporter, SubRangesMapIntoTheCallersShare) {
  std::vector<double> seen;
  const StopToken stop;
  const ProgressReporter whole(
      [&](double f) -> std::expected<void, Error> {
        seen.push_back(f);
        return {};
      },
      stop);
  const ProgressReporter stage = whole.sub_range(0.2, 0.6);
  const ProgressReporter step = stage.sub_range(0.5, 1.0);
  struct Case {
    const ProgressReporter* reporter;
    double fraction;
    double expected;
  };
  const Case cases[] = {
      {&whole, 0.3, 0.3},
      {&stage, 0.0, 0.2},
      {&stage, 0.5, 0.4},
      {&stage, 1.0, 0.6},
      {&step, 0.0, 0.4},
      {&step, 0.25, 0.45},
      {&step, 1.0, 0.6},
      // Out-of-range and NaN fractions stay inside the share.
      {&stage, 1.5, 0.6},
      {&stage, -1.0, 0.2},
      {&stage, std::nan(""), 0.2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.reporter->report(c.fraction));
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back(), c.expected) << c.fraction;
  }
  EXPECT_THROW(stage.sub_range(0.6, 0.2), BrokenInvariant);
  EXPECT_THROW(stage.sub_range(0.0, 1.5), BrokenInvariant);
}

TEST(ProgressReporter, AStopRequestOrASinkErrorEndsTheReport) {
  int told = 0;
  const StopToken stop;
  const ProgressReporter reporter(
      [&](double) -> std::expected<void, Error> {
        if (++told == 2) return std::unexpected(Error("The disk is full."));
        return {};
      },
      stop);
  EXPECT_TRUE(reporter.report(0.1));
  auto refused = reporter.sub_range(0.5, 1.0).report(0.1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The disk is full.");
  stop.request_stop();
  auto stopped = reporter.report(0.2);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().cancelled());
  EXPECT_EQ(told, 2);  // the sink is not told once a stop was requested
  EXPECT_FALSE(reporter.check());
  // A reporter without a sink or a stop request reports nowhere and never stops.
  EXPECT_TRUE(ProgressReporter().report(0.5));
  EXPECT_EQ(stage_name(Stage::segmentation), "segmentation");
}

}  // namespace
}  // namespace quillory
