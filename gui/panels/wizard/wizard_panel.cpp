// The guided workflow panel: the frame every page shares (header, scrolling
// body, the saved-settings box, the auto-update row and the footer) and the
// pages up to the Basic questions. The advanced pages are in
// advanced_pages.cpp. The panel is rebuilt from the view on every frame and
// changes nothing itself: each control hands its action to the dispatch.

#include "gui/panels/wizard/wizard_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/classify/image_resize.h"
#include "engine/core/platform.h"
#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/wizard/page_model.h"
#include "gui/panels/wizard/panel_parts.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

using form_controls::FormView;
using theme::Role;
using namespace wizard_parts;

namespace wizard {

// The footer asks this before it adds the button for Action::Next. On WizardMode the three mode
// buttons in the page body do the moving on, and ExportResult gets no button for a further step.
// Every other page returns true, so a newly added page carries the button unless it is excluded
// here.
bool has_primary_button(Page page) { return page != Page::WizardMode && page != Page::ExportResult; }

}  // namespace wizard

namespace {

constexpr int kPanelWidth = 320;
constexpr int kSavedSettingsHeight = 240;
constexpr int kRecentPreviewWidth = 72;
constexpr int kRecentPreviewHeight = 54;
constexpr int kScrollbarWidth = 10;

// In these three tables the number beside a label is the option's value, and the order is the
// order given to the form controls. Labels can be reworded freely, but a changed number alters
// what the option means to code that compares it.
constexpr std::array<controls::Choice, 3> kCategories{{
    {"Photograph", 0},
    {"Artwork with blended edges", 1},
    {"Artwork without blending", 2},
}};
// Value 2 is also tested in basic_question_page, where it brings up the channel steppers, so the
// two must change together.
constexpr std::array<controls::Choice, 3> kBackgroundModes{{
    {"Leave transparent", 0},
    {"White", 1},
    {"Custom color", 2},
}};
constexpr std::array<controls::Choice, 3> kQualities{{{"High", 0}, {"Medium", 1}, {"Low", 2}}};

// The last component of a path as text; empty when it has none.
std::string file_name_text(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A recent image's picture, fitted into its box with its proportions kept;
// nothing without one.
QWidget* recent_preview(const jobs::RenderImage& image, const std::string& id) {
  // Both a missing picture and an empty QImage give null, which column() skips, so the entry then
  // shows its name and description without a gap.
  if (!image || image->isNull()) return nullptr;
  auto* label = new QLabel;
  label->setObjectName(text_of(id));
  // The label keeps the full box size whatever the picture's shape, so rows with pictures have
  // equal height. A 400 × 300 picture fills the box at 72 × 54, while a 300 × 600 one becomes 27 ×
  // 54 and sits at the left edge.
  label->setFixedSize(kRecentPreviewWidth, kRecentPreviewHeight);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setPixmap(QPixmap::fromImage(*image).scaled(kRecentPreviewWidth, kRecentPreviewHeight, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
  return label;
}

// The button and the recent lists share one column. The button is disabled while the app is busy,
// and its expanding size policy lets it take the whole width of the page.
QWidget* load_image_page(const QuilloryApp& app, const FormView& form) {
  controls::Button* browse = app.primary("browse", "Open image", !app.busy, Action::of(Action::Open), form.dispatch);
  browse->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return column({browse, text("PNG, JPEG, BMP, GIF or TIFF", Role::muted), app.recent_panel(form)});
}

QWidget* source_size_section(const QuilloryApp& app, const FormView& form) {
  // Null means the question does not arise: there is no view to measure, or the choice is
  // no_choice. wizard_mode_page passes the null on to column(), so the page then ends after the
  // mode buttons.
  if (!app.view || app.source_size_choice == SourceSizeChoice::no_choice) return nullptr;
  const std::uint64_t width = app.view->source_width;
  const std::uint64_t height = app.view->source_height;
  // The recommended size is computed by the engine's own function from the source size, so the
  // label is not a separate estimate made by the panel.
  const auto [shrunk_width, shrunk_height] = image_resize::source_shrink_dimensions(width, height);
  const std::string recommended =
      std::to_string(shrunk_width) + " \u00d7 " + std::to_string(shrunk_height) + " (Recommended)";
  // The byte in each action is the answer: 1 shrinks the source, 0 keeps it. The highlighted
  // button follows source_size_choice, so a click shows as selected once the state has changed and
  // the panel is built again.
  return column({
      controls::section("Source size"),
      text("Your image is " + std::to_string(width) + " \u00d7 " + std::to_string(height) + " pixels."),
      form_controls::control(form, "source-recommended", recommended, !app.busy,
                             app.source_size_choice == SourceSizeChoice::shrink,
                             Action::with_byte(Action::SetSourceSize, 1)),
      form_controls::control(form, "source-unchanged", "Leave unchanged", !app.busy,
                             app.source_size_choice == SourceSizeChoice::keep,
                             Action::with_byte(Action::SetSourceSize, 0)),
  });
}

QWidget* wizard_mode_page(const QuilloryApp& app, const FormView& form) {
  // Each row pairs a button with the action kind it sends. The kind goes through Action::of, which
  // takes nothing else, so a mode whose action needs a value would not fit this table.
  struct Mode {
    std::string_view id;
    std::string_view label;
    std::string_view hint;
    Action::Kind kind;
  };
  static constexpr Mode kModes[] = {
      {"automatic", "Fully automatic", "Convert with recommended settings.", Action::ModeAutomatic},
      {"basic", "Basic", "Answer a few questions about the image.", Action::ModeBasic},
      {"advanced", "Advanced", "Tune palette, regions and curves.", Action::ModeAdvanced},
  };
  // An empty column supplies a widget with a layout already set, which the loop then fills. The
  // selected argument stays false because these buttons start a mode and do not show a current
  // one.
  auto* modes = column({});
  for (const Mode& mode : kModes) {
    controls::Button* button =
        form_controls::control(form, mode.id, mode.label, !app.busy, false, Action::of(mode.kind));
    controls::hint(button, mode.hint);
    modes->layout()->addWidget(button);
  }
  return column({modes, source_size_section(app, form)});
}

// Handles the four pages that wizard_panel routes here; any other page gives null, which body()
// accepts as an empty page. The choice keys, such as "backgroundMode", name the setting each
// control works on, so they are more than display text.
QWidget* basic_question_page(const QuilloryApp& app, const FormView& form) {
  switch (app.wizard.page) {
    case Page::ImageType: return form_controls::choice(form, "category", kCategories);
    case Page::Transparency:
      return column({form_controls::choice(form, "backgroundMode", kBackgroundModes),
                     app.settings.background_mode == 2 ? app.background_color(form) : nullptr});
    case Page::InputQuality: return form_controls::choice_row(form, "quality", kQualities);
    case Page::ColorMode: return form_controls::choice(form, "paletteMode", wizard::kColorModes);
    default: return nullptr;
  }
}

// The caption follows settings.advanced and the title follows the current page, so the two can
// change independently. The invalid QColor leaves the box without a background, and the panel's
// colour shows behind the text.
QWidget* header(const QuilloryApp& app) {
  auto* box = new Box(QColor(), Edges{.bottom = true});
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(theme::rem_px, theme::rem_px, theme::rem_px, theme::rem_px);
  layout->setSpacing(theme::button_gap);
  QLabel* caption = text(app.settings.advanced ? "Advanced wizard" : "Basic wizard", Role::muted);
  caption->setObjectName("wizard-caption");
  QLabel* title = text(wizard::page_title(app.wizard.page), Role::text, theme::heading_px);
  title->setObjectName("wizard-title");
  layout->addWidget(caption);
  layout->addWidget(title);
  return box;
}

// A vertical scrollbar in the window's colours, as the viewer draws its own:
// the track in `surface`, the thumb in `divider`, no arrow buttons.
void theme_scrollbar(QScrollArea* scroll) {
  const QString track = theme::color(Role::surface).name();
  const QString thumb = theme::color(Role::divider).name();
  // The two-argument arg() fills %1 and %2 in one pass, and the second call then fills the
  // remaining %3 with the width. The style is set on the scrollbar itself, not on the scroll area,
  // so it does not spread to the widgets inside the page.
  scroll->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: %1; width: %3px; margin: 0; border: none; }"
                     "QScrollBar::handle:vertical { background: %2; min-height: 24px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(track, thumb)
          .arg(kScrollbarWidth));
}

// Where the body was scrolled to, kept across frames as the element's own
// state: a click near the end of a long page rebuilds the panel, and the
// page must stay where the user had it. Any page change starts at the top.
struct BodyScroll {
  // The page is stored with the offset because an offset has meaning for the page it was measured
  // on. The defaults describe the first page at its top.
  Page page = Page::LoadImage;
  int offset = 0;
};
// This lives outside the widgets because each rebuild replaces the scroll area and its scrollbar.
// There is one place for the whole process, so two panels shown together would share it.
BodyScroll remembered_scroll;

// Three handlers share one flag that says whether the old place is still being restored. While it
// is set, value changes come from the layout and are not recorded; once it is clear, every change
// is stored for the next rebuild. The scrollbar is the context of each connection, so the handlers
// and the flag go away with it.
void keep_scroll_place(QScrollArea* scroll, Page page) {
  QScrollBar* bar = scroll->verticalScrollBar();
  if (remembered_scroll.page != page) remembered_scroll = BodyScroll{page, 0};
  // The new body has no height until it is laid out: the place is taken
  // back once the range reaches it, unless the user scrolls first.
  auto restoring = std::make_shared<bool>(remembered_scroll.offset > 0);
  // Copied now, so that this scrollbar keeps aiming at the same offset whatever happens to the
  // shared record later.
  const int wanted = remembered_scroll.offset;
  // The range may grow in several steps. With 400 wanted and a first maximum of 150, the bar moves
  // to 150 and keeps waiting; at a maximum of 620 it moves to 400 and restoring ends. The flag is
  // cleared after setValue, so the valueChanged this triggers is not taken for a user's scroll.
  QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar, restoring, wanted](int, int maximum) {
    if (!*restoring) return;
    bar->setValue(std::min(wanted, maximum));
    if (maximum >= wanted) *restoring = false;
  });
  // Qt emits actionTriggered for user actions such as the wheel, a drag or a key, and not for
  // setValue, so this tells the user from the layout. It arrives before the value changes, so the
  // user's new position is already recorded by the next handler.
  QObject::connect(bar, &QScrollBar::actionTriggered, bar, [restoring](int) { *restoring = false; });
  // Without the flag test, the short range of a half-built page would overwrite the remembered
  // offset with a smaller one, and the place would be lost at the next rebuild.
  QObject::connect(bar, &QScrollBar::valueChanged, bar, [restoring, page](int value) {
    if (!*restoring) remembered_scroll = BodyScroll{page, value};
  });
}

