// Saving the document's fitted result as a vector file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/output/formats/svg.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// The sample segmented, smoothed and fitted once for the whole suite.
class DocumentSave : public ::testing::Test {
 protected:
  // Runs once, so every test in the suite works on the same document. Its status and cancel flag
  // carry over from one test to the next, and a test that raises the flag has to clear it before
  // it ends.
  static void SetUpTestSuite() {
    session_ = std::make_unique<CoreSession>();
    doc_ = std::make_unique<ImageDocument>(session_->create_document());
    std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto image = image_input::decode_image(bytes);
    ASSERT_TRUE(image);
    ASSERT_TRUE(doc_->set_source(image->width, image->height, image->pixels, image->has_alpha, 0));
    // Both values are needed for a run without classification: basic processing refuses an
    // unclassified category, and the default palette mode asks for a fixed palette, which these
    // settings do not supply.
    DocumentSettings settings;
    settings.category = 2;
    settings.quality = 0;
    settings.palette_mode = 2;
    // The order is fixed: smoothing refuses to run without a completed segmentation, and fitting
    // without completed contours.
    for (const char* stage : {"segmentation", "smoothing", "fitting"}) {
      auto run = doc_->run_task(stage, settings.to_json());
      ASSERT_TRUE(run) << stage << ": " << run.error().message;
    }
    // A cancelled stage also comes back from run_task as a success, so only the completed flag
    // proves that there is geometry to export.
    ASSERT_TRUE(doc_->live_snapshot().fitting && doc_->live_snapshot().fitting->completed);
  }
  static void TearDownTestSuite() {
    doc_.reset();
    session_.reset();
  }

  void SetUp() override {
    // Each test gets a directory of its own name. Emptying it first removes what an aborted run
    // left, so that entries() starts from 0.
    dir_ = test_svg::scratch_dir() /
           ("save-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Counts direct children only. The tests use it to see that a save leaves nothing beside its
  // target, such as a partial file.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  // The SVG the writer makes of the fitted result, derived without the document's save.
  static std::string expected_svg(std::uint8_t layout) {
    const DocumentSnapshot& s = doc_->live_snapshot();
    OutputRequest r;
    // The request points into the document's live result instead of copying it, so it must be used
    // before another stage changes that result.
    r.geometry = &s.fitting->geometry;
    r.source_width = s.source.width;
    r.source_height = s.source.height;
    r.layout = layout;
    return *svg::export_svg(r);
  }

  static std::unique_ptr<CoreSession> session_;
  static std::unique_ptr<ImageDocument> doc_;
  fs::path dir_;
};

std::unique_ptr<CoreSession> DocumentSave::session_;
std::unique_ptr<ImageDocument> DocumentSave::doc_;

TEST_F(DocumentSave, WithoutFittingNothingIsWritten) {
  // A new document is needed here because the shared one is already fitted. Missing geometry is an
  // error of the call itself, whereas a failed write returns a value with a nonzero status.
  CoreSession session;
  ImageDocument empty = session.create_document();
  const auto result = empty.save_vector_file(dir_ / "out.svg", ExportOptions{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Document export needs completed fitted geometry.");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(DocumentSave, WriteStatusesZeroOneAndFour) {
  ExportOptions stacked;
  stacked.layout = kLayoutStacked;
  const auto written = doc_->save_vector_file(dir_ / "out.svg", stacked);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (VectorWriteOutcome{0, std::nullopt}));
  EXPECT_EQ(doc_->live_snapshot().status, 0u);
  EXPECT_EQ(test_svg::read_file(dir_ / "out.svg"), expected_svg(kLayoutStacked));
  EXPECT_TRUE(test_svg::parse_and_render(dir_ / "out.svg", 400, 300).has_value());

  // The extension is matched by case: "SVG" finds no writer and gives status 1. The count stays at
  // 1, the file of the first save.
  const auto unknown = doc_->save_vector_file(dir_ / "out.SVG", ExportOptions{});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 1);
  EXPECT_EQ(doc_->live_snapshot().status, 1u);
  EXPECT_EQ(entries(), 1u);

  // The parent directory does not exist. The save reports this as status 4 with an error and does
  // not create the directory, or the count of 2 after the DXF save would be 3.
  const auto missing = doc_->save_vector_file(dir_ / "gone" / "out.svg", ExportOptions{});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 4);
  EXPECT_TRUE(missing->error.has_value());
  EXPECT_EQ(doc_->live_snapshot().status, 4u);

  // DXF takes the document's palette for its colour layers.
  const auto dxf = doc_->save_vector_file(dir_ / "out.dxf", ExportOptions{});
  ASSERT_TRUE(dxf) << dxf.error().message;
  EXPECT_EQ(*dxf, (VectorWriteOutcome{0, std::nullopt}));
  EXPECT_EQ(entries(), 2u);

  // EMF without a device from the caller is laid out against the platform's
  // reference display: a complete file whose header record says " EMF".
  const auto emf = doc_->save_vector_file(dir_ / "out.emf", ExportOptions{});
  ASSERT_TRUE(emf) << emf.error().message;
  EXPECT_EQ(*emf, (VectorWriteOutcome{0, std::nullopt}));
  const std::string bytes = test_svg::read_file(dir_ / "out.emf");
  // Also keeps the reads below in range, the last of which is at offset 51.
  ASSERT_GT(bytes.size(), 88u);
  // The explicit length matters: built from the literal alone, the string would end at the first
  // zero byte and hold one character.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(40, 4), " EMF");
  std::uint32_t size = 0;
  // Joins the little-endian file size at offset 48. Bytes 10 27 00 00 (hex) give 16 + 39 * 256 =
  // 10000. The cast to unsigned char keeps bytes above 127 from being sign-extended into the
  // higher bits.
  for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[48 + i])) << (8 * i);
  EXPECT_EQ(size, bytes.size());
}

