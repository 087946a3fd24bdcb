/*
 * Builds the widget tree of the batch view for one frame and keeps nothing between frames.
 * QuilloryApp::batch_panel gathers pointers to the app's own data into a Contents and hands it to
 * build, which puts the file list, summary and log on the left and the settings, export options
 * and start button on the right. Nothing here changes that data: a control only carries the Action
 * that asks for the change. Widgets are created without a parent and belong to the box they are
 * added to, so each one must be added somewhere.
 */
#include "gui/panels/batch_panel.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <utility>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/panels/panel_text.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

namespace batch_panel {

namespace {

constexpr int kPadding = 16;
constexpr int kColumnGap = 12;
constexpr int kRowGap = 8;
constexpr int kFooterPadding = 12;
constexpr int kSavedSettingsGap = 8;

// Each entry pairs the text on screen with its number. The number is not the position in the
// table: kBackgroundMode has three entries numbered 0, 1 and 3.
constexpr controls::Choice kCategory[] = {
    {"Photograph", 0}, {"Artwork · blended edges", 1}, {"Artwork · unblended edges", 2}, {"Auto-detect", 3}};
constexpr controls::Choice kQuality[] = {{"High", 0}, {"Medium", 1}, {"Low", 2}, {"Auto-detect", 3}};
constexpr controls::Choice kPaletteMode[] = {
    {"Two colors", 0}, {"Fixed palette", 1}, {"Flexible palette", 2}, {"Auto-detect", 3}};
// No entry for 2: the batch cannot pick a background colour per file.
constexpr controls::Choice kBackgroundMode[] = {{"Leave transparent", 0}, {"White", 1}, {"Auto-detect", 3}};
constexpr controls::Choice kSensitivity[] = {{"High", 0}, {"Medium", 1}, {"Low", 2}};
constexpr controls::Choice kArtifactRejection[] = {{"None", 0}, {"Moderate", 1}, {"Aggressive", 2}};

// The margins are set even when they are zero, because a new layout otherwise takes the style's
// default margins.
QWidget* box(QBoxLayout::Direction direction, int gap, QMargins margins = {}) {
  auto* widget = new QWidget;
  auto* layout = new QBoxLayout(direction, widget);
  layout->setContentsMargins(margins);
  layout->setSpacing(gap);
  return widget;
}

// A box edged by a 1 px divider line on one side, kept clear of its content.
class EdgedBox : public QWidget {
 public:
  enum class Edge : std::uint8_t { left, bottom };
  // The margin on the edged side reserves the strip that paintEvent fills, so a child never covers
  // the line.
  EdgedBox(QBoxLayout::Direction direction, int gap, Edge edge) : edge_(edge) {
    auto* layout = new QBoxLayout(direction, this);
    layout->setSpacing(gap);
    layout->setContentsMargins(edge == Edge::left ? theme::border_width : 0, 0, 0,
                               edge == Edge::bottom ? theme::border_width : 0);
  }

 protected:
  // With a 1 px border, a bottom-edged box 36 px high fills only the row y = 35; a left-edged one
  // fills only the column x = 0.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect line = edge_ == Edge::left ? QRect(0, 0, theme::border_width, height())
                                           : QRect(0, height() - theme::border_width, width(), theme::border_width);
    painter.fillRect(line, theme::color(theme::Role::divider));
  }

 private:
  Edge edge_;
};

// The cast is unchecked: parent must come from box() or be an EdgedBox, whose layouts are
// QBoxLayouts. Adding also makes parent the owner of child.
void add(QWidget* parent, QWidget* child, int stretch = 0) {
  static_cast<QBoxLayout*>(parent->layout())->addWidget(child, stretch);
}

// Wraps one workflow form in the shared, immutable object that Action::workflow_action is given.
// Calls read workflow(workflow::X{...}): a name before :: is looked up among namespaces and types
// only, so this function does not hide the namespace of the same name.
std::shared_ptr<const WorkflowAction> workflow(WorkflowAction::Variant action) {
  return std::make_shared<const WorkflowAction>(WorkflowAction{std::move(action)});
}

// A line of text that gives its width up to its neighbours: paths and names
// can be longer than the column that shows them. When it is narrower than
// its text it shows the text's start and end around an ellipsis; the whole
// text stays its tooltip.
class ElidedText : public QLabel {
 public:
  // The base label is built before full_, so full_ can read the converted text back from it. Plain
  // text format keeps a path that contains markup characters from being shown as rich text. The
  // Ignored width policy lets the layout make the label narrower than its text, and keeps the
  // shortened text from influencing the width it is given.
  ElidedText(std::string_view text, theme::Role role, std::string_view id)
      : QLabel(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))), full_(QLabel::text()) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(full_);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, theme::color(role));
    setPalette(colours);
    if (!id.empty()) setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Shortens from full_ and not from the current text, so the label regains its characters when
    // the column widens again.
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    QLabel::resizeEvent(event);
  }

 private:
  // The text before shortening; QLabel::text() holds only what currently fits.
  QString full_;
};

