// The wizard's later pages: palette selection with its candidate cards and
// palette editor, the segmentation and smoothing controls, the two editing
// pages, Review result and Export result.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/wizard/palette_candidates.h"
#include "gui/panels/wizard/panel_parts.h"
#include "gui/panels/wizard/wizard_panel.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/host_format.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

using form_controls::FormView;
using theme::Role;
using namespace wizard_parts;

namespace wizard {

// An unlisted number falls through to the default text, which is how tool 0, Pan, gets its hint.
// editing_page uses this twice: once per button, and once for the line under the buttons that
// describes the current tool.
std::string_view tool_hint(std::int32_t tool) {
  switch (tool) {
    case 3: return "Draw with the paint color.";
    case 4: return "Click the image to take its color.";
    case 5: return "Replace a connected region with the paint color.";
    case 6: return "Merge a region into its neighboring colors.";
    case 7: return "Click a region to hide it. Click again to restore it.";
    default: return "Drag to move the image without changing it.";
  }
}

}  // namespace wizard

namespace {

// The value stored for a level falls as its name rises: High is 0 and Low is 2. Both the color
// sensitivity and the input quality rows use this table, so reordering the values changes the
// meaning of both settings.
constexpr std::array<controls::Choice, 3> kLevels{{{"High", 0}, {"Medium", 1}, {"Low", 2}}};
constexpr std::array<controls::Choice, 3> kArtifactRejection{{{"None", 0}, {"Moderate", 1}, {"Aggressive", 2}}};
// Counted in colors, not floats: palette_editor disables Add when the palette holds 24 colors,
// which is 96 floats.
constexpr std::size_t kPaletteLimit = 24;

Action numeric_form(std::string_view key, std::int32_t value) {
  return run_workflow(WorkflowAction{workflow::OpenNumericForm{key, value}});
}

// The current value goes in twice: once for the control to show, and once inside the action, so
// that the numeric form opens on the same number. The key has to name the setting in both places.
QWidget* number(const FormView& form, std::string_view key, std::string_view label, std::int32_t value) {
  return form_controls::number(form, key, label, value, numeric_form(key, value));
}

// The action carries only the key, not the wanted state, so the new state is not decided here.
// `checked` is just what the box displays when the page is built.
QWidget* toggle(const FormView& form, std::string_view key, std::string_view label, bool checked) {
  return form_controls::checkbox(form, key, label, checked, Action::with_key(Action::ToggleSetting, key));
}

// `value` is NaN unless the caller passes a number. In the palette editor only Delete passes one,
// the index of the color to remove; Add, Source and Revert leave it NaN.
controls::Button* palette_command(const FormView& form, std::string_view id, std::string_view label, bool enabled,
                                  PaletteAction action, double value = std::nan("")) {
  return workflow_control(form, id, label, enabled, false,
                          WorkflowAction{workflow::PaletteCommand{quillory::PaletteCommand{action, value, {}}}});
}

// Swatches laid out in rows of `per_row`.
QWidget* swatch_grid(std::vector<QWidget*> swatches, int per_row, int gap) {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  // Widgets fill the grid row by row, and the layout makes the grid their parent. With 8 per row,
  // index 10 lands in row 1, column 2. `per_row` is a divisor and must not be zero; an empty
  // vector simply gives an empty grid.
  for (std::size_t at = 0; at < swatches.size(); ++at) {
    layout->addWidget(swatches[at], static_cast<int>(at) / per_row, static_cast<int>(at) % per_row);
  }
  // Columns 0 to per_row - 1 hold swatches, so this is the first unused one. Giving it all the
  // stretch lets it take the spare width and keeps the swatches packed to the left instead of
  // spreading across the row.
  layout->setColumnStretch(per_row, 1);
  return grid;
}

// Builds one button per color, each opening the picker for its index, above the commands that act
// on the whole palette. While work is running everything here is disabled, and the swatches are
// also disabled while a dialog is open.
QWidget* palette_editor(const QuilloryApp& app, const FormView& form) {
  const std::vector<float>& palette = app.settings.palette;
  // The settings palette is a flat list with four floats per color in the order blue, green, red,
  // alpha. Color 2 therefore starts at float 8, and its red is float 10. The integer division
  // ignores an incomplete color at the end.
  const std::size_t colors = palette.size() / 4;
  std::vector<QWidget*> swatches;
  for (std::size_t index = 0; index < colors; ++index) {
    const float* bgra = &palette[index * 4];
    // The button has no text, so the accessible name set below is what a screen reader can
    // announce. That name counts from 1, while the control id and the action use the index from 0.
    controls::Button* swatch = workflow_control(form, "swatch-" + std::to_string(index), "", !app.busy && !app.dialog,
                                                false, WorkflowAction{workflow::PickPaletteColor{index}});
    swatch->setAccessibleName(text_of("Edit palette color " + std::to_string(index + 1)));
    swatch->setFixedWidth(28);
    // The colour is drawn opaque: a swatch shows what the colour is, not how it blends.
    auto* fill = new Swatch(unit_color(bgra[2], bgra[1], bgra[0], 1.0f), 18, 3);
    auto* layout = new QHBoxLayout(swatch);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(fill, 0, Qt::AlignCenter);
    swatches.push_back(swatch);
  }
  // Index of the last color, which Remove last sends with its command: 5 colors give 4. The empty
  // case is handled apart because `colors` is unsigned, and 0 - 1 would wrap to a huge number.
  // Remove last is disabled then, so the 0.0 is only a placeholder.
  const double last = colors == 0 ? 0.0 : static_cast<double>(colors - 1);
  return column({
      colors == 0 ? nullptr : swatch_grid(std::move(swatches), 8, theme::button_gap),
      controls::segmented(
          {palette_command(form, "palette-add", "Add", !app.busy && colors != kPaletteLimit, PaletteAction::Add),
           palette_command(form, "palette-delete", "Remove last", !app.busy && colors != 0, PaletteAction::Delete,
                           last)}),
      controls::segmented({palette_command(form, "palette-source", "From image", !app.busy, PaletteAction::Source),
                           palette_command(form, "palette-revert", "Revert", !app.busy, PaletteAction::Revert)}),
      form_controls::control(form, "analyze", "Analyze colors", !app.busy, false,
                             Action::with_key(Action::Process, "palette")),
  });
}

// Basic mode shows the candidate cards and the palette editor. Advanced mode adds the exact count,
// the color mode and the sensitivity group. The cards need a presentation to draw from, so without
// one their place is passed as null.
QWidget* palette_selection(const QuilloryApp& app, const FormView& form) {
  const bool advanced = app.settings.advanced;
  QWidget* count = column({advanced ? number(form, "colorCount", "Count", app.color_count) : nullptr,
                           app.view ? app.palette_candidates(form) : nullptr});
  return column({
      controls::group("Number of colors", count),
      advanced ? controls::group("Color mode", form_controls::choice(form, "paletteMode", wizard::kColorModes))
               : nullptr,
      advanced ? controls::group("Color sensitivity",
                                 column({form_controls::choice_row(form, "sensitivity", kLevels),
                                         toggle(form, "antiAlias", "Blended edges", app.settings.anti_alias)}))
               : nullptr,
      controls::group("Palette", palette_editor(app, form)),
  });
}

// The button at the end asks for the segmentation stage to be run again, and is disabled while
// other work is running. The number, choice and toggle controls above it carry their own actions,
// each tied to a setting key.
QWidget* image_segmentation(const QuilloryApp& app, const FormView& form) {
  const DocumentSettings& s = app.settings;
  return column({
      controls::group("Regions",
                      column({number(form, "complexity", "Complexity", s.complexity),
                              number(form, "minimumPixels", "Minimum pixels per region", s.minimum_pixels)})),
      controls::group("Artifact rejection", form_controls::choice_row(form, "artifactRejection", kArtifactRejection)),
      controls::group("Options", toggle(form, "clusterColors", "Cluster colors", s.cluster_colors)),
      form_controls::control(form, "segment-update", "Update segmentation", !app.busy, false,
                             Action::with_key(Action::Process, "segmentation")),
  });
}

// Built like the segmentation page, but its button asks for the fitting stage. The contour toggle
// has the key smoothingAntiAlias and is separate from antiAlias on the palette page, so the two
// must not be merged.
QWidget* path_smoothing(const QuilloryApp& app, const FormView& form) {
  const DocumentSettings& s = app.settings;
  return column({
      controls::group("Curves", column({number(form, "smoothness", "Smoothness", s.smoothness),
                                        number(form, "curveComplexity", "Curve complexity", s.curve_complexity)})),
      controls::group("Options",
                      column({toggle(form, "detectCorners", "Detect sharp corners", s.detect_corners),
                              toggle(form, "smoothingAntiAlias", "Anti-alias contours", s.smoothing_anti_alias)})),
      form_controls::control(form, "fitting-update", "Update vectorization", !app.busy, false,
                             Action::with_key(Action::Process, "fitting")),
  });
}

// Serves both editing pages. EditSegmentation gets five tools and the paint color group;
// RemoveBackground gets only Pan and Erase, with null in place of the paint group. The history
// buttons are the same on both.
QWidget* editing_page(const QuilloryApp& app, const FormView& form) {
  struct Tool {
    std::int32_t number;
    std::string_view label;
  };
  // The order here is the order of the buttons on screen, not numeric order. The numbers are what
  // SelectTool carries and what tool_hint switches on, so each entry needs a matching case there
  // or it shows the panning hint.
  static constexpr Tool kSegmentationTools[] = {{0, "Pan"}, {3, "Pencil"}, {5, "Fill"}, {6, "Zap"}, {4, "Pick"}};
  static constexpr Tool kBackgroundTools[] = {{0, "Pan"}, {7, "Erase"}};
  const bool segmentation = app.wizard.page == Page::EditSegmentation;
  // The highlighted button follows the page viewer, whose tool is copied from the presentation
  // when the page changes.
  const std::int32_t current = app.page_viewer.tool;

  std::vector<QWidget*> tools;
  for (const Tool& tool :
       segmentation ? std::span<const Tool>(kSegmentationTools) : std::span<const Tool>(kBackgroundTools)) {
    controls::Button* button =
        form_controls::control(form, "tool-" + std::to_string(tool.number), tool.label, !app.busy,
                               current == tool.number, Action::with_number(Action::SelectTool, tool.number));
    controls::hint(button, wizard::tool_hint(tool.number));
    tools.push_back(button);
  }
  QLabel* hint = text(wizard::tool_hint(current), Role::muted);
  hint->setObjectName("tool-hint");

  QWidget* paint = nullptr;
  if (segmentation) {
    // Without a presentation the paint colour shows opaque black.
    const std::array<float, 4> color = app.view ? app.view->paint_color : std::array<float, 4>{0, 0, 0, 1};
    // The color is stored blue first, so red is element 2 and blue is element 0. The hex text
    // leaves out alpha, and the swatch beside it is drawn opaque; the opacity button shows the
    // alpha instead. Both buttons open the same picker.
    controls::Button* edit_color =
        form_controls::control(form, "edit-color", color_picker::to_hex(RgbColor{color[2], color[1], color[0]}),
                               !app.busy, false, run_workflow(WorkflowAction{workflow::OpenPaintColorPicker{}}));
    auto* swatch_holder = new QHBoxLayout(edit_color);
    swatch_holder->setContentsMargins(theme::button_padding, 0, theme::button_padding, 0);
    swatch_holder->addStretch(1);
    swatch_holder->addWidget(new Swatch(unit_color(color[2], color[1], color[0], 1.0f), 16, 3));
    // Alpha runs from 0 to 1 and is shown as a whole percentage. Halves round away from zero:
    // 0.125 gives 12.5 and is shown as 13%.
    const long percent = std::lround(static_cast<double>(color[3]) * 100.0);
    controls::Button* opacity =
        form_controls::control(form, "edit-opacity", std::to_string(percent) + "%", !app.busy, false,
                               run_workflow(WorkflowAction{workflow::OpenPaintColorPicker{}}));
    opacity->setAccessibleName("Opacity");
    opacity->setFixedWidth(64);
    paint = controls::group("Paint color", line({edit_color, opacity}, theme::row_gap));
  }

  // Undo and Redo read their state from the presentation, so `presented` has to be tested before
  // `app.view` is dereferenced. Undo all needs no such state and depends only on whether work is
  // running.
  const bool presented = app.view.has_value();
  QWidget* history = controls::segmented({
      form_controls::control(form, "undo", "Undo", !app.busy && presented && app.view->can_undo, false,
                             Action::with_key(Action::EditingAction, "undo")),
      form_controls::control(form, "redo", "Redo", !app.busy && presented && app.view->can_redo, false,
                             Action::with_key(Action::EditingAction, "redo")),
      form_controls::control(form, "revert", "Undo all", !app.busy, false,
                             Action::with_key(Action::EditingAction, "revert")),
  });
  return column({controls::group("Tool", column({controls::segmented(tools), hint})), paint,
                 controls::group("History", history)});
}

QWidget* review_result(const QuilloryApp& app, const FormView& form) {
  const DocumentSettings& s = app.settings;
  // Modes 0 and 1 both light up Custom, while 2 lights up Unlimited. Pressing Custom always writes
  // 1, so a document in mode 0 moves to mode 1 even though the highlighted button stays the same.
  QWidget* colors = controls::segmented({
      form_controls::control(form, "review-unlimited", "Unlimited", !app.busy, s.palette_mode == 2,
                             Action::set_setting("paletteMode", Json(2))),
      form_controls::control(form, "review-custom", "Custom", !app.busy, s.palette_mode < 2,
                             Action::set_setting("paletteMode", Json(1))),
  });
  QWidget* swatches = nullptr;
  // The swatches appear only when a palette is in force, so Unlimited hides them even if colors
  // are still stored. These swatches are drawn with each color's own alpha, unlike the ones in the
  // palette editor.
  if (s.palette_mode < 2 && !s.palette.empty()) {
    std::vector<QWidget*> squares;
    for (std::size_t at = 0; at + 4 <= s.palette.size(); at += 4) {
      squares.push_back(
          new Swatch(unit_color(s.palette[at + 2], s.palette[at + 1], s.palette[at], s.palette[at + 3]), 18, 3));
    }
    swatches = swatch_grid(std::move(squares), 12, theme::button_gap);
    swatches->setObjectName("review-swatches");
  }
  struct Refine {
    std::string_view id;
    std::string_view label;
    std::string_view hint;
  };
  static constexpr Refine kRefine[] = {
      {"remove-background", "Remove background", "Hide the regions you click."},
      {"edit-result", "Edit result", "Paint, fill or merge regions by hand."},
      {"hand-pick", "Hand-pick settings", "Go back and answer the Basic questions."},
  };
  // Runs parallel to kRefine: entry N here is the action for label N there. The loop below takes
  // its length from kRefine alone, so adding or moving a row means changing both arrays together.
  const Action refine_actions[] = {Action::of(Action::RemoveBackground), Action::of(Action::EditResult),
                                   run_workflow(WorkflowAction{workflow::HandPickSettings{}})};
  auto* refine = column({});
  for (std::size_t at = 0; at < std::size(kRefine); ++at) {
    controls::Button* button =
        form_controls::control(form, kRefine[at].id, kRefine[at].label, !app.busy, false, refine_actions[at]);
    controls::hint(button, kRefine[at].hint);
    refine->layout()->addWidget(button);
  }
  return column({
      controls::group("Input quality", form_controls::choice_row(form, "quality", kLevels)),
      controls::group("Colors", column({colors, swatches})),
      controls::group("Refine", refine),
      form_controls::checkbox(form, "skip-review", "Skip this page next time", app.wizard.skip_review,
                              Action::of(Action::ToggleSkipReview)),
  });
}

// Save vector and the two save sections, closed by a divider like the
// groups around them.
QWidget* save_block(QWidget* save, QWidget* quick, QWidget* bitmap) {
  auto* block = new Box(QColor(), Edges{.bottom = true});
  auto* layout = new QVBoxLayout(block);
  // The border width is added to the bottom padding so that the last section keeps its full
  // distance from the divider line.
  layout->setContentsMargins(0, 0, 0, theme::group_padding_bottom + theme::border_width);
  layout->setSpacing(theme::row_gap);
  layout->addWidget(save);
  layout->addWidget(quick);
  layout->addWidget(bitmap);
  // The space between groups goes on an outer widget because it has to fall below the divider. A
  // larger margin inside the box would push the line itself down.
  auto* spaced = new QWidget;
  auto* outer = new QVBoxLayout(spaced);
  outer->setContentsMargins(0, 0, 0, theme::group_margin_bottom);
  outer->addWidget(block);
  return spaced;
}

QWidget* export_result(QuilloryApp& app, const FormView& form) {
  controls::Button* save =
      app.primary("save-export", "Save vector", !app.busy, Action::of(Action::Export), form.dispatch);
  save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The drag-out box sits in its own container, so that the page keeps its
  // place whatever state the drag is in.
  auto* drag = new QWidget;
  drag->setObjectName("drag-box");
  auto* drag_layout = new QVBoxLayout(drag);
  drag_layout->setContentsMargins(0, 0, 0, 0);
  drag_layout->addWidget(app.drag_box(form));

  QWidget* tail = nullptr;
  // Advanced mode ends with a section for saving settings, whose rows are built only while it is
  // open. Basic mode ends with a single Improve result button.
  if (app.settings.advanced) {
    // Slot 4 is this section's open state. The same number is handed to the disclosure control
    // below, and the two must agree or the header and its contents would follow different states.
    const bool expanded = app.workflows.disclosures[4];
    tail = column({disclosure(form, "save-settings-disclosure", "Save Settings", 4, expanded),
                   expanded ? app.profile_save_row(form) : nullptr, expanded ? app.profile_rows(form, 1) : nullptr});
  } else {
    tail = form_controls::control(form, "improve-result", "Improve result", !app.busy, false,
                                  Action::of(Action::ImproveResult));
  }
  return column({app.export_panel(form),
                 save_block(save, app.save_disclosure(form, false), app.save_disclosure(form, true)), drag, tail});
}

}  // namespace

