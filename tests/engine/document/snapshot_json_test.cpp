// The document snapshot's JSON form: every key in its fixed order, the value
// forms (unsigned, signed, float widening, null for what is absent or not
// finite), and the contour and fitted geometry inside it readable again.

#include "engine/document/snapshot_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "tests/support/json_keys.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

using test_json::keys_of;

// A document state small enough to write out by hand.
DocumentSnapshot hand_made_snapshot() {
  // Nearly all fields get values of their own, such as the bytes 1 to 12 across the three images,
  // so members written under each other's keys change the dumped text. The settings are left at
  // their defaults.
  DocumentSnapshot s;
  s.original = {{1, 2, 3, 4}, 1, 1};
  s.source = {{5, 6, 7, 8}, 1, 1};
  s.working = {{9, 10, 11, 12}, 1, 1};
  // Filled by position: category 2, quality 0, paletteMode 1, colorCount 3.
  s.classification = {2, 0, 1, 3};
  // Out of alphabetical order on purpose: a writer that sorted the parameter keys would no longer
  // match.
  s.parameters = Json{{"b", 1}, {"a", 2}};
  s.stage_keys = {"p", "r", "s", "e", "m", "f"};
  // Slots without a score show up as 1e10 in the expected text; only slots 3 and 4 are changed
  // below.
  s.scores.fill(kNoScore);
  s.completed[3] = true;
  s.scores[3] = 0.5f;
  // JSON has no NaN, so slot 4 must come out as null rather than as a number or a missing entry.
  s.scores[4] = std::numeric_limits<float>::quiet_NaN();
  // These fractions are exact in binary and keep their short text when a float is widened to
  // double. A value such as 0.1f would dump as 0.10000000149011612.
  s.palettes[3] = {0.25f, 1.0f};
  // By position: palette, counts, colorIndices, indices, width, height. The index -3 shows that
  // signed labels stay signed; read as unsigned 32-bit it would be 4294967293.
  s.segmentation = SegmentationSnapshot{{1.0f, 0.5f, 0.0f, 1.0f}, {1}, {0}, std::vector<std::int32_t>{-3}, 1, 1};
  Geometry contours;
  contours.nodes.push_back(Node{0.0, 1.0, kNodeFixed, kFlagBorder});
  s.contours = contours;
  DocumentFitting fitting;
  fitting.geometry.cubic_storage_slots = 2;
  fitting.cubic_availability = {1, 0};
  // One child list and one hole whose single EdgeRef becomes the pair [0, 2]. The last member
  // stays empty and has no key in the expected form.
  fitting.output_chains = OutputShapes{{{1}}, {{{EdgeRef{0, 2}}}}, {}};
  fitting.completed = true;
  s.fitting = fitting;
  s.processed = true;
  s.status = 2;
  // Negative so that an unsigned conversion of the progress would be seen.
  s.progress = -1;
  s.cancelled = true;
  s.random_state = 2003;
  return s;
}