QWidget* body(QWidget* content, Page page) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName("wizard-body");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  theme_scrollbar(scroll);
  // Connected before the page is put into the scroll area, so the first range change cannot be
  // missed.
  keep_scroll_place(scroll, page);
  auto* inner = new QWidget;
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(theme::rem_px, theme::rem_px, theme::rem_px, theme::rem_px);
  layout->setSpacing(theme::row_gap);
  // Null content is allowed and leaves an empty page. The stretch added after it takes the spare
  // height, so a short page stays at the top instead of spreading out.
  if (content != nullptr) layout->addWidget(content);
  layout->addStretch(1);
  // The scroll area takes ownership of the page here and also turns on its background filling.
  // That is why the filling is switched off afterwards; doing it earlier would have no effect.
  scroll->setWidget(inner);
  // The scroll area paints its page itself; the panel's colour shows through.
  inner->setAutoFillBackground(false);
  return scroll;
}

// The page picks the stage key that the toggle action carries, while auto_update_switch supplies
// the checkbox state for the same page. Pages without a stage, and all pages outside advanced
// mode, give null, and wizard_panel then adds no row.
QWidget* auto_update_row(const QuilloryApp& app, const FormView& form) {
  std::string_view stage;
  switch (app.wizard.page) {
    case Page::PaletteSelection: stage = "palette"; break;
    case Page::ImageSegmentation: stage = "segmentation"; break;
    case Page::PathSmoothing: stage = "fitting"; break;
    default: return nullptr;
  }
  if (!app.settings.advanced) return nullptr;
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(theme::rem_px, 0, theme::rem_px, theme::rem_px / 2);
  layout->addWidget(form_controls::checkbox(form, "auto-update", "Auto-update preview",
                                            wizard::auto_update_switch(app.wizard, app.wizard.page),
                                            Action::with_key(Action::ToggleAutoUpdate, stage)));
  return row;
}