namespace wizard {

// Both editing pages share one builder, which tells them apart by the page itself. Any page not
// listed gives null, so the caller has to be ready for that.
QWidget* advanced_page(QuilloryApp& app, const FormView& form) {
  switch (app.wizard.page) {
    case Page::PaletteSelection: return palette_selection(app, form);
    case Page::ImageSegmentation: return image_segmentation(app, form);
    case Page::EditSegmentation:
    case Page::RemoveBackground: return editing_page(app, form);
    case Page::PathSmoothing: return path_smoothing(app, form);
    case Page::ReviewResult: return review_result(app, form);
    case Page::ExportResult: return export_result(app, form);
    default: return nullptr;
  }
}

}  // namespace wizard

// Gives null both when there is no presentation and when no counts are offered, so callers place
// the result without an empty frame. Otherwise there is one card per offered count, and clicking a
// card applies the candidate with that count.
QWidget* QuilloryApp::palette_candidates(const FormView& form) const {
  if (!view) return nullptr;
  const std::vector<std::size_t> offered = wizard::offered_candidates(view->palettes);
  if (offered.empty()) return nullptr;
  auto* cards = column({}, theme::button_gap);
  for (const std::size_t count : offered) {
    // Candidates are looked up by their color count. Their floats run alpha, red, green, blue, the
    // reverse of the settings palette, so the channel offsets used below must not be copied from
    // the palette editor.
    const std::vector<float>& argb = view->palettes[count];
    const std::string name = std::to_string(count) + " colors";
    controls::Button* card = wizard_parts::workflow_control(form, "candidate-" + std::to_string(count), "", !busy,
                                                            wizard::palette_is_candidate(settings.palette, argb),
                                                            WorkflowAction{workflow::ApplyPaletteCandidate{count}});
    card->setAccessibleName(text_of(name));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(theme::button_padding, 4, theme::button_padding, 4);
    layout->setSpacing(theme::button_gap);
    QLabel* label = text(name, Role::text, theme::text_px, false);
    label->setFixedWidth(64);
    // The label and the swatch grid lie on top of the card. Without this attribute they would be
    // the widgets under the pointer; with it, a click anywhere on the card reaches the button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    std::vector<QWidget*> swatches;
    for (std::size_t at = 0; at + 4 <= argb.size(); at += 4) {
      swatches.push_back(new Swatch(unit_color(argb[at + 1], argb[at + 2], argb[at + 3], argb[at]), 14, 2));
    }
    QWidget* grid = swatch_grid(std::move(swatches), 11, 2);
    grid->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(grid, 1);
    // The button's own text is empty, so the height has to come from the layout inside it. It
    // grows with the palette: at 11 swatches per row, 24 colors need 3 rows.
    card->setMinimumHeight(layout->sizeHint().height());
    cards->layout()->addWidget(card);
  }
  return cards;
}

}  // namespace quillory::gui
