// The batch's automatic stages asked for by JSON: the request traces the
// loaded file as the observed batch run does, and a bad request is refused
// with its sentence before any stage touches the document.

#include "engine/batch/batch_requests.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/document/session.h"
#include "tests/engine/batch/batch_test_images.h"

namespace quillory {
namespace {

using batch_test::Rgba;

constexpr Rgba kRed{230, 20, 20, 255};
constexpr Rgba kBlue{20, 20, 230, 255};
constexpr int kPngTypeCode = 2;

class BatchRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    scratch_ = std::make_unique<batch_test::ScratchFolder>("request-" + name);
    batch_test::write_bytes(scratch_->path() / "opaque.png", batch_test::two_color_png(8, 8, kRed, kBlue));
  }

  void load(BatchDocument& document, const Json& controls) {
    auto loaded = document.run_batch_load(controls, scratch_->path().string(), "opaque.png", kPngTypeCode);
    ASSERT_TRUE(loaded) << loaded.error().message;
  }

  std::unique_ptr<batch_test::ScratchFolder> scratch_;
};

// Basic controls with every choice automatic, the background included. Two
// sessions start alike, so the request and the observed run draw alike.
TEST_F(BatchRequestTest, TracesTheLoadedFileAsTheObservedRunDoes) {
  const Json controls = {{"backgroundMode", 3}};
  Json request = controls;
  request["extension"] = ".png";

  CoreSession asked_session;
  BatchDocument asked(asked_session.create_document());
  load(asked, controls);
  auto traced = request_interface::run_batch_image(asked, request);
  ASSERT_TRUE(traced) << traced.error().message;

  CoreSession observed_session;
  BatchDocument observed(observed_session.create_document());
  load(observed, controls);
  std::vector<std::string> stages;
  const AutomaticStageObserver record = [&stages](std::string_view stage, const TaskResult&,
                                                  const AutomaticSelection&) -> std::expected<void, InputError> {
    stages.emplace_back(stage);
    return {};
  };
  auto expected = observed.run_batch_image_with_observers(request, nullptr, &record);
  ASSERT_TRUE(expected) << expected.error().message;
  ASSERT_EQ(stages, (std::vector<std::string>{"classification", "palette", "segmentation", "smoothing", "fitting"}));

  EXPECT_EQ(traced->color_count, expected->color_count);
  EXPECT_EQ(traced->settings, expected->settings);
  ASSERT_TRUE(traced->snapshot.fitting && expected->snapshot.fitting);
  EXPECT_EQ(*traced->snapshot.fitting, *expected->snapshot.fitting);
  EXPECT_EQ(traced->snapshot.random_state, expected->snapshot.random_state);

  // Every alpha byte is 255: the source is opaque, so the automatic
  // background is white with alpha 0 and the background flag stays clear.
  EXPECT_EQ(traced->source_alpha_type, 0);
  EXPECT_EQ(traced->background_chosen, 0);
  EXPECT_EQ(traced->settings.background_mode, 0);
  EXPECT_EQ(traced->settings.background, (std::array<float, 4>{1, 1, 1, 0}));
  // The palette stage ran (palette mode automatic), so a count was chosen.
  EXPECT_TRUE(traced->color_count.has_value());

  // The run's results stay in the document for whoever saves it.
  const DocumentSnapshot& left = asked.document().live_snapshot();
  ASSERT_TRUE(left.fitting);
  EXPECT_EQ(*left.fitting, *traced->snapshot.fitting);
  EXPECT_EQ(left.stage_keys, traced->snapshot.stage_keys);
}

// The controls are read before "extension" is looked at, and nothing runs
// before both have passed: the document's stage keys, results and random
// state are as the load left them.
TEST_F(BatchRequestTest, RefusesBadRequestsBeforeAnyStageRuns) {
  const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {R"([".png"])", "Batch image processing requires controls with an extension."},
      {R"({})", "Batch image processing requires an extension string."},
      {R"({"extension": 5})", "Batch image processing requires an extension string."},
      {R"({"extension": null})", "Batch image processing requires an extension string."},
      {R"({"backgroundMode": 2})", "Batch backgroundMode must be 0, 1 or 3."},
      {R"({"extension": ".png", "colorCount": 13})",
       "Batch colorCount must be 0 for automatic or an integer from 2 through 12."},
      {R"({"extension": ".png", "advanced": true, "colorCount": 25})",
       "Advanced batch colorCount must be an integer from 2 through 24."},
  };
  CoreSession session;
  BatchDocument document(session.create_document());
  load(document, Json::object());
  const DocumentSnapshot before = document.document().live_snapshot();
  const std::uint32_t random_before = session.random_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto traced = request_interface::run_batch_image(document, Json::parse(c.request));
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error().message, c.message);
    const DocumentSnapshot& after = document.document().live_snapshot();
    EXPECT_EQ(after.stage_keys, before.stage_keys);
    EXPECT_EQ(after.completed, before.completed);
    EXPECT_FALSE(after.segmentation || after.contours || after.fitting);
    EXPECT_EQ(session.random_state(), random_before);
  }
}

// A document that holds no image: the request fails with the first stage's
// sentence instead of tracing nothing. Basic controls classify first;
// advanced ones go straight to the palette, which is anti-aliased by default.
TEST(BatchRequestWithoutImage, FailsWithTheFirstStagesSentence) {
  const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {R"({"extension": ".png"})", "Document classification needs dimensions of at least 2 by 2."},
      {R"({"extension": ".png", "advanced": true, "paletteMode": 1, "colorCount": 4})",
       "Anti-alias document analysis needs dimensions of at least 2 by 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    CoreSession session;
    BatchDocument document(session.create_document());
    auto traced = request_interface::run_batch_image(document, Json::parse(c.request));
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error().message, c.message);
    EXPECT_FALSE(document.document().live_snapshot().fitting);
  }
}

}  // namespace
}  // namespace quillory
