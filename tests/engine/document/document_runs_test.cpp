// How a document run ends: the kind of every failure at the public entries,
// cancel requests between stages, stages that fail and are asked again,
// export options out of range, and documents of separate sessions traced on
// separate threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/automatic_run.h"
#include "engine/document/image_document.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Flat artwork small enough to trace in a moment: a background, a bar and a
// disc whose colours and place depend on `variant`.
std::vector<std::uint8_t> shapes(std::uint64_t w, std::uint64_t h, int variant) {
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(y * w + x) * 4];
      const double dx = static_cast<double>(x) - (14.0 + variant * 4), dy = static_cast<double>(y) - 15.0;
      std::array<std::uint8_t, 3> bgr = {240, 240, 240};
      if (x > 24 && y > 4 && y < 26) bgr = {40, 40, static_cast<std::uint8_t>(200 - variant * 60)};
      if (dx * dx + dy * dy < 64.0) bgr = {static_cast<std::uint8_t>(180 + variant * 30), 90, 20};
      p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2], p[3] = 255;
    }
  }
  return px;
}

constexpr std::uint64_t kWidth = 40, kHeight = 30;

struct Traced {
  CoreSession session;
  ImageDocument doc = session.create_document();
  explicit Traced(int variant = 0) {
    EXPECT_TRUE(doc.set_source(kWidth, kHeight, shapes(kWidth, kHeight, variant), false, 0));
  }
  std::expected<AutomaticOutcome, Error> trace(const AutomaticStageObserver* stages = nullptr,
                                               const ProgressObserver* progress = nullptr,
                                               const ProgressReporter& whole = ProgressReporter()) {
    return automatic_run::run(doc, Json{{"extension", ".png"}}, progress, stages, whole);
  }
};

