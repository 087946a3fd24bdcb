/*
 * Checks the export panel by setting preferences, batch mode or the busy flag on the app, building
 * the panel anew and reading its labels and buttons. Buttons are found by object name, which for
 * formats, layouts and curve modes is the same string the preferences use. Clicks end in a list of
 * action kinds and are not carried out, so a click does not change the preferences. A panel shows
 * the state it was built from, which is why the tests build another after each change.
 */
#include "gui/panels/export_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/widgets/controls.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

using testing::AppTest;

// The texts of the panel's labels, in widget order.
std::vector<std::string> label_texts(const QWidget& root) {
  // The search covers nested labels too, so group headings and descriptions are found wherever the
  // layout puts them.
  std::vector<std::string> texts;
  for (const QLabel* label : root.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
  return texts;
}

bool has_label(const QWidget& root, const std::string& text) {
  for (const std::string& shown : label_texts(root)) {
    if (shown == text) return true;
  }
  return false;
}

class ExportPanelTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }

  // Replaces form_ and returns a tree the caller owns. The callback keeps just the kind of each
  // action, so these tests do not see which format or layout a click carried.
  std::unique_ptr<QWidget> panel() {
    form_ = form_controls::FormView::of(*app_, [this](Action action) { clicked_.push_back(action.kind); });
    return std::unique_ptr<QWidget>(app_->export_panel(form_));
  }

  form_controls::FormView form_;
  std::vector<Action::Kind> clicked_;
};

TEST_F(ExportPanelTest, GroupsAndOptionsFollowTheFormat) {
  struct Case {
    const char* format;
    bool curves;
    bool compact;
  };
  // One format with curve modes, one with the compact option and one with neither, so each
  // optional part is checked both present and absent.
  const Case cases[] = {{"dxf", true, false}, {"eps", false, true}, {"svg", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    app_->preferences.format = c.format;
    auto root = panel();
    EXPECT_TRUE(has_label(*root, "FORMAT"));
    EXPECT_TRUE(has_label(*root, "SHAPE LAYOUT"));
    EXPECT_EQ(has_label(*root, "DXF CURVES"), c.curves);
    EXPECT_TRUE(has_label(*root, "OPTIONS"));
    EXPECT_NE(root->findChild<controls::Button*>("thin-stroke"), nullptr);
    EXPECT_EQ(root->findChild<controls::Button*>("compact-eps") != nullptr, c.compact);
    for (const char* mode : {"splines", "sparse-lines", "dense-lines"}) {
      EXPECT_EQ(root->findChild<controls::Button*>(mode) != nullptr, c.curves) << mode;
    }
    auto* chosen = root->findChild<controls::Button*>(c.format);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->selected());
  }
}

TEST_F(ExportPanelTest, FormatRowsOfThreeWithoutEmfInBatchMode) {
  // Rebuilds the visible rows from the widgets. For each known format it finds the button, then
  // joins the labels of the buttons sharing its parent. AI, DXF and EMF all give "AI DXF EMF", and
  // the check against the last entry keeps that row once.
  const auto rows = [&](const QWidget& root) {
    std::vector<std::string> out;
    for (std::string_view format : export_panel::kFormats) {
      // The length is passed because a string_view need not end in a null character.
      const auto* button = root.findChild<controls::Button*>(QString::fromUtf8(format.data(), format.size()));
      // A format the panel does not offer is skipped, as happens to EMF in batch mode.
      if (!button) continue;
      const QWidget* strip = button->parentWidget();
      std::string labels;
      for (const auto* item : strip->findChildren<controls::Button*>(Qt::FindDirectChildrenOnly)) {
        labels += (labels.empty() ? "" : " ") + item->label().toStdString();
      }
      if (out.empty() || out.back() != labels) out.push_back(labels);
    }
    return out;
  };
  EXPECT_EQ(rows(*panel()), (std::vector<std::string>{"AI DXF EMF", "EPS PDF SVG"}));
  // Having a batch snapshot is what puts the app in batch mode. Without EMF the remaining five
  // close up, so EPS moves into the first row.
  app_->batch = app_->batch_queue.snapshot();
  auto batch_root = panel();
  EXPECT_EQ(rows(*batch_root), (std::vector<std::string>{"AI DXF EPS", "PDF SVG"}));
  EXPECT_EQ(batch_root->findChild<controls::Button*>("emf"), nullptr);
}

TEST_F(ExportPanelTest, TheChosenLayoutIsSelectedAndDescribed) {
  struct Case {
    const char* layout;
    const char* label;
    const char* description;
  };
  const Case cases[] = {
      {"stacked", "Overlapping shapes", "Each color is one solid shape stacked on the ones below. Easiest to edit."},
      {"cutouts", "Cut-out shapes", "Shapes have holes where other colors sit, so nothing overlaps. Best for cutters."},
      {"grouped-cutouts", "Cut-out, grouped by color", "No overlaps, and each color is grouped into its own layer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    app_->preferences.layout = c.layout;
    auto root = panel();
    for (const Case& other : cases) {
      auto* button = root->findChild<controls::Button*>(other.layout);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->label().toStdString(), other.label);
      // Compares addresses, so exactly the row of the table being tested must be selected and the
      // other two must not.
      EXPECT_EQ(button->selected(), &other == &c);
    }
    auto* description = root->findChild<QLabel*>("layout-description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text().toStdString(), c.description);
  }
  // A layout outside the table selects nothing and describes nothing.
  app_->preferences.layout = "Cutouts";
  // "Cutouts" differs from the known "cutouts" only in its capital letter, so this also shows that
  // the match is case-sensitive.
  auto root = panel();
  EXPECT_EQ(root->findChild<QLabel*>("layout-description"), nullptr);
  for (const Case& c : cases) EXPECT_FALSE(root->findChild<controls::Button*>(c.layout)->selected());
}

TEST_F(ExportPanelTest, ClicksRunTheirActionsAndABusyWindowDisablesEverything) {
  // With another format the compact-eps button would not exist, and the lookup below would give a
  // null pointer to click.
  app_->preferences.format = "eps";
  auto root = panel();
  root->findChild<controls::Button*>("pdf")->click();
  root->findChild<controls::Button*>("cutouts")->click();
  root->findChild<controls::Button*>("thin-stroke")->click();
  root->findChild<controls::Button*>("compact-eps")->click();
  EXPECT_EQ(clicked_, (std::vector<Action::Kind>{Action::SetExportFormat, Action::SetShapeLayout,
                                                 Action::ToggleThinStroke, Action::ToggleCompactEps}));

  // These two formats between them bring up the curve modes and the compact option, so the
  // optional buttons are checked while busy as well.
  for (const char* format : {"dxf", "eps"}) {
    app_->preferences.format = format;
    app_->busy = true;
    auto busy = panel();
    const auto buttons = busy->findChildren<controls::Button*>();
    ASSERT_FALSE(buttons.empty());
    for (auto* button : buttons) {
      EXPECT_FALSE(button->enabled()) << button->objectName().toStdString();
      button->click();
    }
  }
  // Still the four clicks from the first half: clicking the disabled buttons added none.
  EXPECT_EQ(clicked_.size(), 4u);
}

}  // namespace
}  // namespace quillory::gui