TEST_F(DocumentSave, ReplaceAndNoReplacePaths) {
  const fs::path target = dir_ / "out.svg";
  test_svg::write_file(target, "old");
  // This call and the admitted one with a final false refuse an existing target with status 4 and
  // keep its content. The call with only an environment replaces it.
  const auto safe = doc_->save_vector_file_safely(target, ExportOptions{});
  ASSERT_TRUE(safe);
  EXPECT_EQ(safe->status, 4);
  EXPECT_EQ(test_svg::read_file(target), "old");
  const auto refused = doc_->save_vector_file_admitted(target, ExportOptions{}, SaveEnvironment{}, false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 4);
  EXPECT_EQ(test_svg::read_file(target), "old");
  EXPECT_EQ(entries(), 1u);

  const auto replaced = doc_->save_vector_file_with_environment(target, ExportOptions{}, SaveEnvironment{});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->status, 0);
  // Default options produce the grouped cutouts layout, so the expected text is built with that
  // one.
  EXPECT_EQ(test_svg::read_file(target), expected_svg(kLayoutGroupedCutouts));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(DocumentSave, AFailureInTheMiddleLeavesTheTargetUnchanged) {
  const fs::path target = dir_ / "out.svg";
  const std::string old = "the previous export\r\n";
  // The plain failure has to come first: the cancellation leaves the flag raised, which would stop
  // a following round before its third report. The flag is left up after the loop on purpose, for
  // the save below.
  for (const InputError& answer : {InputError("The disk is full."), cancelled_error()}) {
    test_svg::write_file(target, old);
    int calls = 0;
    const SaveProgressObserver observer = [&](std::int32_t) -> std::expected<void, InputError> {
      // Refusing the third report stops a save already under way. The count of exactly 3 below
      // shows that the observer is not called again after it refuses.
      if (++calls == 3) return std::unexpected(answer);
      return {};
    };
    const auto result = doc_->save_vector_file(target, ExportOptions{}, &observer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), answer);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(test_svg::read_file(target), old);
    EXPECT_EQ(entries(), 1u);
    // Only a cancellation raises the cancel flag.
    EXPECT_EQ(doc_->cancel_flag().stop_requested(), answer.cancelled());
  }
  // The raised flag stops the next save until the caller clears it.
  const auto stopped = doc_->save_vector_file(target, ExportOptions{});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().cancelled());
  EXPECT_EQ(test_svg::read_file(target), old);
  doc_->clear_cancel();
  const auto again = doc_->save_vector_file(target, ExportOptions{});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 0);
}

TEST_F(DocumentSave, ACancelFlagSetFromOutsideStopsTheSave) {
  const fs::path target = dir_ / "out.svg";
  const SaveProgressObserver observer = [&](std::int32_t percent) -> std::expected<void, InputError> {
    // The observer itself keeps answering success, so the save can only stop by checking the flag.
    // Reports up to 6 percent pass, which puts the request after the start of the save.
    if (percent > 6) doc_->request_cancel();  // as the window's thread would
    return {};
  };
  const auto result = doc_->save_vector_file(target, ExportOptions{}, &observer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Document task was cancelled.");
  EXPECT_TRUE(result.error().cancelled());
  // There was no earlier target here, so a stopped save must leave the directory empty.
  EXPECT_EQ(entries(), 0u);
  // The document outlives this test, and a flag left raised would stop the next test's save.
  doc_->clear_cancel();
}

}  // namespace
}  // namespace quillory
