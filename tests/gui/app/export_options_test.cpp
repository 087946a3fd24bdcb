#include "gui/app/export_options.h"

#include <gtest/gtest.h>

#include "engine/output/formats/export_options.h"

namespace quillory::gui {
namespace {

preferences::Preferences fresh() { return preferences::Preferences::create("/nonexistent/gui.json"); }

// The texts are written out by hand: the key order is what the worker and
// the drag-out comparison see.
TEST(ExportOptions, DefaultsAndChoicesInKeyOrder) {
  EXPECT_EQ(export_options::from_preferences(fresh()).dump(),
            R"({"layout":"grouped-cutouts","curveMode":"dense-lines","thinStroke":false,"compact":false})");
  preferences::Preferences chosen = fresh();
  chosen.layout = "cutouts";
  chosen.curve_mode = "splines";
  chosen.thin_stroke = true;
  chosen.compact_eps = true;
  chosen.format = "eps";  // the format travels elsewhere
  EXPECT_EQ(export_options::from_preferences(chosen).dump(),
            R"({"layout":"cutouts","curveMode":"splines","thinStroke":true,"compact":true})");
}

// The worker's reader must take every key as written, and see each choice.
TEST(ExportOptions, TheWorkersReaderAcceptsTheObject) {
  preferences::Preferences chosen = fresh();
  chosen.layout = "stacked";
  chosen.curve_mode = "sparse-lines";
  chosen.compact_eps = true;
  const auto read = quillory::export_options::read_export_options(export_options::from_preferences(chosen), {});
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->layout, kLayoutStacked);
  EXPECT_EQ(read->curve_mode, CurveMode::sparse_lines);
  EXPECT_TRUE(read->compact);
  EXPECT_FALSE(read->thin_stroke);
}

}  // namespace
}  // namespace quillory::gui