QLabel* one_line(std::string_view text, theme::Role role, std::string_view id = {}) {
  return new ElidedText(text, role, id);
}

// The area takes ownership of content and resizes it to the viewport. As there is no horizontal
// bar, rows have to fit that width, which is why long texts in them are elided, wrapped or cut.
QScrollArea* scrolling(std::string_view id, QWidget* content) {
  auto* area = new QScrollArea;
  area->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
  area->setMinimumHeight(0);
  // The list and log sit on the window's own colour, not the toolkit's
  // light default behind a scroll area.
  area->viewport()->setAutoFillBackground(false);
  // Must follow setWidget, which switches the content's background filling on.
  content->setAutoFillBackground(false);
  return area;
}

// The image must not be null; file_row checks that first. A 96 x 48 image becomes 48 x 24, centred
// in the 48 px square, and a smaller one is scaled up to fit in the same way.
QWidget* thumbnail(const jobs::RenderImage& image) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("thumbnail"));
  label->setFixedSize(kThumbnail, kThumbnail);
  label->setAlignment(Qt::AlignCenter);
  // Fitted into the box with its proportions kept.
  label->setPixmap(
      QPixmap::fromImage(*image).scaled(kThumbnail, kThumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return label;
}

// Builds one row of the list. position is the record's index in this frame's snapshot; it ends the
// ids of the row's controls and is what the select and remove actions refer to, so it has to match
// the order of batch.records.
QWidget* file_row(const Contents& contents, const form_controls::FormView& form, const BatchRecord& record,
                  std::size_t position, bool editable) {
  const std::string i = std::to_string(position);
  // The match is by source path, so two queued records with the same path both show the first
  // result for it.
  const BatchFile* outcome = contents.result ? file_result(*contents.result, record.source) : nullptr;
  const Preview* preview = contents.preview ? contents.preview(std::filesystem::path(record.source)) : nullptr;

  QWidget* row = new EdgedBox(QBoxLayout::LeftToRight, kRowGap, EdgedBox::Edge::bottom);
  row->setObjectName(QString::fromStdString("batch-file-" + i));
  row->setMinimumHeight(kFileRowMinHeight);
  const std::string select_label = record.selected ? "Selected" : "Select";
  // The action carries the wanted state, the opposite of the one shown, rather than a request to
  // toggle. A selected row at position 2 sends {2, false}.
  controls::Button* select =
      form_controls::control(form, "select-" + i, select_label, editable, record.selected,
                             Action::workflow_action(workflow(workflow::SelectBatchFile{position, !record.selected})));
  select->setAccessibleName(QString::fromStdString("Select " + record.source));
  add(row, select);
  // A preview holds an image or an error text. A null image adds nothing here, and the error text
  // is left for the text column below.
  if (preview) {
    if (const auto* image = std::get_if<jobs::RenderImage>(preview); image && *image) add(row, thumbnail(*image));
  }
  QWidget* texts = box(QBoxLayout::TopToBottom, 0);
  texts->setMinimumWidth(0);
  add(texts, one_line(record.source, theme::Role::text));
  // The presence of a message marks the file as failed: the status line then turns to the error
  // colour and the message follows it, wrapped so that it can be read in full.
  if (outcome) {
    const bool failed = outcome->message.has_value();
    add(texts, one_line(outcome->status + " · " + outcome->output, failed ? theme::Role::error : theme::Role::muted));
    if (failed) add(texts, panel_text::label(*outcome->message, theme::Role::error, {}, /*wrap=*/true));
  }
  // The preview's error gives way to the message of the run, so a row shows at most one of the
  // two.
  if (!(outcome && outcome->message)) {
    if (const auto* error = preview ? std::get_if<std::string>(preview) : nullptr) {
      add(texts, panel_text::label(*error, theme::Role::error, {}, /*wrap=*/true));
    }
  }
  add(row, texts, 1);
  // Enabled for a cached failure as well as for an image, and independent of editable: a batch
  // that cannot be edited can still be previewed while the app is idle.
  add(row, form_controls::control(form, "preview-" + i, "Preview", preview != nullptr && !contents.busy, false,
                                  Action::workflow_action(workflow(workflow::ShowMessageForm{record.source}))));
  add(row, form_controls::control(form, "remove-" + i, "Remove", editable, false, Action::remove_batch_file(position)));
  return row;
}

// contents.batch must not be null. The title row and the file list are always present, the list
// being empty for an empty queue; the summary and folder button appear only once there is a
// result.
QWidget* left_column(const Contents& contents, const form_controls::FormView& form) {
  const BatchSnapshot& batch = *contents.batch;
  // One flag governs everything that alters the queue: adding, selecting and removing. It is off
  // during work and whenever the snapshot is not selectable.
  const bool editable = !contents.busy && batch.selectable;
  bool any_selected = false;
  for (const BatchRecord& record : batch.records) any_selected = any_selected || record.selected;

  QWidget* column = box(QBoxLayout::TopToBottom, kColumnGap, QMargins(kPadding, kPadding, kPadding, kPadding));
  column->setMinimumWidth(0);

  QWidget* title = box(QBoxLayout::LeftToRight, kRowGap);
  add(title, panel_text::label("Batch files", theme::Role::text));
  add(title,
      form_controls::control(form, "batch-add", "Add images", editable, false, Action::of(Action::AddBatchImages)));
  add(title, form_controls::control(form, "batch-remove-selected", "Remove selected", editable && any_selected, false,
                                    Action::workflow_action(workflow(workflow::RemoveSelectedBatchFiles{}))));
  add(title, form_controls::control(form, "batch-clear", "Clear all", editable && !batch.records.empty(), false,
                                    Action::workflow_action(workflow(workflow::ClearBatch{}))));
  static_cast<QBoxLayout*>(title->layout())->addStretch(1);
  add(column, title);

  QWidget* files = box(QBoxLayout::TopToBottom, 0);
  for (std::size_t position = 0; position < batch.records.size(); ++position) {
    add(files, file_row(contents, form, batch.records[position], position, editable));
  }
  // The stretch takes the spare height, so a few rows stay at the top instead of spreading over
  // the list.
  static_cast<QBoxLayout*>(files->layout())->addStretch(1);
  // Only the list has a stretch factor in this column, so it receives the height that the other
  // parts leave over.
  add(column, scrolling("batch-files", files), 1);

  if (contents.result) {
    add(column, panel_text::label(summary(*contents.result), theme::Role::text, "batch-summary"));
    // Opens the folder recorded in the result's own snapshot. The output directory of the current
    // batch may have been changed since that run.
    add(column,
        form_controls::control(
            form, "batch-show-folder", "Show Export Folder", !contents.busy, false,
            Action::workflow_action(workflow(workflow::OpenFolder{contents.result->snapshot.output_directory}))));
  }

  // The log area is added even without a log, where it is simply empty.
  QWidget* log = box(QBoxLayout::TopToBottom, 0);
  if (contents.log) {
    for (const std::string& line : *contents.log) {
      // Long paths in the log never widen the column; they are cut at its edge.
      QLabel* entry = panel_text::label(line, theme::Role::muted);
      entry->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      add(log, entry);
    }
  }
  static_cast<QBoxLayout*>(log->layout())->addStretch(1);
  QScrollArea* log_area = scrolling("batch-log", log);
  log_area->setMaximumHeight(kLogMaxHeight);
  add(column, log_area);
  return column;
}

// The table is only viewed through a span; the tables passed in are constants of this file and
// outlive any widget.
QWidget* caption_and_choice(const form_controls::FormView& form, std::string_view caption, std::string_view key,
                            std::span<const controls::Choice> table) {
  QWidget* block = box(QBoxLayout::TopToBottom, 0);
  add(block, controls::section(caption));
  add(block, form_controls::choice(form, key, table));
  return block;
}

// The value is the one shown in this frame, so the form opens with the number the user clicked on.
Action numeric_form(std::string_view key, std::int32_t value) {
  return Action::workflow_action(workflow(workflow::OpenNumericForm{key, value}));
}

// Takes ownership of export_panel, which may be null. The number of colors comes from contents,
// while the other values shown directly here are read from settings.
QWidget* settings_area(const Contents& contents, const form_controls::FormView& form, const DocumentSettings& settings,
                       QWidget* export_panel) {
  QWidget* area = box(QBoxLayout::TopToBottom, theme::button_gap, QMargins(kPadding, kPadding, kPadding, kPadding));
  add(area, form_controls::checkbox(form, "advanced", "Advanced controls", settings.advanced,
                                    Action::with_key(Action::ToggleSetting, "advanced")));
  add(area, caption_and_choice(form, "Image type", "category", kCategory));
  add(area, caption_and_choice(form, "Input quality", "quality", kQuality));
  add(area, caption_and_choice(form, "Color mode", "paletteMode", kPaletteMode));
  add(area, form_controls::number(form, "colorCount", "Number of colors", contents.color_count,
                                  numeric_form("colorCount", contents.color_count)));
  // Offered only in simple mode. It has no flag of its own: a count of 0 shows it ticked, a count
  // of 12 unticked.
  if (!settings.advanced) {
    add(area, form_controls::checkbox(form, "batch-auto-colors", "Auto-detect number of colors",
                                      contents.color_count == 0, Action::of(Action::ToggleBatchAutoColors)));
  }
  add(area, caption_and_choice(form, "Transparency", "backgroundMode", kBackgroundMode));
  // In simple mode these controls are not built at all, rather than built and hidden; their
  // settings keep their values.
  if (settings.advanced) {
    QWidget* advanced = box(QBoxLayout::TopToBottom, theme::button_gap);
    advanced->setObjectName(QStringLiteral("batch-advanced"));
    add(advanced, caption_and_choice(form, "Color sensitivity", "sensitivity", kSensitivity));
    add(advanced, form_controls::checkbox(form, "antiAlias", "Blended edges", settings.anti_alias,
                                          Action::with_key(Action::ToggleSetting, "antiAlias")));
    add(advanced, form_controls::number(form, "complexity", "Complexity", settings.complexity,
                                        numeric_form("complexity", settings.complexity)));
    add(advanced, form_controls::number(form, "minimumPixels", "Minimum pixels", settings.minimum_pixels,
                                        numeric_form("minimumPixels", settings.minimum_pixels)));
    add(advanced, caption_and_choice(form, "Artifact rejection", "artifactRejection", kArtifactRejection));
    add(advanced, form_controls::checkbox(form, "clusterColors", "Cluster colors", settings.cluster_colors,
                                          Action::with_key(Action::ToggleSetting, "clusterColors")));
    add(advanced, form_controls::number(form, "smoothness", "Smoothness", settings.smoothness,
                                        numeric_form("smoothness", settings.smoothness)));
    add(advanced, form_controls::number(form, "curveComplexity", "Curve complexity", settings.curve_complexity,
                                        numeric_form("curveComplexity", settings.curve_complexity)));
    add(advanced, form_controls::checkbox(form, "detectCorners", "Detect sharp corners", settings.detect_corners,
                                          Action::with_key(Action::ToggleSetting, "detectCorners")));
    add(advanced,
        form_controls::checkbox(form, "smoothingAntiAlias", "Anti-alias contours", settings.smoothing_anti_alias,
                                Action::with_key(Action::ToggleSetting, "smoothingAntiAlias")));
    add(area, advanced);
  }
  // An empty function leaves the block out. It is called right here, while the form it captured by
  // reference still exists.
  if (contents.saved_settings) add(area, contents.saved_settings());
  add(area, controls::section("Export folder"));
  add(area, one_line(contents.batch->output_directory, theme::Role::text, "batch-folder-text"));
  add(area, form_controls::control(form, "batch-folder", "Choose folder", !contents.busy, false,
                                   Action::of(Action::ChooseBatchFolder)));
  if (export_panel) add(area, export_panel);
  static_cast<QBoxLayout*>(area->layout())->addStretch(1);
  return area;
}

// The "Saved settings" block: the name field with its Save button, then one
// row per saved profile, the most recent first, with Use, Rename and Delete.
QWidget* saved_settings(const QuilloryApp& app, const form_controls::FormView& form) {
  QWidget* block = box(QBoxLayout::TopToBottom, kSavedSettingsGap);
  block->setObjectName(QStringLiteral("batch-saved-settings"));
  add(block, controls::section("Saved settings"));
  add(block, app.profile_save_row(form));
  add(block, app.profile_rows(form, 2));
  return block;
}

}  // namespace