fs::path scratch(const std::string& name) {
  const fs::path dir = test_svg::scratch_dir() / ("runs-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(DocumentErrors, EachEntryAnswersItsKind) {
  // A file that is no image: input.
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  auto decoded = image_input::decode_image(junk);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, ErrorKind::input);

  // A cancel in the middle of smoothing: cancelled, and the document traces
  // again once the caller cleared the request.
  Traced t;
  int smoothing_reports = 0;
  const ProgressObserver cancel_in_smoothing = [&](const DocumentProgress& p,
                                                   const DocumentSnapshot&) -> std::expected<void, Error> {
    if (p.stage == "smoothing" && ++smoothing_reports == 3) t.doc.request_cancel();
    return {};
  };
  auto stopped = t.trace(nullptr, &cancel_in_smoothing);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), cancelled_error());
  EXPECT_EQ(smoothing_reports, 3);
  EXPECT_FALSE(t.doc.live_snapshot().fitting);
  t.doc.clear_cancel();
  auto traced = t.trace();
  ASSERT_TRUE(traced) << traced.error().message;
  ASSERT_TRUE(traced->snapshot.fitting && traced->snapshot.fitting->completed);

  // A save into a folder that does not exist: io, with the system's error.
  const fs::path dir = scratch("kinds");
  const fs::path missing = dir / "no-such-folder" / "out.svg";
  auto saved = t.doc.save(missing, SavePlacement::replace_existing, ExportOptions{}, SaveEnvironment{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::io);
  EXPECT_EQ(saved.error().detail, std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(saved.error().message, "Cannot save " + missing.string() + ": No such file or directory");
  // An extension that names no vector format: unsupported, nothing written.
  auto unknown = t.doc.save(dir / "out.SVG", SavePlacement::replace_existing, ExportOptions{}, SaveEnvironment{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ErrorKind::unsupported);
  EXPECT_EQ(unknown.error().message, "Export failed with status 1.");
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(t.doc.save(dir / "out.svg", SavePlacement::keep_existing, ExportOptions{}, SaveEnvironment{}));
  fs::remove_all(dir);
}

// Each stage's share of the whole run, as a caller would expect to see it:
// worked out here from the shares the run promises, not read from the run.
struct Share {
  const char* stage;
  double begin, end;
};
constexpr Share kShares[] = {{"classification", 0.0, 0.1},
                             {"palette", 0.1, 0.25},
                             {"segmentation", 0.25, 0.45},
                             {"smoothing", 0.45, 0.9},
                             {"fitting", 0.9, 1.0}};

const Share& share_of(std::string_view stage) {
  for (const Share& s : kShares) {
    if (stage == s.stage) return s;
  }
  throw std::logic_error("no share for " + std::string(stage));
}

TEST(AutomaticRun, TheCallersReporterHearsEachStageInsideItsShare) {
  Traced t;
  std::vector<double> whole_fractions;
  const ProgressReporter whole(
      [&](double f) -> std::expected<void, Error> {
        whole_fractions.push_back(f);
        return {};
      },
      StopToken());
  // Every stage report is followed by exactly one report to the whole,
  // mapped linearly into the stage's share.
  std::vector<std::pair<std::string, double>> stage_reports;
  std::size_t checked = 0;
  const ProgressObserver watch = [&](const DocumentProgress& p, const DocumentSnapshot&) -> std::expected<void, Error> {
    stage_reports.emplace_back(p.stage, p.fraction);
    return {};
  };
  std::vector<std::string> ended;
  const AutomaticStageObserver stages = [&](std::string_view stage, const TaskResult&,
                                            const AutomaticSelection&) -> std::expected<void, Error> {
    ended.emplace_back(stage);
    return {};
  };
  auto traced = t.trace(&stages, &watch, whole);
  ASSERT_TRUE(traced) << traced.error().message;
  ASSERT_FALSE(stage_reports.empty());

  // Walk both lists together: a stage's reports, then the end of its share.
  std::size_t w = 0, r = 0;
  for (const std::string& stage : ended) {
    const Share& share = share_of(stage);
    for (; r < stage_reports.size() && stage_reports[r].first == stage; ++r, ++w) {
      ASSERT_LT(w, whole_fractions.size());
      const double f = std::clamp(stage_reports[r].second, 0.0, 1.0);
      EXPECT_DOUBLE_EQ(whole_fractions[w], share.begin + (share.end - share.begin) * f) << stage;
      ++checked;
    }
    ASSERT_LT(w, whole_fractions.size());
    EXPECT_DOUBLE_EQ(whole_fractions[w++], share.end) << stage << " ends at the end of its share";
  }
  EXPECT_EQ(r, stage_reports.size());
  EXPECT_EQ(w, whole_fractions.size());
  EXPECT_EQ(checked, stage_reports.size());
  EXPECT_TRUE(std::is_sorted(whole_fractions.begin(), whole_fractions.end()));
  EXPECT_DOUBLE_EQ(whole_fractions.back(), 1.0);
}

TEST(AutomaticRun, AStopThroughTheCallersReporterCancelsMidStageAndTheDocumentTracesAgain) {
  Traced t;
  const StopToken window_stop;
  int smoothing_reports = 0;
  std::vector<double> after_stop;
  const ProgressReporter whole(
      [&](double f) -> std::expected<void, Error> {
        if (window_stop.stop_requested()) after_stop.push_back(f);
        return {};
      },
      window_stop);
  // Raised by another party in the middle of smoothing; only the caller's
  // reporter knows about it, the document's own flag is clear.
  const ProgressObserver raise_in_smoothing = [&](const DocumentProgress& p,
                                                  const DocumentSnapshot&) -> std::expected<void, Error> {
    if (p.stage == "smoothing" && ++smoothing_reports == 2) window_stop.request_stop();
    return {};
  };
  auto stopped = t.trace(nullptr, &raise_in_smoothing, whole);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(stopped.error().message, "Document task was cancelled.");
  EXPECT_EQ(smoothing_reports, 2);  // the report that saw the request was the last
  EXPECT_TRUE(after_stop.empty());  // nothing is reported once the stop is seen
  EXPECT_EQ(t.doc.live_snapshot().status, 2u);
  EXPECT_FALSE(t.doc.live_snapshot().fitting);
  // The stop became the document's own request; the caller clears both and
  // the same document traces to the end.
  EXPECT_TRUE(t.doc.cancel_flag().stop_requested());
  window_stop.clear();
  t.doc.clear_cancel();
  auto traced = t.trace(nullptr, nullptr, whole);
  ASSERT_TRUE(traced) << traced.error().message;
  ASSERT_TRUE(traced->snapshot.fitting && traced->snapshot.fitting->completed);
}

// The stages a full run reports, in order, for the image of `Traced`.
std::vector<std::string> full_run_stages() {
  Traced t;
  std::vector<std::string> stages;
  const AutomaticStageObserver record = [&](std::string_view stage, const TaskResult&,
                                            const AutomaticSelection&) -> std::expected<void, Error> {
    stages.emplace_back(stage);
    return {};
  };
  EXPECT_TRUE(t.trace(&record));
  return stages;
}

TEST(AutomaticRun, ACancelMadeBetweenStagesStopsTheRunThere) {
  const std::vector<std::string> all = full_run_stages();
  ASSERT_GE(all.size(), 4u);
  // Asked from the stage observer after each stage but the last: the run
  // answers the cancellation and no later stage reports.
  for (std::size_t k = 0; k + 1 < all.size(); ++k) {
    Traced t;
    std::vector<std::string> seen;
    const AutomaticStageObserver cancel_after = [&](std::string_view stage, const TaskResult&,
                                                    const AutomaticSelection&) -> std::expected<void, Error> {
      seen.emplace_back(stage);
      if (stage == all[k]) t.doc.request_cancel();
      return {};
    };
    auto run = t.trace(&cancel_after);
    ASSERT_FALSE(run) << all[k];
    EXPECT_TRUE(run.error().cancelled()) << all[k];
    EXPECT_EQ(seen, std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k) + 1));
  }
  // Asked before the run starts: nothing runs.
  Traced t;
  int told = 0;
  const AutomaticStageObserver count = [&](std::string_view, const TaskResult&,
                                           const AutomaticSelection&) -> std::expected<void, Error> {
    ++told;
    return {};
  };
  t.doc.request_cancel();
  auto run = t.trace(&count);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), cancelled_error());
  EXPECT_EQ(told, 0);
  EXPECT_EQ(t.doc.live_snapshot().classification.category, -1);
}

