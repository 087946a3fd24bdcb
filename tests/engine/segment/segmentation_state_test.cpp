/*
 * Checks the progress side of a segmentation run: the embedded table that maps a stage, step and
 * percent to an overall fraction, and the SegmentationState that applies it. A state is built from
 * an optional previous snapshot, a size and an optional palette; run() then makes a first report
 * of its own, hands the segmenter a callback, and passes that callback's reports to the observer.
 * Stub segmenters stand in for the real algorithm, so each test scripts the exact reports and
 * compares what the observer saw with what the snapshot holds afterwards. Errors travel back
 * through the same chain as std::expected values, which is why the stubs return a failed progress
 * call at once.
 */
#include "engine/segment/segmentation_state.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quillory_embedded.h"

namespace quillory {
namespace {

// The order matters twice: entry i names the profile in value column i + 1 of kCondensed, and the
// embedded JSON must list its profiles in this same order.
const char* const kProfiles[4] = {"segmentation-unlimited-aliased", "segmentation-unlimited-antialiased",
                                  "segmentation-fixed-aliased", "segmentation-fixed-antialiased"};

// The measured progress points, condensed: a single number a is [a, a, 0, 0],
// "a to b by p" is [a, b, 0, p], "-" is no entry; fractions are single precision.
constexpr std::string_view kCondensed = R"(
| "2:-1" | 0.059102 | 0.028489 | 0.18584 | 0.008159 |
| "2:0" | 0.98434 | 0.211287 | 0.359279 | 0.265513 |
| "2:1" | 0.059102 | 0.028489 | 0.470147 | 0.008159 |
| "2:2" | 0.059435 to 0.071468 by 49 | 0.02863 to 0.033652 by 48 | 0.625665 | 0.008499 to 0.018967 by 47 |
| "2:3" | 0.104646 to 0.931274 by 49 | 0.050692 to 0.202253 by 49 | 0.686925 | 0.046692 to 0.249628 by 49 |
| "2:4" | 0.967715 | 0.208348 | 0.687255 | 0.259646 |
| "3:0" | 0.059435 to 0.071468 by 49 | 0.02863 to 0.033652 by 48 | - | 0.008499 to 0.018967 by 47 |
| "3:1" | 0.104646 to 0.931274 by 49 | 0.050692 to 0.202253 by 49 | - | 0.046692 to 0.249628 by 49 |
| "3:2" | 0.967715 | 0.208348 | - | 0.259646 |
| "3:3" | 0.984247 | 0.211287 | - | 0.265513 |
| "3:4" | 0.984276 to 0.98434 by 50 | 0.999961 | - | 0.999962 |
| "4:-2" | - | 0.999961 | - | 0.999962 |
| "4:-1" | - | 0.211302 | - | 0.265546 |
| "4:0" | - | 0.211796 to 0.214297 by 3 | - | 0.268019 to 0.273634 by 3 |
| "4:1" | - | 0.214307 to 0.290937 by 49 | - | 0.273643 to 0.391428 by 48 |
| "4:2" | - | 0.29238 to 0.298967 by 2 | - | 0.392925 to 0.40496 by 2 |
| "4:3" | - | 0.298978 to 0.304531 by 48 | - | 0.404973 to 0.428252 by 35 |
| "4:4" | - | 0.304897 to 0.325012 by 3 | - | 0.429063 to 0.450361 by 3 |
| "4:5" | - | 0.325025 to 0.408284 by 49 | - | 0.450373 to 0.548616 by 48 |
| "4:6" | - | 0.408635 to 0.415029 by 2 | - | 0.550539 to 0.561532 by 2 |
| "4:7" | - | 0.415042 to 0.422807 by 48 | - | 0.561558 to 0.585885 by 45 |
| "4:8" | - | 0.423045 to 0.436153 by 3 | - | 0.586389 to 0.635276 by 1 |
| "4:9" | - | 0.436153 | - | 0.635276 |
| "4:10" | - | 0.436153 | - | 0.635276 |
| "4:11" | - | 0.436153 | - | 0.635276 |
| "4:12" | - | 0.436153 | - | 0.635276 |
| "4:13" | - | 0.436153 | - | 0.635276 |
| "4:14" | - | 0.436153 | - | 0.635276 |
| "4:15" | - | 0.436153 | - | 0.635276 |
| "4:16" | - | 0.46503 to 0.465121 by 50 | - | 0.656551 to 0.656692 by 50 |
| "4:17" | - | 0.466325 | - | 0.65839 |
| "4:18" | - | 0.466333 to 0.471057 by 3 | - | 0.658397 to 0.666168 by 3 |
| "4:19" | - | 0.471065 to 0.528708 by 49 | - | 0.666178 to 0.709106 by 48 |
| "4:20" | - | 0.531182 to 0.535339 by 2 | - | 0.710666 to 0.715026 by 2 |
| "4:21" | - | 0.53535 | - | 0.715044 |
| "4:22" | - | 0.535416 to 0.551774 by 3 | - | 0.715159 to 0.728366 by 3 |
| "4:23" | - | 0.551786 to 0.626646 by 49 | - | 0.728381 to 0.767935 by 48 |
| "4:24" | - | 0.628898 to 0.63289 by 2 | - | 0.770336 to 0.774714 by 2 |
| "4:25" | - | 0.632901 | - | 0.774725 |
| "4:26" | - | 0.632926 to 0.639271 by 50 | - | 0.774725 |
| "4:27" | - | 0.642659 to 0.65762 by 3 | - | 0.780664 to 0.792525 by 3 |
| "4:28" | - | 0.657632 to 0.717049 by 49 | - | 0.792536 to 0.824268 by 48 |
| "4:29" | - | 0.719302 to 0.723316 by 2 | - | 0.825525 to 0.82996 by 2 |
| "4:30" | - | 0.723327 to 0.754955 by 4 | - | 0.829973 to 0.873901 by 4 |
| "4:31" | - | 0.754976 to 0.754983 by 1 | - | 0.873914 to 0.87392 by 1 |
| "4:32" | - | 0.75499 to 0.762544 by 3 | - | 0.873925 to 0.875905 by 3 |
| "4:33" | - | 0.762548 to 0.813685 by 49 | - | 0.875906 to 0.908656 by 10 |
| "4:34" | - | 0.813854 to 0.820557 by 2 | - | 0.914708 to 0.917717 by 2 |
| "4:35" | - | 0.820563 to 0.8223 by 4 | - | 0.917718 to 0.92008 by 4 |
| "4:36" | - | 0.83893 to 0.839659 by 3 | - | 0.929879 to 0.930546 by 3 |
| "4:37" | - | 0.83966 to 0.856941 by 49 | - | 0.930547 to 0.936482 by 10 |
| "4:38" | - | 0.85707 to 0.859171 by 2 | - | 0.936772 to 0.937828 by 2 |
| "4:39" | - | 0.859177 to 0.864171 by 3 | - | 0.937828 to 0.939509 by 3 |
| "4:40" | - | 0.864175 to 0.928436 by 49 | - | 0.939509 to 0.953146 by 10 |
| "4:41" | - | 0.928607 to 0.935006 by 2 | - | 0.955299 to 0.957901 by 2 |
| "4:42" | - | 0.93501 to 0.935455 by 2 | - | 0.957901 to 0.958271 by 2 |
| "4:43" | - | 0.948383 to 0.949094 by 3 | - | 0.962428 to 0.963223 by 3 |
| "4:44" | - | 0.949096 to 0.972819 by 49 | - | 0.963223 to 0.969134 by 10 |
| "4:45" | - | 0.972928 to 0.97494 by 2 | - | 0.969421 to 0.970449 by 2 |
| "4:46" | - | 0.975578 to 0.978317 by 49 | - | 0.971322 to 0.972932 by 48 |
| "6:-2" | 0.999985 | 0.999996 | 0.999689 | 0.999995 |
| "6:-1" | 0.990143 | 0.999975 | 0.822446 | 0.999976 |
)";

// Cuts text at each occurrence of separator and keeps empty pieces, so n separators give n + 1
// parts and text without one comes back whole as a single part. The separator must not be empty:
// find would then match at start each time and the loop would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return parts;
}