// The counts come from the result's own counters and are not recounted from its files. With 3
// written, 1 failed and 0 skipped it reads "3 converted · 1 failed · 0 skipped".
std::string summary(const BatchResult& result) {
  return std::to_string(result.written) + " converted · " + std::to_string(result.failed) + " failed · " +
         std::to_string(result.skipped) + " skipped";
}

// The pointer leads into result.files and is valid only while that list is unchanged. The scan is
// linear and runs once per row, so the cost of a frame grows with rows times results.
const BatchFile* file_result(const BatchResult& result, std::string_view source) {
  for (const BatchFile& file : result.files) {
    if (file.source == source) return &file;
  }
  return nullptr;
}

// Returns a panel without a parent, which the caller must place. The left column takes all width
// beyond the fixed right one.
QWidget* build(const Contents& contents, const form_controls::FormView& form, const DocumentSettings& settings,
               QWidget* export_panel) {
  QWidget* panel = box(QBoxLayout::LeftToRight, 0);
  panel->setObjectName(QStringLiteral("batch"));
  panel->setMinimumHeight(0);
  add(panel, left_column(contents, form), 1);

  QWidget* right = new EdgedBox(QBoxLayout::TopToBottom, 0, EdgedBox::Edge::left);
  right->setObjectName(QStringLiteral("batch-right"));
  right->setFixedWidth(kRightColumnWidth);
  QScrollArea* area = scrolling("batch-settings", settings_area(contents, form, settings, export_panel));
  add(right, area, 1);
  // The footer sits beside the scroll area and not in it, so the start button stays in view
  // however far the settings are scrolled.
  QWidget* footer =
      box(QBoxLayout::TopToBottom, 0, QMargins(kFooterPadding, kFooterPadding, kFooterPadding, kFooterPadding));
  footer->setObjectName(QStringLiteral("batch-footer"));
  // Needs at least one queued file and an idle app; whether files are selected plays no part.
  add(footer,
      form_controls::control(form, "batch-start", "Start batch", !contents.batch->records.empty() && !contents.busy,
                             false, Action::of(Action::StartBatch)));
  add(right, footer);
  add(panel, right);
  return panel;
}

}  // namespace batch_panel

// Returns null outside batch mode. contents is a local that borrows from the app, so build must
// finish with its pointers and callbacks before it returns, and it does: both callbacks run during
// the build.
QWidget* QuilloryApp::batch_panel(const form_controls::FormView& form) {
  if (!batch) return nullptr;
  batch_panel::Contents contents;
  contents.batch = &*batch;
  contents.busy = busy;
  contents.advanced = settings.advanced;
  contents.color_count = color_count;
  contents.log = &batch_log;
  contents.result = workflows.batch_result ? &*workflows.batch_result : nullptr;
  // Uses find so that a lookup never inserts an entry. Null means that no preview is cached for
  // the path, which disables the row's preview button.
  contents.preview = [this](const std::filesystem::path& path) -> const batch_panel::Preview* {
    const auto found = workflows.previews.find(path);
    return found == workflows.previews.end() ? nullptr : &found->second;
  };
  contents.saved_settings = [this, &form] { return batch_panel::saved_settings(*this, form); };
  return batch_panel::build(contents, form, settings, export_panel(form));
}

}  // namespace quillory::gui
