/*
 * Checks the embedded icons and fonts by loading them by name and looking at the result. Each icon
 * goes through Assets::load and is then rendered to count its painted pixels or searched as text
 * for the attributes it must carry. Listing by prefix has to keep the order of the table, and
 * registering the fonts has to give the expected family names. The count of 15 icons is written
 * into two tests, so adding or removing one means changing both.
 */
#include "gui/widgets/embedded_assets.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <string>
#include <vector>

namespace quillory::gui::assets {
namespace {

// Renders the drawing into a square and counts the pixels with any opacity, soft edges included.
// An unreadable SVG gives -1, which fails the caller's lower bound.
int painted_pixels(const QByteArray& svg, int side) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return -1;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents; without clearing it, leftover bytes could count as
  // painted.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Without a target rectangle the drawing is scaled to the whole image, so 24-unit and 1024-unit
  // drawings are measured alike.
  renderer.render(&painter);
  painter.end();
  int painted = 0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return painted;
}

TEST(EmbeddedAssets, EveryIconLoadsAndDrawsSomething) {
  ASSERT_EQ(icon_names().size(), 15u);
  for (std::string_view name : icon_names()) {
    SCOPED_TRACE(std::string(name));
    const auto svg = Assets::load(name);
    // Stops the test here because the next line dereferences the result.
    ASSERT_TRUE(svg.has_value());
    const int painted = painted_pixels(*svg, 48);
    EXPECT_GT(painted, 48) << "an icon must show more than a speck";
    // The upper limit is 48 * 48 = 2304, every pixel of the image.
    EXPECT_LT(painted, 48 * 48) << "an icon that covers every pixel is a filled square";
  }
}

// Outline icons take the text colour of the element that shows them; the
// logo is the one filled drawing.
TEST(EmbeddedAssets, OutlineRulesAndTheFilledLogo) {
  for (std::string_view name : icon_names()) {
    SCOPED_TRACE(std::string(name));
    // Copies the text into a string, because the loaded value is a temporary that ends with this
    // statement.
    const std::string text = Assets::load(name)->toStdString();
    if (name == "logo") {
      EXPECT_NE(text.find(R"(viewBox="0 0 1024 1024")"), std::string::npos);
      EXPECT_NE(text.find(R"(fill="#000000")"), std::string::npos);
      // A plain text search, so it also rules out attributes such as stroke-width.
      EXPECT_EQ(text.find("stroke"), std::string::npos);
      continue;
    }
    // Compared as literal text, so the quotes and spacing in the files matter too.
    for (const char* attribute :
         {R"(viewBox="0 0 24 24")", R"(width="24")", R"(height="24")", R"(fill="none")", R"(stroke="currentColor")",
          R"(stroke-width="2")", R"(stroke-linecap="round")", R"(stroke-linejoin="round")"}) {
      EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
    }
  }
}

TEST(EmbeddedAssets, OnlyExactNamesLoad) {
  // Extensions, folders, resource paths, other letter case, a trailing space and a mere prefix of
  // a name must not match.
  for (const char* name : {"logo.svg", "icons/logo", "/logo", "Logo", "LOGO", "logo ", "", ":/icons/logo.svg",
                           "fonts/DejaVuSans.ttf", "zoom"}) {
    EXPECT_FALSE(Assets::load(name).has_value()) << '"' << name << '"';
  }
  EXPECT_TRUE(Assets::load("logo").has_value());
}

TEST(EmbeddedAssets, ListByPrefixKeepsTableOrder) {
  using Names = std::vector<std::string>;
  // Up comes before down, so the order is the table's and not alphabetical.
  EXPECT_EQ(Assets::list("arrow"), (Names{"arrow-up", "arrow-down", "arrow-left", "arrow-right"}));
  EXPECT_EQ(Assets::list("zoom-"), (Names{"zoom-in", "zoom-out"}));
  EXPECT_EQ(Assets::list("x"), Names{});
  const Names all = Assets::list("");
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front(), "arrow-up");
  EXPECT_EQ(all.back(), "logo");
}

TEST(EmbeddedAssets, FontsRegisterUnderTheirOwnFamilyNames) {
  const auto families = register_fonts();
  // On failure the error text is printed, and the test stops before the names are read.
  ASSERT_TRUE(families.has_value()) << families.error();
  EXPECT_EQ(families->regular, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(families->monospace, QStringLiteral("DejaVu Sans Mono"));
  // The pitch checks would catch the two families being swapped.
  EXPECT_FALSE(QFontDatabase::isFixedPitch(families->regular));
  EXPECT_TRUE(QFontDatabase::isFixedPitch(families->monospace));
}

}  // namespace
}  // namespace quillory::gui::assets