TEST(SnapshotJson, HandMadeDocumentMatchesItsHandWrittenForm) {
  const DocumentSnapshot s = hand_made_snapshot();
  SmoothedContours smoothing;
  // The smoothing result is not a member of the snapshot; it goes to the writer as a separate
  // pointer.
  smoothing.border_counts = {1, 2, 3, 4};
  smoothing.reference_positions = {0.5f, -1.25f};
  smoothing.penalty_counts = {0, 255};

  // Written from the documented order; the settings and the two geometry
  // forms are other modules' forms and are put in as they write them.
  Json expected = Json::parse(R"({
    "original": {"width": 1, "height": 1, "bgra": [1, 2, 3, 4]},
    "source": {"width": 1, "height": 1, "bgra": [5, 6, 7, 8]},
    "working": {"width": 1, "height": 1, "bgra": [9, 10, 11, 12]},
    "settings": null,
    "classification": {"category": 2, "quality": 0, "paletteMode": 1, "colorCount": 3},
    "parameters": {"b": 1, "a": 2},
    "stageKeys": {"palette": "p", "reservedC0": "r", "segmentation": "s", "segmentationEdits": "e",
                  "smoothing": "m", "fitting": "f"},
    "completed": [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    "scores": [1e10, 1e10, 1e10, 0.5, null, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10,
               1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10],
    "palettes": [[], [], [], [0.25, 1.0], [], [], [], [], [], [], [], [], [], [], [], [], [], [], [], [], [], [],
                 [], [], []],
    "segmentation": {"width": 1, "height": 1, "indices": [-3], "palette": [1.0, 0.5, 0.0, 1.0], "counts": [1],
                     "colorIndices": [0]},
    "contours": null,
    "smoothing": {"borderCounts": [1, 2, 3, 4], "referencePositions": [0.5, -1.25], "penaltyCounts": [0, 255]},
    "fitting": {"completed": true, "geometry": null, "cubicAvailability": [1, 0],
                "outputChains": {"children": [[1]], "hole": [[[[0, 2]]]]}},
    "processed": true,
    "status": 2,
    "progress": -1,
    "cancelled": true,
    "randomState": 2003
  })");
  // The literal holds null under these three keys to reserve their places. Assigning to an
  // existing key keeps its position, while a key added here would land at the end and break the
  // text comparison.
  expected["settings"] = s.settings.to_json();
  expected["contours"] = s.contours->to_json();
  expected["fitting"]["geometry"] = s.fitting->geometry.to_json();

  // Text comparison also tells integers from floats and from booleans.
  EXPECT_EQ(snapshot_json::to_json(s, &smoothing).dump(), expected.dump());
}

TEST(SnapshotJson, EmptyDocumentMarksItsImagesAsMatteAndLeavesStagesNull) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const Json j = snapshot_json::document_json(doc);
  for (const char* image : {"original", "source"}) {
    EXPECT_EQ(keys_of(j[image]), (std::vector<std::string>{"width", "height", "bgra", "matte"})) << image;
    // The dumped text tells the integer 0 from false and from 0.0.
    EXPECT_EQ(j[image]["matte"].dump(), "0");
  }
  EXPECT_EQ(keys_of(j["working"]), (std::vector<std::string>{"width", "height", "bgra"}));
  for (const char* stage : {"segmentation", "contours", "smoothing", "fitting"})
    EXPECT_TRUE(j[stage].is_null()) << stage;
  // The per-slot lists keep their full length even when no slot has been computed, so a reader can
  // index them by slot.
  EXPECT_EQ(j["completed"].size(), kColorSlots);
  EXPECT_EQ(j["scores"].size(), kColorSlots);
  EXPECT_EQ(j["randomState"].dump(), "1");
}

TEST(SnapshotJson, NoOutputChainsIsNullAndMatteNeedsAnEmptyOriginal) {
  DocumentSnapshot s = hand_made_snapshot();
  // Only the chains are removed. The fitting itself stays present, so the null has to appear one
  // level down and not in place of the whole fitting.
  s.fitting.mutate().output_chains.reset();
  s.original = {};  // the source alone no longer counts
  const Json j = snapshot_json::to_json(s);
  EXPECT_TRUE(j["fitting"]["outputChains"].is_null());
  // No smoothing pointer was passed this time, which gives null under a key that is still present.
  EXPECT_TRUE(j["smoothing"].is_null());
  // The source still holds its one pixel here, so the matte follows from the empty original and
  // not from the image it is written in.
  EXPECT_EQ(j["source"]["matte"].dump(), "0");

  // Filling the original is the only change, and it alone makes the matte key disappear.
  s.original = s.source;
  EXPECT_FALSE(snapshot_json::to_json(s)["source"].contains("matte"));
}

