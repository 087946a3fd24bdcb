// The traced sample in the viewer: the real engine's automatic run over
// data/sample.png, its scene drawn by the panel offscreen at fit with Paths
// on, checked by pixel probes against the colours the sample was drawn with
// (data/make_sample.py).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui/viewer/viewer_widget.h"
#include "gui/worker/bitmap.h"
#include "gui/worker/scene.h"
#include "tests/gui/support/traced_image.h"
#include "tests/gui/viewer/scripted_host.h"

namespace quillory::gui::viewer {
namespace {

std::vector<std::uint8_t> sample_bytes() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../../data/sample.png";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TracedSample {
  ViewerDocument picture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string error;
};

TracedSample trace_sample() {
  auto traced = gui::testing::trace_image(sample_bytes());
  if (!traced) return {{}, 0, 0, traced.error()};
  TracedSample out;
  out.width = traced->bitmap.width;
  out.height = traced->bitmap.height;
  out.picture = ViewerDocument{std::move(traced->bitmap).into_render_image(), std::nullopt, traced->scene, nullptr};
  return out;
}

bool near(QRgb pixel, int r, int g, int b, int tolerance) {
  return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
         std::abs(qBlue(pixel) - b) <= tolerance;
}

int brightness(QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel); }

TEST(ViewerSample, TheTracedSampleAtFitWithPaths) {
  const TracedSample sample = trace_sample();
  ASSERT_EQ(sample.error, "");
  ASSERT_EQ(sample.width, 400u);
  ASSERT_EQ(sample.height, 300u);
  ASSERT_FALSE(sample.picture.scene->shapes.empty());

  testing::ScriptedHost host;
  host.picture = sample.picture;
  host.state.viewer_view.scene_size = {400, 300};
  ViewerPanel panel(host);
  host.on_redraw = [&panel] { panel.refresh(); };
  // An 820 x 600 image area: the fit is min(2.05, 2) = 2, the scene 800
  // pixels wide, centred 10 pixels from the left edge.
  panel.resize(820 + 17 + 84, 600 + 17);
  panel.show();
  QApplication::processEvents();
  set_layer(host, kLayerVector);
  toggle_paths(host);
  ASSERT_EQ(host.state.viewer_view.scale, 2.0);
  ASSERT_EQ(host.state.viewer_view.origin, (ViewPoint{10, 0}));
  QWidget* canvas = panel.findChild<QWidget*>("image-viewport");
  const QImage shot = canvas->grab().toImage();
  const auto at = [&shot](double scene_x, double scene_y) {
    return shot.pixel(static_cast<int>(10 + 2 * scene_x), static_cast<int>(2 * scene_y));
  };

  EXPECT_TRUE(near(shot.pixel(4, 300), 0x12, 0x13, 0x16, 0)) << std::hex << shot.pixel(4, 300);
  struct Probe {
    const char* what;
    double x, y;
    int r, g, b;
  };
  const Probe probes[] = {{"background", 20, 20, 246, 243, 235},
                          {"red rectangle", 105, 90, 205, 52, 45},
                          {"blue disc", 300, 90, 38, 84, 160},
                          {"yellow triangle", 120, 240, 240, 190, 40},
                          {"green band", 290, 220, 40, 130, 80}};
  for (const Probe& p : probes) {
    EXPECT_TRUE(near(at(p.x, p.y), p.r, p.g, p.b, 16)) << p.what << " " << std::hex << at(p.x, p.y);
  }
  // Paths darken every region boundary and nothing else: the rectangle's
  // left edge at scene x = 40, not its inside.
  toggle_paths(host);
  const QImage plain = canvas->grab().toImage();
  const auto darkened = [&](int x, int y) { return brightness(plain.pixel(x, y)) - brightness(shot.pixel(x, y)); };
  int edge = 0;
  for (int x = 86; x <= 94; ++x) edge = std::max(edge, darkened(x, 180));
  EXPECT_GT(edge, 300) << edge;
  EXPECT_EQ(darkened(220, 180), 0);
  EXPECT_EQ(darkened(4, 300), 0);
  int outlined = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) outlined += darkened(x, y) > 90 ? 1 : 0;
  }
  // The outlines of the five shapes run well over 2000 pixels at this size.
  EXPECT_GT(outlined, 2000) << outlined;
  if (const char* folder = std::getenv("QUILLORY_SCREENSHOTS")) {
    shot.save(QString(folder) + "/viewer-sample-paths.png");
    toggle_paths(host);
    panel.grab().save(QString(folder) + "/viewer-panel-sample.png");
  }
}

}  // namespace
}  // namespace quillory::gui::viewer
