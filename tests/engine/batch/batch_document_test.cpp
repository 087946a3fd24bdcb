/*
 * Runs a batch document against small PNG files in a scratch folder, from loading through tracing
 * to the settings it reports. A load must come before a trace: it reads the file and installs the
 * controls, and the trace then settles the automatic choices and reports each stage to an
 * observer. The fixture's trace helper does both steps and records what the observer saw, so tests
 * can tell which stages ran, in what order and with which settings. Other tests call the two steps
 * themselves to check refusals and cancellation.
 */
#include "engine/batch/batch_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/document/session.h"
#include "tests/engine/batch/batch_test_images.h"

namespace quillory {
namespace {

using batch_test::Rgba;

constexpr Rgba kRed{230, 20, 20, 255};
constexpr Rgba kBlue{20, 20, 230, 255};
constexpr Rgba kClear{0, 0, 0, 0};
// Handed to each load; the document gives it back as its shadow_control.
constexpr int kPngTypeCode = 2;

class BatchDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The folder carries the running test's name, so tests of this fixture do not write into each
    // other's files.
    scratch_ = std::make_unique<batch_test::ScratchFolder>("document-" + name);
    batch_test::write_bytes(base() / "opaque.png", batch_test::two_color_png(8, 8, kRed, kBlue));
    // Same size and first colour as opaque.png, but the second colour has alpha 0. The source
    // therefore has only alpha values 255 and 0, with nothing between.
    batch_test::write_bytes(base() / "cutout.png", batch_test::two_color_png(8, 8, kRed, kClear));
  }

  const std::filesystem::path& base() const { return scratch_->path(); }

  // Loads the file and traces it, recording the stages reported.
  std::expected<BatchTracing, InputError> trace(const std::string& controls, const std::string& file) {
    const Json parsed = Json::parse(controls);
    if (auto loaded = document_.run_batch_load(parsed, base().string(), file, kPngTypeCode); !loaded)
      return std::unexpected(loaded.error());
    // The load gets the controls as the test wrote them; only the copy for the tracing gains the
    // extension, which that step insists on.
    Json with_extension = parsed;
    with_extension["extension"] = ".png";
    const AutomaticStageObserver stages = [this](
                                              std::string_view stage, const TaskResult& result,
                                              const AutomaticSelection& selection) -> std::expected<void, InputError> {
      // The three vectors grow together, one entry per reported stage, so the same index means the
      // same stage in each. They are not emptied between calls; a test that traces twice must
      // clear what it reads.
      stages_.emplace_back(stage);
      selections_.push_back(selection);
      ran_with_.push_back(result.settings);
      // An empty success lets the run go on to its next stage; an error here would end it.
      return {};
    };
    return document_.run_batch_image_with_observers(with_extension, nullptr, &stages);
  }

  // Must stay above document_, whose initialiser uses it. Members are built in this order and
  // destroyed in reverse, so the session also outlives the document.
  CoreSession session_;
  BatchDocument document_{session_.create_document()};
  std::unique_ptr<batch_test::ScratchFolder> scratch_;
  std::vector<std::string> stages_;
  std::vector<AutomaticSelection> selections_;
  std::vector<DocumentSettings> ran_with_;
};