// Rounds to float first and widens afterwards, because the table's fractions are single-precision
// values. Parsing straight to double would give a neighbouring number, and the exact comparisons
// below would fail.
double single(const std::string& text) { return static_cast<double>(std::stof(text)); }

// Rebuilds every entry from kCondensed and compares it with the parsed JSON in both directions:
// each cell must be present with equal values, each "-" must be absent, and the final key lists
// rule out entries that the condensed table does not have.
TEST(ProgressData, MatchesTheMeasuredTable) {
  const std::string_view text = embedded::progress_json();
  EXPECT_EQ(text.size(), 16009u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The data keeps CRLF line ends, and the byte count above includes the carriage returns.
    // Testing i > 0 first keeps text[i - 1] in range when the very first byte is a newline.
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i;
    }
  }
  const Json& data = segmentation_state::progress_data();
  ASSERT_EQ(data.size(), 2u);
  // Also shows that objects keep their written order: sorted by key, "profiles" would come before
  // "sourceSha256".
  EXPECT_EQ(data.begin().key(), "sourceSha256");
  const std::string digest = data.at("sourceSha256");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  const Json& profiles = data.at("profiles");
  ASSERT_EQ(profiles.size(), 4u);
  std::size_t p = 0;
  // p cannot run past kProfiles, since the size was asserted to be four just before.
  for (const auto& [name, profile] : profiles.items()) EXPECT_EQ(name, kProfiles[p++]);

  // Collects, per profile, the keys in table order for the order check at the end.
  std::vector<std::vector<std::string>> keys(4);
  std::istringstream lines{std::string(kCondensed)};
  std::string line;
  std::size_t entries = 0;
  while (std::getline(lines, line)) {
    // The raw string opens with a line break, so the first line read is empty.
    if (line.empty()) continue;
    // Drops the leading "| " and the trailing " |", four characters in all, so that splitting on "
    // | " leaves the quoted key and four value cells with no empty ones at the ends.
    auto cells = split(line.substr(2, line.size() - 4), " | ");
    ASSERT_EQ(cells.size(), 5u) << line;
    // Strips the quotes: "2:-1" in quotes becomes 2:-1, the stage and step joined by a colon.
    const std::string key = cells[0].substr(1, cells[0].size() - 2);
    for (std::size_t i = 0; i < 4; ++i) {
      const Json& profile = profiles.at(kProfiles[i]);
      // An absent step has to be really absent, not a zero entry, because a report for a step the
      // profile lacks must fail the run (see the Failures test).
      if (cells[i + 1] == "-") {
        EXPECT_FALSE(profile.contains(key)) << kProfiles[i] << " " << key;
        continue;
      }
      keys[i].push_back(key);
      ++entries;
      Json expected;
      // Worked through for "0.104646 to 0.931274 by 49": the first split gives "0.104646" and
      // "0.931274 by 49", the second gives "0.931274" and "49", and the expected entry is
      // [0.104646, 0.931274, 0, 49]. A lone number yields one part and takes the other branch.
      auto range = split(cells[i + 1], " to ");
      if (range.size() == 1) {
        expected = {single(range[0]), single(range[0]), 0, 0};
      } else {
        auto end = split(range[1], " by ");
        expected = {single(range[0]), single(end[0]), 0, std::stoi(end[1])};
      }
      ASSERT_TRUE(profile.contains(key)) << kProfiles[i] << " " << key;
      const Json& actual = profile.at(key);
      ASSERT_EQ(actual.size(), 4u);
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(actual[k].get<double>(), expected[k].get<double>()) << kProfiles[i] << " " << key << " " << k;
      }
      // Comparing as doubles would also accept 0.0 or 49.0, so the integer type of the last two
      // values is checked separately.
      EXPECT_TRUE(actual[2].is_number_integer() && actual[3].is_number_integer());
    }
  }
  // One term per profile, in kProfiles order. The 62 are 6 keys of stage 2, 5 of stage 3, 49 of
  // stage 4 (steps -2 to 46) and 2 of stage 6; the aliased profiles have no stage 4, and the fixed
  // aliased one has no stage 3 either. The total catches table lines lost in parsing.
  EXPECT_EQ(entries, 13u + 62u + 8u + 62u);
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::string> order;
    // Comparing whole lists checks the order and also finds surplus keys, which the lookups above
    // would never touch.
    for (const auto& [key, value] : profiles.at(kProfiles[i]).items()) order.push_back(key);
    EXPECT_EQ(order, keys[i]) << kProfiles[i];
  }
}