QWidget* footer(const QuilloryApp& app, const FormView& form) {
  const bool presented = app.view.has_value();
  // Both labels are worked out from the same inputs, so Back and Next describe the same state of
  // the app.
  const wizard::NavigationInputs inputs = wizard::navigation_inputs(app);
  auto* box = new Box(QColor(), Edges{.top = true});
  auto* layout = new QHBoxLayout(box);
  // Multiplying before dividing matters in whole numbers: with 16 pixels this gives 12, while 3 /
  // 4 on its own would be 0.
  const int inner = theme::rem_px * 3 / 4;
  layout->setContentsMargins(inner, inner, inner, inner);
  layout->setSpacing(theme::row_gap);
  // Start over needs a presented view. Back does not: it is enabled on every page but the first,
  // as long as the app is not busy.
  layout->addWidget(form_controls::control(form, "start", "Start over", presented && !app.busy, false,
                                           Action::of(Action::StartOver)));
  layout->addWidget(form_controls::control(form, "back", wizard::back_label(app.wizard, inputs),
                                           !app.busy && app.wizard.page != Page::LoadImage, false,
                                           Action::of(Action::Back)));
  // The stretch pushes the primary button to the right edge and keeps the other two at the left,
  // also on pages without a primary button.
  layout->addStretch(1);
  if (wizard::has_primary_button(app.wizard.page)) {
    const bool reviewing = app.wizard.page == Page::ReviewResult;
    // The review page gives the button another id, but the action is Next on every page.
    layout->addWidget(app.primary(reviewing ? "done-reviewing" : "next", wizard::next_label(app.wizard, inputs),
                                  presented && !app.busy, Action::of(Action::Next), form.dispatch));
  }
  return box;
}

}  // namespace