TEST(EditingRun, ACancelMadeAfterSmoothingStopsBeforeFitting) {
  Traced t;
  ASSERT_TRUE(t.trace());
  ASSERT_TRUE(t.doc.begin_editing());
  std::vector<std::string> seen;
  const StageObserver cancel_after_smoothing = [&](std::string_view stage,
                                                   const TaskResult&) -> std::expected<void, Error> {
    seen.emplace_back(stage);
    t.doc.request_cancel();
    return {};
  };
  // A fill changes the segmentation, so both stages must run.
  auto filled = t.doc.edit(Json{{"tool", "fill"}, {"x", 1}, {"y", 1}, {"color", {0.0, 0.0, 1.0, 1.0}}});
  ASSERT_TRUE(filled) << filled.error().message;
  auto finished =
      t.doc.finish_editing_with_observers(t.doc.live_snapshot().settings.to_json(), nullptr, &cancel_after_smoothing);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().cancelled());
  EXPECT_EQ(seen, std::vector<std::string>{"smoothing"});
}

// A stage that failed leaves no key claiming a result: asked again with the
// same controls it runs again and fails again with the same sentence.
TEST(StageFrame, AFailedStageFailsAgainWhenAskedAgain) {
  const ProgressObserver refuse = [](const DocumentProgress&, const DocumentSnapshot&) -> std::expected<void, Error> {
    return std::unexpected(Error("The disk is full."));
  };
  Traced t;
  ASSERT_TRUE(t.trace());
  DocumentSettings settings = t.doc.live_snapshot().settings.clone();
  settings.palette_mode = 1;
  settings.palette = {0.5f, 0.5f, 0.5f, 1.0f, 0.1f, 0.1f, 0.8f, 1.0f};
  settings.smoothness = 3;  // new smoothing and fitting keys
  Json palette_controls = settings.to_json();
  palette_controls["lower"] = 13;  // counts the automatic run did not analyse
  palette_controls["upper"] = 14;
  struct Case {
    const char* stage;
    Json controls;
  };
  // In pipeline order: each stage first runs once without failing, so that
  // the next one has what it needs.
  const Case cases[] = {{"palette", palette_controls},
                        {"segmentation", settings.to_json()},
                        {"smoothing", settings.to_json()},
                        {"fitting", settings.to_json()}};
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto failed = t.doc.run_task(c.stage, c.controls, &refuse);
      ASSERT_FALSE(failed) << c.stage << " attempt " << attempt;
      EXPECT_EQ(failed.error().message, "The disk is full.") << c.stage;
    }
    auto done = t.doc.run_task(c.stage, c.controls);
    ASSERT_TRUE(done) << c.stage << ": " << done.error().message;
    EXPECT_TRUE(done->ran) << c.stage;
  }

  // A smoothing whose segmentation has no label map fails after storing its
  // key; the key goes again, so the same request answers the same sentence.
  SegmentationSnapshot unlabelled;
  unlabelled.width = kWidth;
  unlabelled.height = kHeight;
  t.doc.install_segmentation(unlabelled, {0.5f, 0.5f, 0.5f, 1.0f}, false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = t.doc.run_task("smoothing", settings.to_json());
    ASSERT_FALSE(failed) << attempt;
    EXPECT_EQ(failed.error().message, "Document smoothing needs produced labels.");
    EXPECT_EQ(t.doc.live_snapshot().stage_keys.smoothing, "");
  }
}