// Keeps a copy of each report the observer receives, together with the size of the label map
// visible at that moment, so tests can look at them after the run.
struct Recorder {
  std::vector<SegmentationProgress> reports;
  std::vector<std::size_t> label_counts;
  // The returned function holds a pointer to this Recorder, so the Recorder must stay alive and in
  // place for as long as the observer is used.
  SegmentationObserver observer() {
    return [this](const SegmentationProgress& p, const SegmentationSnapshot& s) -> std::expected<void, InputError> {
      reports.push_back(p);
      // Zero stands for a snapshot without a label map as well as for an empty one.
      label_counts.push_back(s.labels ? s.labels->size() : 0);
      return {};
    };
  }
};

// Two BGRA pixels, all bytes zero. The stub segmenters never read them; only the run's arguments
// need a raster.
const std::vector<std::uint8_t> kRaster(2 * 1 * 4, 0);

// Follows one step, 4:1 of the unlimited antialiased profile, whose entry runs from 0.214307 to
// 0.290937 over 49 percent, and checks the start, a point between, the end and both sides beyond
// the range.
TEST(SegmentationState, FirstReportAndInterpolation) {
  const Json aa = Json::parse(R"({"Shared::is_anti_aliased": 1.0})");
  SegmentationState state(nullptr, 2, 1, std::nullopt);
  Recorder recorder;
  const std::vector<std::int32_t> labels{0, 1};
  auto segmenter = [&](std::span<const std::uint8_t>, std::uint64_t, std::uint64_t, const Json&,
                       const std::optional<std::vector<float>>&,
                       const SegmentationCallback& progress) -> std::expected<void, InputError> {
    // 60 lies above the entry's last percent and -5 below zero. Both still reach the observer, but
    // their fractions are held at the ends of the range.
    for (std::int32_t percent : {0, 24, 49, 60, -5}) {
      ProgressUpdate update;
      // Only one update carries labels. The later ones leave them unset, and the snapshot must
      // still hold this map when the run is over.
      if (percent == 24) update.labels = std::span<const std::int32_t>(labels);
      update.minimum_pixels = 7u;
      if (auto r = progress(4, 1, percent, update); !r) return r;
    }
    return {};
  };
  ASSERT_TRUE(state.run(kRaster, 2, 1, aa, std::nullopt, recorder.observer(), segmenter));
  // One report made by run() itself before the segmenter starts, then five from the loop;
  // neighbouring percents differ, so none is dropped as a repeat.
  ASSERT_EQ(recorder.reports.size(), 6u);
  const auto& first = recorder.reports[0];
  EXPECT_EQ(first.stage, 2);
  EXPECT_EQ(first.step, -1);
  EXPECT_EQ(first.percent, 0);
  EXPECT_EQ(first.fraction, static_cast<double>(0.028489f));
  // 0.028489 is 2.8489 percent, which is rounded to the nearest whole number rather than cut to 2.
  EXPECT_EQ(first.overall_percent, 3);
  // The run's own report carries no minimum region size, while those from the segmenter pass on
  // the 7 they were given.
  EXPECT_FALSE(first.minimum_pixels);

  const double f0 = static_cast<double>(0.214307f), f1 = static_cast<double>(0.290937f);
  EXPECT_EQ(recorder.reports[1].fraction, f0);
  // 24/49 of the way along: 0.214307 + 0.4898 * 0.07663 is about 0.2518. The comparison is exact,
  // so writing the same sum with its terms grouped differently could miss by the last bit.
  EXPECT_EQ(recorder.reports[2].fraction, f0 + 24.0 / 49.0 * (f1 - f0));
  EXPECT_EQ(recorder.reports[2].overall_percent, 25);  // 25.18...
  EXPECT_EQ(recorder.reports[3].fraction, f1);
  EXPECT_EQ(recorder.reports[4].fraction, f1);
  EXPECT_EQ(recorder.reports[5].fraction, f0);
  EXPECT_EQ(recorder.reports[3].overall_percent, 29);
  EXPECT_EQ(recorder.reports[1].minimum_pixels, 7u);
  EXPECT_EQ(recorder.label_counts[2], 2u);  // the observer sees the labels of its own report
  EXPECT_EQ(state.snapshot().labels, labels);
}

// Two independent choices make the profile name: a palette selects "fixed" over "unlimited", and
// the flag selects "antialiased" only when it is the number 1, written as 1 or 1.0. Zero, two, the
// boolean true and a missing key all give "aliased" without an error.
TEST(SegmentationState, ProfileChoice) {
  struct Case {
    const char* parameters;
    bool palette;
    const char* profile;
    // The profile's "2:-1" fraction. It differs between the four profiles, so the first report
    // alone shows which one the run picked.
    float first;
  };
  const Case cases[] = {
      {R"({"Shared::is_anti_aliased": 1})", false, "segmentation-unlimited-antialiased", 0.028489f},
      {R"({"Shared::is_anti_aliased": 1.0})", true, "segmentation-fixed-antialiased", 0.008159f},
      {R"({"Shared::is_anti_aliased": 0})", false, "segmentation-unlimited-aliased", 0.059102f},
      {R"({"Shared::is_anti_aliased": 2})", true, "segmentation-fixed-aliased", 0.18584f},
      {R"({"Shared::is_anti_aliased": true})", false, "segmentation-unlimited-aliased", 0.059102f},
      {R"({})", false, "segmentation-unlimited-aliased", 0.059102f},
  };
  for (const Case& c : cases) {
    const Json parameters = Json::parse(c.parameters);
    EXPECT_EQ(segmentation_state::profile_name(parameters, c.palette), c.profile) << c.parameters;
    std::optional<std::vector<float>> palette;
    if (c.palette) palette = std::vector<float>{0, 0, 0, 1};
    SegmentationState state(nullptr, 2, 1, palette);
    Recorder recorder;
    // Reports nothing, which leaves the run's own first report as the only one recorded.
    auto idle = [](auto&&...) -> std::expected<void, InputError> { return {}; };
    ASSERT_TRUE(state.run(kRaster, 2, 1, parameters, palette, recorder.observer(), idle));
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].fraction, static_cast<double>(c.first)) << c.parameters;
  }
}