// Builds a complete new panel from the present state and returns it without a parent, so the
// caller takes ownership. The dispatch is moved into the FormView, and the controls on the page
// reach it from there.
QWidget* QuilloryApp::wizard_panel(std::function<void(Action)> dispatch) {
  const FormView form = FormView::of(*this, std::move(dispatch));
  auto* panel = new Box(theme::color(Role::panel), Edges{.left = true});
  panel->setObjectName("wizard");
  panel->setFixedWidth(kPanelWidth);
  auto* layout = new QVBoxLayout(panel);
  // The left margin keeps the header, body and footer off the divider line that the box paints on
  // its left edge; without it they would cover the line.
  layout->setContentsMargins(theme::border_width, 0, 0, 0);
  layout->setSpacing(0);

  QWidget* content = nullptr;
  switch (wizard.page) {
    case Page::LoadImage: content = load_image_page(*this, form); break;
    case Page::WizardMode: content = wizard_mode_page(*this, form); break;
    case Page::ImageType:
    case Page::Transparency:
    case Page::InputQuality:
    case Page::ColorMode: content = basic_question_page(*this, form); break;
    // Every page not named above goes to advanced_page, so a new simple page needs its own case
    // here as well as in basic_question_page.
    default: content = wizard::advanced_page(*this, form); break;
  }
  layout->addWidget(header(*this));
  // The body alone has a stretch factor, so it takes the height left by the fixed parts and
  // scrolls when its content is taller.
  layout->addWidget(body(content, wizard.page), 1);
  if (wizard.page == Page::WizardMode) layout->addWidget(mode_settings_panel(form));
  if (QWidget* row = auto_update_row(*this, form)) layout->addWidget(row);
  layout->addWidget(footer(*this, form));
  return panel;
}