TEST(DocumentExport, OptionsOutsideTheirRangesAreRefusedBeforeAnythingIsWritten) {
  Traced t;
  ASSERT_TRUE(t.trace());
  const fs::path dir = scratch("options");
  struct Case {
    const char* what;
    ExportOptions options;
  };
  const Case cases[] = {
      {"thin stroke 2", {2, 0, kLayoutGroupedCutouts, 2}},
      {"compact 2", {0, 2, kLayoutGroupedCutouts, 2}},
      {"layout 3", {0, 0, 3, 2}},
      {"layout 255", {0, 0, 255, 2}},
      {"curve mode 3", {0, 0, kLayoutGroupedCutouts, 3}},
  };
  for (const Case& c : cases) {
    int reports = 0;
    const SaveProgressObserver count = [&](std::int32_t) -> std::expected<void, Error> {
      ++reports;
      return {};
    };
    auto saved = t.doc.save_vector_file(dir / "out.svg", c.options, &count);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().message, "Choose a valid layout, thinStroke/compact booleans and DXF curveMode.");
    EXPECT_EQ(reports, 0) << c.what;
    EXPECT_TRUE(fs::is_empty(dir)) << c.what;
  }
  // The edges of every range are accepted.
  for (const ExportOptions& edge : {ExportOptions{1, 1, kLayoutStacked, 0}, ExportOptions{0, 0, kLayoutCutouts, 1}}) {
    auto saved = t.doc.save_vector_file(dir / "out.svg", edge);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->status, 0);
  }
  fs::remove_all(dir);
}

// Each session has its own random cell, so documents of two sessions traced
// on two threads at once give the bytes they give one after the other.
TEST(CoreSession, TwoThreadsTraceTheSameBytesAsOneAfterAnother) {
  const fs::path dir = scratch("threads");
  const auto trace_to = [&](int variant, const fs::path& target) {
    Traced t(variant);
    auto run = t.trace();
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(t.doc.save(target, SavePlacement::replace_existing, ExportOptions{}, SaveEnvironment{}));
  };
  trace_to(0, dir / "a-alone.svg");
  trace_to(1, dir / "b-alone.svg");
  std::thread first([&] { trace_to(0, dir / "a-together.svg"); });
  std::thread second([&] { trace_to(1, dir / "b-together.svg"); });
  first.join();
  second.join();
  const std::string a = test_svg::read_file(dir / "a-alone.svg");
  const std::string b = test_svg::read_file(dir / "b-alone.svg");
  EXPECT_NE(a, b);
  EXPECT_EQ(test_svg::read_file(dir / "a-together.svg"), a);
  EXPECT_EQ(test_svg::read_file(dir / "b-together.svg"), b);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillory
