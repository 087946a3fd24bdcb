#pragma once
// Pixel probes for widget looks: a widget is laid on a plain host of a known
// colour, the host is grabbed, and single pixels are compared with colours
// worked out in the test (a blend for partial opacity).

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

namespace quillory::gui::test {

// A window of one plain colour holding one widget at a fixed size.
struct Host {
  std::unique_ptr<QWidget> window;
  QWidget* content = nullptr;

  Host(QWidget* widget, QSize size, QColor background = QColor(0x10, 0x80, 0x40)) : window(new QWidget) {
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    layout->addStretch(1);
    content = widget;
    window->resize(size);
    // Shown (offscreen), so that the layout has given every child its place.
    window->show();
    layout->activate();
  }

  QImage grab() const { return window->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

// The colour seen where `over` is painted with `opacity` on `under`.
inline QColor blend(QColor under, QColor over, double opacity) {
  const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * (1.0 - opacity) + b * opacity)); };
  return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

// Rounding of opacity in the paint engine moves a channel by a step or two.
inline ::testing::AssertionResult near_color(QColor seen, QColor want, int tolerance = 3) {
  const int worst = std::max(
      {std::abs(seen.red() - want.red()), std::abs(seen.green() - want.green()), std::abs(seen.blue() - want.blue())});
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "saw " << seen.name().toStdString() << ", want " << want.name().toStdString();
}

inline QColor pixel(const QImage& image, QPoint at) { return QColor::fromRgba(image.pixel(at)); }

}  // namespace quillory::gui::test