// A report is a repeat when stage, step and percent equal those of the report just before it. The
// observer is then not called, but the lists the report carries still go into the snapshot.
TEST(SegmentationState, RepeatedReportsReachTheObserverOnce) {
  SegmentationState state(nullptr, 2, 1, std::nullopt);
  Recorder recorder;
  const std::vector<std::int32_t> counts_a{1, 1}, counts_b{2};
  const std::vector<float> palette{0.5f, 0.5f, 0.5f, 1};
  auto segmenter = [&](auto&&, auto, auto, auto&&, auto&&,
                       const SegmentationCallback& progress) -> std::expected<void, InputError> {
    ProgressUpdate a;
    a.counts = std::span<const std::int32_t>(counts_a);
    ProgressUpdate b;
    b.counts = std::span<const std::int32_t>(counts_b);
    b.palette = std::span<const float>(palette);
    b.color_indices = std::span<const std::int32_t>(counts_b);
    // run() has already reported 2:-1 at 0 percent, so this one is absorbed although it brings new
    // counts.
    if (auto r = progress(2, -1, 0, a); !r) return r;  // repeats the first report
    if (auto r = progress(2, 3, 10, a); !r) return r;
    // Hidden from the observer, yet its counts, palette and colour indices are what the snapshot
    // holds at the end; the two empty updates that follow do not clear them.
    if (auto r = progress(2, 3, 10, b); !r) return r;
    if (auto r = progress(2, 3, 11, ProgressUpdate{}); !r) return r;
    return progress(2, 3, 10, ProgressUpdate{});  // not the last one any more
  };
  ASSERT_TRUE(state.run(kRaster, 2, 1, Json::object(), std::nullopt, recorder.observer(), segmenter));
  // The first report, then 10, 11 and 10 again: two of the segmenter's five calls were repeats.
  ASSERT_EQ(recorder.reports.size(), 4u);
  EXPECT_EQ(recorder.reports[1].percent, 10);
  EXPECT_EQ(recorder.reports[2].percent, 11);
  EXPECT_EQ(recorder.reports[3].percent, 10);
  EXPECT_EQ(state.snapshot().counts, counts_b);
  EXPECT_EQ(state.snapshot().palette, palette);
  EXPECT_EQ(state.snapshot().color_indices, counts_b);
  EXPECT_FALSE(state.snapshot().labels);
}

