#pragma once
// The wizard's pages and the two records the application state keeps about
// them: where the user has been (`Wizard`) and the debounced automatic
// recomputation of the three tuning pages (`AutoUpdate`). Both are plain
// data here because the application state owns them and sits below the
// panels; the page model's rules (recording a visit, the Back target, the
// debounce) are defined with the wizard panel's page model.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/document/document_controls.h"

namespace quillory::gui {

// One byte, 0 to 12; the order is the wizard's numbering and indexes its
// title table. "No page" is std::nullopt wherever a page is optional.
enum class Page : std::uint8_t {
  LoadImage = 0,
  WizardMode = 1,
  ImageType = 2,
  Transparency = 3,
  InputQuality = 4,
  ColorMode = 5,
  PaletteSelection = 6,
  ImageSegmentation = 7,
  EditSegmentation = 8,
  PathSmoothing = 9,
  RemoveBackground = 10,
  ReviewResult = 11,
  ExportResult = 12,
};

using Instant = std::chrono::steady_clock::time_point;

struct Wizard {
  std::vector<Page> history;  // pages visited before the current one, oldest first
  bool skip_review = false;
  bool auto_palette = true;
  bool auto_segmentation = true;
  bool auto_vectorization = true;
  Page page = Page::LoadImage;
  Page return_page = Page::ImageSegmentation;  // where Back leads from Edit segmentation
  Page last_recorded = Page::LoadImage;
  std::optional<Page> back_target;

  // Bookkeeping after `page` changed.
  void record();
  // Computes the Back target of the current page into `back_target`.
  void back_page(const DocumentSettings& settings, bool has_transparency);
};

// How long the automatic recomputation waits after the last change.
inline constexpr std::chrono::milliseconds kAutoUpdateDelay{500};

struct AutoUpdate {
  std::optional<Instant> deadline;
  // Moves on at every change of the deadline or the watched page; a timer
  // task started for an older generation does nothing.
  std::uint64_t generation = 0;
  // Palette selection, Image segmentation, Path smoothing: inputs changed
  // since the page's last automatic recomputation.
  bool pending[3] = {false, false, false};
  bool enabled = false;
  std::optional<Page> page;  // the watched tuning page

  void synchronize(std::optional<Page> shown, bool enabled, bool stale, bool changed, Instant now);
  void resume(Instant now);

  // No deadline; a waiting timer task is outrun.
  void disarm() {
    deadline.reset();
    ++generation;
  }
  // No page marked as changed, and no deadline.
  void clear_changes() {
    pending[0] = pending[1] = pending[2] = false;
    disarm();
  }
  // As `clear_changes`, and no watched page either.
  void reset() {
    clear_changes();
    page.reset();
  }
};

}  // namespace quillory::gui