TEST_F(BatchDocumentTest, BatchSettingsLayTheControlsOverTheDocument) {
  DocumentSettings current;
  // Neither this nor curve_complexity appears in the controls below, so both must come back as
  // defaults, not as the values committed here. The check tells the two apart only while the
  // defaults differ from 11 and 2.
  current.smoothness = 11;  // one of the ten: replaced by its default
  current.curve_complexity = 2;
  ASSERT_TRUE(document_.document().commit_settings(current.to_json()));
  const auto controls = read_batch_controls(Json::parse(R"({"complexity": 9, "palette": [0, 0.5, 1, 1]})"));
  ASSERT_TRUE(controls) << controls.error().message;

  const auto settings = document_.batch_settings(*controls);
  ASSERT_TRUE(settings) << settings.error().message;
  const DocumentSettings defaults;
  EXPECT_EQ(settings->complexity, 9);
  EXPECT_EQ(settings->smoothness, defaults.smoothness);
  EXPECT_EQ(settings->curve_complexity, defaults.curve_complexity);
  // From here on the controls gave no value. 3 leaves category, quality and palette mode
  // automatic, and background mode 1 goes with an opaque white background.
  EXPECT_EQ(settings->category, 3);
  EXPECT_EQ(settings->quality, 3);
  EXPECT_EQ(settings->palette_mode, 3);
  EXPECT_EQ(settings->background_mode, 1);
  EXPECT_FALSE(settings->advanced);
  EXPECT_EQ(settings->background, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(settings->palette, (std::vector<float>{0, 0.5f, 1, 1}));
}

TEST_F(BatchDocumentTest, LoadFailuresLeaveTheDocumentEmptyAndMarked) {
  batch_test::write_bytes(base() / "text.png", {'h', 'e', 'l', 'l', 'o'});
  // The name and type code say PNG but the bytes do not, so the refusal shows that the content
  // decides the format.
  std::filesystem::create_directories(base() / "folder.png");
  // Larger than a run reads: refused from its size, without reading it
  // (the file is sparse and costs no disk space).
  { std::ofstream huge(base() / "huge.png", std::ios::binary); }
  // The block above has closed the stream before the file is resized. One byte past the limit
  // tests its edge.
  std::filesystem::resize_file(base() / "huge.png", kMaxBatchInputBytes + 1);

  struct Case {
    const char* file;
    // Owns its text because two of the messages are temporaries built from the system's error
    // codes; a pointer into them would dangle. Taking them from the library also keeps the test
    // free of one platform's wording.
    std::string message;
  };
  const Case cases[] = {
      {"text.png", "Unsupported image format. PNG, BMP, JPEG, GIF and TIFF are currently implemented."},
      {"missing.png", std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"folder.png", std::make_error_code(std::errc::is_a_directory).message()},
      {"huge.png", "Image file is larger than 1 GiB; batch processing reads at most 1 GiB per file."},
  };
  for (const Case& c : cases) {
    // Each row starts from a loaded image, so the width falling from 8 to 0 proves that the failed
    // load emptied the document, and was not simply left over from the row before.
    ASSERT_TRUE(document_.run_batch_load(Json::object(), base().string(), "opaque.png", kPngTypeCode));
    EXPECT_EQ(document_.snapshot().source.width, 8u);
    const auto loaded = document_.run_batch_load(Json::object(), base().string(), c.file, kPngTypeCode);
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_EQ(loaded.error().message, c.message);
    EXPECT_EQ(document_.snapshot().status, 1u) << c.file;
    EXPECT_EQ(document_.snapshot().source.width, 0u) << c.file;
  }
}

TEST_F(BatchDocumentTest, LoadTellsTheImageAndInstallsTheSettings) {
  const auto absolute = (base() / "cutout.png").string();
  // The base folder is unrelated to the file, which shows that an absolute path is used without
  // it.
  const auto loaded = document_.run_batch_load(Json::parse(R"({"quality": 1, "palette": [0, 0, 1, 1]})"), "/elsewhere",
                                               absolute, kPngTypeCode);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->format, "png");
  EXPECT_TRUE(loaded->has_alpha);
  const DocumentSnapshot snapshot = document_.snapshot();
  EXPECT_EQ(snapshot.status, 0u);
  EXPECT_EQ(snapshot.source.width, 8u);
  EXPECT_EQ(snapshot.settings.quality, 1);
  EXPECT_EQ(snapshot.settings.palette, (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(document_.document().shadow_control(), kPngTypeCode);

  // Refused controls touch nothing.
  EXPECT_EQ(
      document_.run_batch_load(Json::parse(R"({"backgroundMode": 2})"), base().string(), "opaque.png", kPngTypeCode)
          .error()
          .message,
      "Batch backgroundMode must be 0, 1 or 3.");
  // A file that cannot be read empties the document, but controls are checked earlier, so the
  // image loaded before is still there.
  EXPECT_EQ(document_.snapshot().source.width, 8u);
}

TEST_F(BatchDocumentTest, TracingNeedsTheFilesExtension) {
  ASSERT_TRUE(document_.run_batch_load(Json::object(), base().string(), "opaque.png", kPngTypeCode));
  const AutomaticStageObserver stages = [this](std::string_view stage, const TaskResult&,
                                               const AutomaticSelection&) -> std::expected<void, InputError> {
    stages_.emplace_back(stage);
    return {};
  };
  // A missing extension and one of the wrong type get the same sentence.
  for (const char* controls : {"{}", R"({"extension": 1})"}) {
    const auto traced = document_.run_batch_image_with_observers(Json::parse(controls), nullptr, &stages);
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error().message, "Batch image processing requires an extension string.");
  }
  // The observer would have recorded a stage, so an empty list shows the refusal came before the
  // first one was reported.
  EXPECT_TRUE(stages_.empty());
}

TEST_F(BatchDocumentTest, ChosenValuesAreKeptAndOnlyAutomaticOnesClassified) {
  // Only category is automatic here, which is enough to bring in the classification stage; the
  // other three choices must survive it.
  const auto traced = trace(R"({"category": 3, "quality": 0, "paletteMode": 1, "colorCount": 2})", "opaque.png");
  ASSERT_TRUE(traced) << traced.error().message;
  EXPECT_EQ(stages_, (std::vector<std::string>{"classification", "palette", "segmentation", "smoothing", "fitting"}));
  // The classification is told the settings before its choices are applied.
  EXPECT_EQ(selections_[0].settings.category, 3);
  // No count exists yet, although the controls ask for 2: it is filled in by the time the last
  // stage reports.
  EXPECT_EQ(selections_[0].color_count, std::nullopt);
  // The test does not fix which category the classifier picks, only that the traced settings carry
  // the same one.
  const std::int32_t classified = document_.document().live_snapshot().classification.category;
  EXPECT_EQ(traced->settings.category, classified);
  EXPECT_EQ(traced->settings.quality, 0);
  EXPECT_EQ(traced->settings.palette_mode, 1);
  EXPECT_EQ(traced->color_count, 2u);
  // Two colours of four floats each.
  EXPECT_EQ(traced->settings.palette.size(), 8u);
  EXPECT_EQ(selections_.back().color_count, 2u);
  ASSERT_TRUE(traced->snapshot.fitting.has_value());
  EXPECT_TRUE(traced->snapshot.fitting->completed);
}

TEST_F(BatchDocumentTest, AdvancedControlsAreNeverClassified) {
  // Category 3 would call for classification with basic controls. With advanced set the run starts
  // at the palette, and three colours give 12 floats.
  const auto traced = trace(R"({"advanced": true, "category": 3, "paletteMode": 1, "colorCount": 3})", "opaque.png");
  ASSERT_TRUE(traced) << traced.error().message;
  EXPECT_EQ(stages_, (std::vector<std::string>{"palette", "segmentation", "smoothing", "fitting"}));
  EXPECT_EQ(traced->color_count, 3u);
  EXPECT_EQ(traced->settings.palette.size(), 12u);
  EXPECT_TRUE(traced->settings.advanced);
}

TEST_F(BatchDocumentTest, AFlexiblePaletteKeepsTheControlsPalette) {
  // The palette holds the image's own two colours as fractions of 255, blue first and then red: 20
  // / 255 is 0.0784 and 230 / 255 is 0.9020.
  const auto traced = trace(
      R"({"category": 2, "quality": 0, "paletteMode": 2, "palette": [0.0784313753, 0.0784313753, 0.901960790, 1, 0.901960790, 0.0784313753, 0.0784313753, 1]})",
      "opaque.png");
  ASSERT_TRUE(traced) << traced.error().message;
  EXPECT_EQ(stages_, (std::vector<std::string>{"segmentation", "smoothing", "fitting"}));
  // With the palette stage skipped no count is chosen, even though the palette has two colours.
  EXPECT_EQ(traced->color_count, std::nullopt);
  EXPECT_EQ(traced->settings.palette.size(), 8u);
  // The blue channel of the first colour. It would be 0.0784 if the two colours had changed
  // places.
  EXPECT_FLOAT_EQ(traced->settings.palette[2], 0.90196079f);
}

TEST_F(BatchDocumentTest, AutomaticTransparencyFollowsTheSourcesAlpha) {
  struct Case {
    const char* file;
    std::int32_t mode;
    float alpha;
    std::uint8_t alpha_type;
  };
  // Artwork with blending: an all-or-nothing alpha keeps its cut-outs.
  for (const Case& c : {Case{"opaque.png", 0, 0.0f, 0}, Case{"cutout.png", 1, 1.0f, 1}}) {
    // trace appends to the list, so without this the front() check in the second round would look
    // at the first round's stages.
    stages_.clear();
    // Everything but the background is fixed, so differences between the two files come from their
    // alpha alone.
    const auto traced =
        trace(R"({"category": 1, "quality": 0, "paletteMode": 1, "colorCount": 2, "backgroundMode": 3})", c.file);
    ASSERT_TRUE(traced) << c.file << ": " << traced.error().message;
    EXPECT_EQ(traced->source_alpha_type, c.alpha_type) << c.file;
    EXPECT_EQ(traced->background_chosen, c.mode) << c.file;
    EXPECT_EQ(traced->settings.background_mode, c.mode) << c.file;
    EXPECT_EQ(traced->settings.background, (std::array<float, 4>{1, 1, 1, c.alpha})) << c.file;
    // Choosing the background is not reported as a stage of its own, and nothing was left to
    // classify.
    EXPECT_EQ(stages_.front(), "palette");
  }
  // A chosen transparency stays as it is.
  const auto kept =
      trace(R"({"category": 1, "quality": 0, "paletteMode": 1, "colorCount": 2, "backgroundMode": 0})", "cutout.png");
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->settings.background_mode, 0);
  // Mode 0 chosen by the controls keeps alpha 1, whereas mode 0 picked automatically for the
  // opaque file came with alpha 0.
  EXPECT_EQ(kept->settings.background, (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(BatchDocumentTest, AStageObserverCancellationEndsTheTracing) {
  ASSERT_TRUE(document_.run_batch_load(Json::object(), base().string(), "opaque.png", kPngTypeCode));
  const AutomaticStageObserver stages = [](std::string_view stage, const TaskResult&,
                                           const AutomaticSelection&) -> std::expected<void, InputError> {
    // Fails partway, after the palette stage has been let through, so the run has work behind it
    // when it is stopped.
    if (stage == "segmentation") return std::unexpected(cancelled_error());
    return {};
  };
  const auto traced = document_.run_batch_image_with_observers(
      Json::parse(R"({"category": 2, "quality": 0, "paletteMode": 1, "colorCount": 2, "extension": ".png"})"), nullptr,
      &stages);
  ASSERT_FALSE(traced);
  EXPECT_EQ(traced.error().message, kCancelledMessage);
  // The observer only returned an error; the run itself raises the document's cancel flag in
  // response.
  EXPECT_TRUE(document_.document().cancel_flag()->load());
  EXPECT_FALSE(document_.document().live_snapshot().fitting.has_value());
}

}  // namespace
}  // namespace quillory