TEST(SegmentationState, UnchangedLabelsAreKeptOnlyFromThisRun) {
  // A report that says its labels did not change leaves the copy alone, but
  // only a copy this run made: the previous snapshot's map belongs to
  // another segmentation.
  SegmentationSnapshot previous;
  // Has the same size as the run, so the state starts with this map and the observer can read
  // labels at the first report, before the segmenter has supplied its own.
  previous.labels = std::vector<std::int32_t>{0, 0};
  previous.width = 2;
  previous.height = 1;
  SegmentationState state(&previous, 2, 1, std::nullopt);
  const std::vector<std::int32_t> first{1, 1}, second{2, 3}, other{7, 7};
  std::vector<std::vector<std::int32_t>> seen;
  std::vector<bool> changed;
  const SegmentationObserver observer = [&](const SegmentationProgress& progress,
                                            const SegmentationSnapshot& snapshot) -> std::expected<void, InputError> {
    seen.push_back(*snapshot.labels);
    changed.push_back(progress.labels_changed);
    return {};
  };
  auto segmenter = [&](auto&&, auto, auto, auto&&, auto&&,
                       const SegmentationCallback& progress) -> std::expected<void, InputError> {
    ProgressUpdate update;
    update.labels_unchanged = true;
    update.labels = std::span<const std::int32_t>(first);
    if (auto r = progress(2, 3, 0, update); !r) return r;  // copied: nothing of this run yet
    // Differs from the kept map on purpose: had the state copied it despite the flag, seen[2]
    // would show the sevens.
    update.labels = std::span<const std::int32_t>(other);
    if (auto r = progress(2, 3, 1, update); !r) return r;  // taken at its word
    update.labels_unchanged = false;
    update.labels = std::span<const std::int32_t>(second);
    return progress(2, 3, 2, update);
  };
  ASSERT_TRUE(state.run(kRaster, 2, 1, Json::object(), std::nullopt, observer, segmenter));
  ASSERT_EQ(seen.size(), 4u);  // the run's first report, then the three above
  EXPECT_EQ(seen[1], first);
  EXPECT_EQ(seen[2], first);
  EXPECT_EQ(seen[3], second);
  EXPECT_EQ(state.snapshot().labels, second);
  // The observer hears whether the map moved since its last call.
  EXPECT_EQ(changed, (std::vector<bool>{true, true, false, true}));
}