// Both lists work alike: a disclosure button, and below it the entries and a clear button while
// the list is open. A closed list skips its snapshot and preview lookups altogether, which matters
// as the panel is rebuilt so often.
QWidget* QuilloryApp::recent_panel(const FormView& form) const {
  auto* panel = column({});
  auto add = [panel](QWidget* widget) { panel->layout()->addWidget(widget); };

  // The position read here must equal the index handed to disclosure() below, or the button would
  // show one list's state and act on another. Positions 0 and 1 belong to this panel, 2 and 3 to
  // mode_settings_panel.
  const bool images_open = workflows.disclosures[0];
  add(disclosure(form, "recent-images-disclosure", "Recent images", 0, images_open));
  if (images_open) {
    // The snapshot must stay in a local variable, because the pointers found in it are used
    // throughout the loop.
    const Json snapshot = preferences.sources.snapshot();
    std::size_t index = 0;
    // A missing list, or one that is not an array, is treated as empty; the clear button still
    // appears.
    if (const Json* files = json_read::find(snapshot, "files"); files != nullptr && files->is_array()) {
      for (const Json& entry : *files) {
        const Json* filename = json_read::find(entry, "filename");
        // Wrongly typed fields become empty text instead of raising an error, so one odd entry
        // does not stop the rest of the list.
        const std::string path = filename != nullptr && filename->is_string() ? filename->get<std::string>() : "";
        const Json* description = json_read::find(entry, "description");
        const std::string about =
            description != nullptr && description->is_string() ? description->get<std::string>() : "";
        // The position makes the ids unique even when two entries have the same file name. It
        // counts every entry, so the first row is "recent-0" with "recent-preview-0".
        const std::string at = std::to_string(index);
        add(column({recent_preview(recent_image_preview(path), "recent-preview-" + at),
                    form_controls::control(form, "recent-" + at, file_name_text(path), !form.busy, false,
                                           Action::open_recent_image(path)),
                    text(about, Role::muted)},
                   theme::button_gap));
        ++index;
      }
    }
    add(workflow_control(form, "clear-recent", "Clear recent images", !form.busy, false,
                         WorkflowAction{workflow::ClearRecentImages{}}));
  }

  const bool folders_open = workflows.disclosures[1];
  add(disclosure(form, "recent-folders-disclosure", "Recent folders", 1, folders_open));
  if (folders_open) {
    const Json snapshot = preferences.directories.snapshot();
    std::size_t index = 0;
    if (const Json* folders = json_read::find(snapshot, "directories"); folders != nullptr && folders->is_array()) {
      for (const Json& entry : *folders) {
        const std::string folder = entry.is_string() ? entry.get<std::string>() : "";
        const std::string at = std::to_string(index++);
        // Each action carries its own copy of the folder text, so it stays usable after the
        // snapshot is gone.
        add(column({text(folder), line({workflow_control(form, "browse-directory-" + at, "Browse", !form.busy, false,
                                                         WorkflowAction{workflow::BrowseFolder{folder}}),
                                        workflow_control(form, "open-directory-" + at, "Open folder", !form.busy, false,
                                                         WorkflowAction{workflow::OpenFolder{folder}})})},
                   theme::button_gap));
      }
    }
    add(workflow_control(form, "clear-directories", "Clear recent folders", !form.busy, false,
                         WorkflowAction{workflow::ClearRecentFolders{}}));
  }
  return panel;
}

// Sources are tried from the cheapest to the dearest: the stored picture, the thumbnail under
// exactly this path, then a file comparison against each remaining thumbnail. Null means no
// picture was found, and the row is shown without one.
jobs::RenderImage QuilloryApp::recent_image_preview(const std::filesystem::path& image) const {
  // The picture stored with the recent entry when the image was opened.
  if (auto stored = preferences.source_preview(image); stored && *stored) return *stored;
  // Else a batch thumbnail of the same file, under this path or another
  // name for it (a link, a path through another folder).
  auto thumbnail = [](const PreviewEntry& entry) -> jobs::RenderImage {
    // A preview entry can hold something other than a picture; get_if then gives null and the
    // entry counts as having none.
    const auto* picture = std::get_if<jobs::RenderImage>(&entry);
    return picture != nullptr ? *picture : nullptr;
  };
  if (const auto found = workflows.previews.find(image); found != workflows.previews.end()) {
    return thumbnail(found->second);
  }
  for (const auto& [path, entry] : workflows.previews) {
    jobs::RenderImage picture = thumbnail(entry);
    // Tested before the file comparison so that entries with nothing to show cost no file system
    // query.
    if (!picture) continue;
    // The comparison can fail to give an answer, for example for a file that is gone. That counts
    // as a different file, and the search goes on.
    if (const auto same = platform::same_file_identity(path, image); same && *same) return picture;
  }
  return nullptr;
}