// The traced sample: the order and presence of every key the form names,
// and the geometry read back by its own readers.
TEST(SnapshotJson, TracedSampleHasEveryKeyInOrderAndItsGeometryReadsBack) {
  auto image = image_input::decode_image(test_sample::bytes());
  ASSERT_TRUE(image) << image.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  // The trace below needs a source, so a refusal here ends the test.
  ASSERT_TRUE(doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0));
  auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
  ASSERT_TRUE(run) << run.error().message;
  const Json j = snapshot_json::document_json(doc);
  // Taken with no change to the document since the JSON was written, so the two can be compared
  // field by field.
  const DocumentSnapshot snapshot = doc.snapshot();

  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"original", "source", "working", "settings", "classification",
                                                  "parameters", "stageKeys", "completed", "scores", "palettes",
                                                  "segmentation", "contours", "smoothing", "fitting", "processed",
                                                  "status", "progress", "cancelled", "randomState"}));
  for (const char* image_key : {"original", "source", "working"})
    EXPECT_EQ(keys_of(j[image_key]), (std::vector<std::string>{"width", "height", "bgra"})) << image_key;
  // Four bytes per pixel, with no row padding.
  EXPECT_EQ(j["original"]["bgra"].size(), image->width * image->height * 4);
  EXPECT_EQ(j["settings"], snapshot.settings.to_json());
  EXPECT_EQ(keys_of(j["classification"]),
            (std::vector<std::string>{"category", "quality", "paletteMode", "colorCount"}));
  EXPECT_EQ(j["parameters"], snapshot.parameters);
  EXPECT_EQ(keys_of(j["stageKeys"]), (std::vector<std::string>{"palette", "reservedC0", "segmentation",
                                                               "segmentationEdits", "smoothing", "fitting"}));
  EXPECT_EQ(j["stageKeys"]["fitting"], snapshot.stage_keys.fitting);
  EXPECT_EQ(j["completed"].size(), kColorSlots);
  EXPECT_EQ(j["scores"].size(), kColorSlots);
  EXPECT_EQ(j["palettes"].size(), kColorSlots);
  EXPECT_EQ(keys_of(j["segmentation"]),
            (std::vector<std::string>{"width", "height", "indices", "palette", "counts", "colorIndices"}));
  // document_json finds the smoothing result by itself, unlike to_json, which needs it handed in.
  ASSERT_TRUE(j["smoothing"].is_object());
  EXPECT_EQ(keys_of(j["smoothing"]), (std::vector<std::string>{"borderCounts", "referencePositions", "penaltyCounts"}));
  EXPECT_EQ(j["smoothing"]["borderCounts"].size(), 4u);
  EXPECT_EQ(keys_of(j["fitting"]),
            (std::vector<std::string>{"completed", "geometry", "cubicAvailability", "outputChains"}));
  EXPECT_EQ(j["fitting"]["completed"], true);
  // The chains may be null after a trace, so their keys are checked only when they are there.
  if (j["fitting"]["outputChains"].is_object()) {
    EXPECT_EQ(keys_of(j["fitting"]["outputChains"]), (std::vector<std::string>{"children", "hole"}));
  }

  ASSERT_TRUE(snapshot.contours);
  auto contours = Geometry::from_json(j["contours"]);
  ASSERT_TRUE(contours) << contours.error().message;
  // Equality after reading back means that no coordinate or flag lost anything on its way through
  // JSON.
  EXPECT_EQ(*contours, *snapshot.contours);

  ASSERT_TRUE(snapshot.fitting);
  // The fitted geometry is a different type from the contours and has its own reader.
  auto fitted = FittedGeometry::from_json(j["fitting"]["geometry"]);
  ASSERT_TRUE(fitted) << fitted.error().message;
  EXPECT_EQ(*fitted, snapshot.fitting->geometry);
  // Two empty geometries would also compare equal; this makes sure that the comparison above
  // covered real regions.
  EXPECT_FALSE(fitted->regions.empty());
}

}  // namespace
}  // namespace quillory