TEST(SegmentationState, LabelsChangedInAStretchAreCopiedThereAndTheObserverToldWhere) {
  // Each report's map is what the segmenter handed over, whatever stretch
  // it named; the observer hears the union of the stretches since its last
  // call, or none when any report since then changed the map as a whole.
  SegmentationSnapshot previous;
  previous.labels = std::vector<std::int32_t>{9, 9, 9, 9};
  previous.width = 2;
  previous.height = 2;
  SegmentationState state(&previous, 2, 2, std::nullopt);
  using Between = std::optional<std::pair<std::size_t, std::size_t>>;
  // One scripted report: the full map at that time, the half-open range [first, second) of entries
  // said to have changed (none means the whole map), and the percent that decides whether the
  // observer sees it.
  struct Step {
    std::vector<std::int32_t> labels;
    Between between;
    std::int32_t percent;
  };
  // The first is copied whole (the previous run's map is not this run's);
  // the third and fifth repeat a percentage, so the observer does not see
  // them, and the fifth changes the map as a whole.
  const std::vector<Step> steps{
      {{1, 1, 1, 1}, Between{{0, 1}}, 0}, {{2, 1, 1, 1}, Between{{0, 1}}, 1}, {{2, 1, 3, 1}, Between{{2, 3}}, 1},
      {{2, 1, 3, 4}, Between{{3, 4}}, 2}, {{5, 5, 5, 5}, Between{}, 2},       {{5, 6, 5, 5}, Between{{1, 2}}, 3},
      {{5, 6, 7, 7}, Between{{2, 4}}, 4},
  };
  struct Seen {
    std::vector<std::int32_t> labels;
    bool changed;
    Between between;
  };
  std::vector<Seen> seen;
  const SegmentationObserver observer = [&](const SegmentationProgress& progress,
                                            const SegmentationSnapshot& snapshot) -> std::expected<void, InputError> {
    // Stores copies, because the snapshot's map goes on changing with later reports.
    if (snapshot.labels) seen.push_back({*snapshot.labels, progress.labels_changed, progress.labels_changed_between});
    return {};
  };
  auto segmenter = [&](auto&&, auto, auto, auto&&, auto&&,
                       const SegmentationCallback& progress) -> std::expected<void, InputError> {
    for (const Step& step : steps) {
      ProgressUpdate update;
      // The span borrows from steps, which outlives the run; the state has to copy what it wants
      // to keep.
      update.labels = std::span<const std::int32_t>(step.labels);
      update.labels_changed_between = step.between;
      if (auto r = progress(2, 3, step.percent, update); !r) return r;
    }
    return {};
  };
  ASSERT_TRUE(state.run(kRaster, 2, 2, Json::object(), std::nullopt, observer, segmenter));
  ASSERT_EQ(seen.size(), 6u);  // the run's first report (the previous map), then five shown
  // Pairs an index into steps with the range the observer should be told. Step 3 reports [3, 4),
  // but hidden step 2 had changed [2, 3), so the observer hears [2, 4). Step 5 names [1, 2), but
  // hidden step 4 replaced everything, so no range is given. After that call the gathering starts
  // afresh, and step 6 gives just its own [2, 4).
  const std::vector<std::pair<std::size_t, Between>> expected{
      {0, Between{}}, {1, Between{{0, 1}}}, {3, Between{{2, 4}}}, {5, Between{}}, {6, Between{{2, 4}}}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const auto& [step, between] = expected[k];
    // seen[0] belongs to the run's first report, hence the shift by one.
    EXPECT_EQ(seen[k + 1].labels, steps[step].labels) << "shown report " << k;
    EXPECT_TRUE(seen[k + 1].changed) << "shown report " << k;
    EXPECT_EQ(seen[k + 1].between, between) << "shown report " << k;
  }
  EXPECT_EQ(state.snapshot().labels, steps.back().labels);
}