// Sits between the body and the footer on the WizardMode page, in a scroll area of its own, so
// long lists do not push the footer away or move the mode buttons.
QWidget* QuilloryApp::mode_settings_panel(const FormView& form) const {
  auto* content = column({});
  auto add = [content](QWidget* widget) { content->layout()->addWidget(widget); };
  const bool basic_open = workflows.disclosures[2];
  add(disclosure(form, "recent-basic-disclosure", "Recent Basic Settings", 2, basic_open));
  if (basic_open) {
    const auto entries = preferences.recent_basic.visible_entries();
    if (entries.empty()) add(text("No items in list", Role::muted));
    for (std::size_t index = 0; index < entries.size(); ++index) {
      // The action carries the row's position in visible_entries(), not the profile itself. The
      // rows must therefore keep that order, and filtering or sorting them here would apply the
      // wrong profile.
      controls::Button* row =
          workflow_control(form, "recent-basic-" + std::to_string(index), entries[index].label, !form.busy, false,
                           WorkflowAction{workflow::ApplyRecentBasicProfile{index}});
      // Ignoring the width hint lets a long label be narrower than its text. Otherwise it could
      // widen the content past the fixed panel, where no horizontal scrollbar would reach it.
      row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      add(row);
    }
  }
  const bool advanced_open = workflows.disclosures[3];
  add(disclosure(form, "saved-advanced-disclosure", "Saved Advanced Settings", 3, advanced_open));
  if (advanced_open) add(profile_rows(form, 0));

  auto* scroll = new QScrollArea;
  scroll->setObjectName("mode-saved-settings");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // This is a maximum, so closed or short lists take less room and longer ones scroll inside it.
  scroll->setMaximumHeight(kSavedSettingsHeight);
  theme_scrollbar(scroll);
  auto* inner = new Box(QColor(), Edges{.top = true});
  auto* layout = new QVBoxLayout(inner);
  const int vertical = theme::rem_px * 3 / 4;
  layout->setContentsMargins(theme::rem_px, vertical, theme::rem_px, vertical);
  layout->addWidget(content);
  scroll->setWidget(inner);
  scroll->viewport()->setAutoFillBackground(false);
  // Must follow setWidget, which turns the filling on, as in body().
  inner->setAutoFillBackground(false);
  return scroll;
}

QWidget* QuilloryApp::background_color(const FormView& form) const {
  struct Channel {
    std::string_view label;
    std::uint64_t index;
  };
  // The colour is stored blue first, so red has index 2 and blue index 0, while the rows appear in
  // the usual red, green, blue order. The index, not the row position, goes into the ids and
  // actions: the red row's buttons are "background-2-down" and "background-2-up".
  static constexpr Channel kChannels[] = {{"Red", 2}, {"Green", 1}, {"Blue", 0}};
  auto* rows = column({});
  for (const Channel& channel : kChannels) {
    const std::string prefix = "background-" + std::to_string(channel.index);
    controls::Button* down = form_controls::control(form, prefix + "-down", "\u2212", !busy, false,
                                                    Action::step_background_channel(channel.index, -1));
    // The visible labels are bare signs repeated on every row, so the accessible name says which
    // channel a button changes.
    down->setAccessibleName(text_of("Decrease background " + std::string(channel.label)));
    controls::Button* up = form_controls::control(form, prefix + "-up", "+", !busy, false,
                                                  Action::step_background_channel(channel.index, +1));
    up->setAccessibleName(text_of("Increase background " + std::string(channel.label)));
    // Channels are stored as 0 to 1 and shown as 0 to 255, rounded to nearest: 0.5 gives 127.5 and
    // is shown as 128. The rounding affects the display, not the stored value.
    const long value = std::lround(static_cast<double>(settings.background[channel.index]) * 255.0);
    QLabel* shown = text(std::to_string(value), Role::text, theme::text_px, false);
    shown->setObjectName(text_of(prefix + "-value"));
    shown->setAlignment(Qt::AlignCenter);
    // The fixed width keeps the buttons in place when the number goes from one digit to three.
    shown->setFixedWidth(36);
    rows->layout()->addWidget(controls::row(channel.label, line({down, shown, up}, theme::button_gap)));
  }
  return rows;
}

}  // namespace quillory::gui