// Three sources of failure, each of which must end run() with the error's message intact: the
// table lookup, the observer and the segmenter.
TEST(SegmentationState, Failures) {
  // A step the chosen profile lacks.
  {
    // With a palette and no anti-aliasing flag the fixed aliased profile applies, and it has no
    // stage 3 entries, so 3:0 cannot be turned into a fraction.
    std::optional<std::vector<float>> palette = std::vector<float>{0, 0, 0, 1};
    SegmentationState state(nullptr, 2, 1, palette);
    Recorder recorder;
    auto segmenter = [](auto&&, auto, auto, auto&&, auto&&, const SegmentationCallback& progress) {
      return progress(3, 0, 0, ProgressUpdate{});
    };
    auto r = state.run(kRaster, 2, 1, Json::object(), palette, recorder.observer(), segmenter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unrecovered segmentation progress range: segmentation-fixed-aliased/3:0.");
  }
  // The observer's error ends the run before the segmenter starts.
  {
    SegmentationState state(nullptr, 2, 1, std::nullopt);
    bool called = false;
    auto segmenter = [&](auto&&...) -> std::expected<void, InputError> {
      called = true;
      return {};
    };
    // Refuses the very first call, which run() makes itself, so the segmenter must never be
    // entered.
    auto refuse = [](const SegmentationProgress&, const SegmentationSnapshot&) {
      return std::expected<void, InputError>(std::unexpected(InputError{"Document task was cancelled."}));
    };
    auto r = state.run(kRaster, 2, 1, Json::object(), std::nullopt, refuse, segmenter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Document task was cancelled.");
    EXPECT_FALSE(called);
  }
  // The segmenter's own error passes unchanged.
  {
    SegmentationState state(nullptr, 2, 1, std::nullopt);
    Recorder recorder;
    auto segmenter = [](auto&&...) -> std::expected<void, InputError> {
      return std::unexpected(InputError{"segmenter says no"});
    };
    auto r = state.run(kRaster, 2, 1, Json::object(), std::nullopt, recorder.observer(), segmenter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "segmenter says no");
  }
}

// The segmenter gets a mutable parameter object that it may write to while running. Those writes
// must neither reach the caller's object nor alter the profile, which is settled before the
// segmenter starts.
TEST(SegmentationState, SegmenterWritesIntoItsOwnCopy) {
  const Json parameters = Json::parse(R"({"Shared::is_anti_aliased": 0, "Segmenter::min_num_pixels": 0})");
  SegmentationState state(nullptr, 2, 1, std::nullopt);
  Recorder recorder;
  std::string seen_profile;
  auto segmenter = [&](auto&&, auto, auto, Json& own, auto&&,
                       const SegmentationCallback& progress) -> std::expected<void, InputError> {
    // A change of the flag during the run does not move the chosen profile.
    own["Shared::is_anti_aliased"] = 1;
    own["Segmenter::min_num_pixels"] = 12u;
    return progress(6, -1, 0, ProgressUpdate{});
  };
  ASSERT_TRUE(state.run(kRaster, 2, 1, parameters, std::nullopt, recorder.observer(), segmenter));
  EXPECT_EQ(parameters["Segmenter::min_num_pixels"], 0);
  ASSERT_EQ(recorder.reports.size(), 2u);
  // Had the flag written during the run counted, the antialiased entry for this key, 0.999975,
  // would have been used.
  EXPECT_EQ(recorder.reports[1].fraction, static_cast<double>(0.990143f));  // unlimited aliased "6:-1"
  EXPECT_EQ(recorder.reports[1].overall_percent, 99);
}

TEST(SegmentationState, StartsFromThePreviousSnapshot) {
  SegmentationSnapshot previous;
  previous.palette = {1, 0, 0, 1};
  previous.counts = {3, 1};
  previous.color_indices = {0, 0};
  previous.labels = std::vector<std::int32_t>{0, 0, 0, 1};
  previous.width = 2;
  previous.height = 2;

  // Same size and no palette given: palette and label map are both taken over from the previous
  // snapshot.
  SegmentationState same(&previous, 2, 2, std::nullopt);
  EXPECT_EQ(same.snapshot().palette, previous.palette);
  EXPECT_EQ(same.snapshot().labels, previous.labels);

  // 4 x 1 has as many pixels as 2 x 2, so the label map must be dropped because the width and
  // height differ, not because its length does. Counts and colour indices are still carried over,
  // and the given palette replaces the old one.
  SegmentationState other(&previous, 4, 1, std::vector<float>{0, 1, 0, 1});
  EXPECT_EQ(other.snapshot().palette, (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(other.snapshot().counts, previous.counts);
  EXPECT_EQ(other.snapshot().color_indices, previous.color_indices);
  EXPECT_FALSE(other.snapshot().labels);
  EXPECT_EQ(other.snapshot().width, 4u);
  EXPECT_EQ(other.snapshot().height, 1u);

  SegmentationState fresh(nullptr, 3, 3, std::nullopt);
  EXPECT_TRUE(fresh.snapshot().palette.empty());
  EXPECT_TRUE(fresh.snapshot().counts.empty());
  EXPECT_FALSE(fresh.snapshot().labels);

  // The clone owns its label map: writing to the copy leaves the original's entry at 0.
  SegmentationSnapshot copy = previous.clone();
  copy.labels->at(0) = 9;
  EXPECT_EQ(previous.labels->at(0), 0);
}

}  // namespace
}  // namespace quillory
