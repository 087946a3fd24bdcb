/*
 * Turns pointer, wheel, slider and key input into changes of the host's ViewerState, or into
 * gestures queued for the page's editor. Window positions are first made relative to the image
 * area, then mapped through the view's origin and scale to scene points. Zooming ends any
 * scrollbar interaction first, because a drag keeps a start value and ratio taken from the old
 * view. The layout feeds back through report_viewport and report_slider, whose stored bounds the
 * pointer and slider mapping depend on.
 */
#include "gui/viewer/viewer_panel.h"

#include <QImage>
#include <algorithm>
#include <cmath>

#include "engine/core/numeric.h"
#include "gui/viewer/scrollbars.h"
#include "gui/viewer/zoom.h"
#include "gui/worker/scene.h"

namespace quillory::gui::viewer {
namespace {

// The pointer relative to the image area, subtracted in single precision as
// the layout keeps its bounds, then widened.
ViewPoint relative(const ViewerState& state, ViewPoint window_pointer) {
  const float x = static_cast<float>(window_pointer.x) - state.viewport_bounds.x;
  const float y = static_cast<float>(window_pointer.y) - state.viewport_bounds.y;
  return {static_cast<double>(x), static_cast<double>(y)};
}

std::string_view phase_name(PointerPhase phase) {
  switch (phase) {
    case PointerPhase::kPress: return "press";
    case PointerPhase::kRelease: return "release";
    case PointerPhase::kMove: break;
  }
  return "move";
}

// A colour pick reads the four stored bytes of the source pixel under the
// pointer; false when there is no such pixel.
bool pick_color(ViewerHost& host, ViewPoint scene) {
  const ViewerDocument* document = host.document();
  if (document == nullptr || document->source_image == nullptr) return false;
  const QImage& image = *document->source_image;
  // Written as a negated range test so that a NaN coordinate is rejected as well; past this point
  // the floored values are valid pixel indices.
  if (!(scene.x >= 0 && scene.x < static_cast<double>(image.width()) && scene.y >= 0 &&
        scene.y < static_cast<double>(image.height()))) {
    return false;
  }
  const int x = saturating_cast<int>(std::floor(scene.x));
  const int y = saturating_cast<int>(std::floor(scene.y));
  // Four bytes per pixel in the order blue, green, red, alpha; dividing by 255 brings each into 0
  // to 1.
  const uchar* pixel = image.constScanLine(y) + static_cast<std::ptrdiff_t>(x) * 4;
  const std::array<float, 4> bgra{pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f, pixel[3] / 255.0f};
  if (auto picked = host.pick_palette_color(bgra); !picked) {
    host.show_status(picked.error(), true);
  } else {
    host.show_status("Palette color selected", false);
  }
  return true;
}

// The step is handed on as it comes: a key press at either end of the slider passes a value one or
// more steps outside its range.
void apply_step(ViewerHost& host, std::int64_t step) {
  ViewerState& state = host.viewer_state();
  state.viewer_view = zoom::slider(state.viewer_view, step);
  host.redraw();
}

}  // namespace

// Inverts the view's mapping: with origin 20 and scale 2, a pointer 120 pixels into the image area
// lies at scene coordinate (120 - 20) / 2 = 50.
ViewPoint scene_point(const ViewerState& state, ViewPoint window_pointer) {
  const ViewPoint p = relative(state, window_pointer);
  const ViewerView& view = state.viewer_view;
  return {(p.x - view.origin.x) / view.scale, (p.y - view.origin.y) / view.scale};
}

Json pointer_gesture(PointerPhase phase, ViewPoint scene, std::uint32_t buttons, std::uint32_t button) {
  Json gesture = Json::object();
  gesture["phase"] = phase_name(phase);
  gesture["point"] = Json::array({scene.x, scene.y});
  gesture["buttons"] = buttons;
  // A move has no button of its own, so it reports 0; what is held is in the buttons mask.
  gesture["button"] = phase == PointerPhase::kMove ? 0u : button;
  gesture["modifiers"] = 0;
  return gesture;
}

Json select_gesture(std::int32_t tool) {
  Json gesture = Json::object();
  gesture["phase"] = "select";
  gesture["tool"] = tool_name(tool);
  return gesture;
}

Json color_gesture(const std::array<float, 4>& bgra) {
  Json gesture = Json::object();
  gesture["phase"] = "color";
  gesture["color"] = Json::array({bgra[0], bgra[1], bgra[2], bgra[3]});
  return gesture;
}

void pointer(ViewerHost& host, PointerPhase phase, ViewPoint window_pointer, std::uint32_t button) {
  ViewerState& state = host.viewer_state();
  const ViewPoint p = relative(state, window_pointer);
  const ViewPoint scene = scene_point(state, window_pointer);
  // A pick takes the whole press: it is not recorded as held, and neither panning nor an edit
  // starts from it.
  if (phase == PointerPhase::kPress && button == kButtonLeft && host.picking_palette_color()) {
    pick_color(host, scene);
    return;
  }
  // The mask is updated before a gesture is built, so a press already includes its own button and
  // a release no longer does. Left and right held give 3; releasing right leaves 1.
  if (phase == PointerPhase::kPress) state.held_buttons |= button;
  if (phase == PointerPhase::kRelease) state.held_buttons &= ~button;
  if (state.viewer_input.tool == kToolPan) {
    if (phase == PointerPhase::kPress && button == kButtonLeft) {
      state.panning = true;
      state.pan_anchor = p;
    } else if (phase == PointerPhase::kRelease) {
      state.panning = false;
    } else if (state.panning) {
      const ViewerView& view = state.viewer_view;
      // Subtracting makes the picture follow the pointer: moving 5 pixels right lowers the
      // horizontal value by 5. Only whole pixels are applied, cut toward zero.
      state.viewer_view = view.scrolled(view.axes[kHorizontal].value - std::trunc(p.x - state.pan_anchor.x),
                                        view.axes[kVertical].value - std::trunc(p.y - state.pan_anchor.y), true);
      state.pan_anchor = p;
    }
  } else if (const EditPage page = host.edit_page(); page != EditPage::kNone) {
    if (!host.dialog_shown() && !host.non_gesture_job_pending()) {
      host.queue_gesture(page, pointer_gesture(phase, scene, state.held_buttons, button));
    }
  }
  host.redraw();
}

// Brings the held mask in line with what the move reports before passing it on. A move with no
// button clears the mask and the pan, which covers a release that never arrived, and goes no
// further, so plain hovering queues no gesture. A named button is added to the mask without
// clearing the others.
void pointer_move(ViewerHost& host, ViewPoint window_pointer, MoveButton held) {
  ViewerState& state = host.viewer_state();
  switch (held) {
    case MoveButton::kNone:
      state.held_buttons = 0;
      state.panning = false;
      return;
    case MoveButton::kLeft: state.held_buttons |= kButtonLeft; break;
    case MoveButton::kRight: state.held_buttons |= kButtonRight; break;
    case MoveButton::kMiddle: state.held_buttons |= kButtonMiddle; break;
    case MoveButton::kOther:
      // The reported button has no bit in the mask, so the move counts only if a known button is
      // already held.
      if (state.held_buttons == 0) return;
      break;
  }
  pointer(host, PointerPhase::kMove, window_pointer, 0);
}

void wheel(ViewerHost& host, double delta, bool in_lines, ViewPoint window_pointer) {
  if (host.document() == nullptr) return;
  ViewerState& state = host.viewer_state();
  end_scrollbar_interaction(state);
  const double pixels = in_lines ? delta * zoom::kWheelPixelsPerStep : delta;
  const Bounds& b = state.viewport_bounds;
  // Offsets are taken from the centre of the image area, not its corner: with an area 800 wide
  // starting at x 100, a pointer at 700 gives 700 - 100 - 400 = 200.
  const double px = window_pointer.x - b.x - b.width * 0.5;
  const double py = window_pointer.y - b.y - b.height * 0.5;
  state.viewer_view = zoom::wheel(state.viewer_view, saturating_cast<std::int32_t>(pixels), px, py);
  host.redraw();
}

// The slider runs upward, hence 1 - fraction. With its top at 100, a pointer at 144 gives (144 -
// 100 - 8) / 144 = 0.25, so 0.75 * 300 = step 225. Positions beyond the knob's travel clamp to the
// first or last step.
std::uint32_t slider_step_at(double pointer_y, const Bounds& slider) {
  const double fraction = (pointer_y - slider.y - kSliderKnobInset) / kSliderTravel;
  const auto step = saturating_cast<std::int64_t>(round_half_away((1 - fraction) * zoom::kLastStep));
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(step, 0, zoom::kLastStep));
}

void zoom_at(ViewerHost& host, double pointer_y) {
  ViewerState& state = host.viewer_state();
  end_scrollbar_interaction(state);
  apply_step(host, slider_step_at(pointer_y, state.slider_bounds));
}

void slider_press(ViewerHost& host, double pointer_y) {
  if (host.document() == nullptr || host.dialog_shown()) return;
  host.viewer_state().slider_dragging = true;
  zoom_at(host, pointer_y);
}

void slider_drag(ViewerHost& host, double pointer_y) {
  // Drags count only after slider_press accepted the press, so one begun without a document or
  // under a dialog changes nothing.
  if (host.viewer_state().slider_dragging) zoom_at(host, pointer_y);
}

void slider_release(ViewerHost& host) { host.viewer_state().slider_dragging = false; }

bool slider_key(ViewerHost& host, std::string_view key) {
  const std::int64_t step = host.viewer_state().viewer_view.zoom_step;
  std::int64_t target = 0;
  if (key == "up" || key == "right") {
    target = step + 1;
  } else if (key == "down" || key == "left") {
    target = step - 1;
  } else if (key == "pageup") {
    target = step + 10;
  } else if (key == "pagedown") {
    target = step - 10;
  } else if (key == "home") {
    target = 0;
  } else if (key == "end") {
    target = zoom::kLastStep;
  } else {
    return false;
  }
  end_scrollbar_interaction(host.viewer_state());
  apply_step(host, target);
  return true;
}

void zoom_by(ViewerHost& host, std::int64_t steps) {
  end_scrollbar_interaction(host.viewer_state());
  // Added in signed 64-bit arithmetic, so stepping down from 0 gives a negative number and does
  // not wrap.
  apply_step(host, std::int64_t{host.viewer_state().viewer_view.zoom_step} + steps);
}

void actual_pixels(ViewerHost& host) {
  ViewerState& state = host.viewer_state();
  end_scrollbar_interaction(state);
  state.viewer_view = zoom::one(state.viewer_view);
  host.redraw();
}

void fit(ViewerHost& host) {
  ViewerState& state = host.viewer_state();
  end_scrollbar_interaction(state);
  const ViewerView& view = state.viewer_view;
  // An image area of zero size has no fit scale: the view stays.
  if (!(view.viewport.x > 0 && view.viewport.y > 0)) return;
  // Without a fitted result the view stays as it is, but the redraw is still requested.
  if (auto fitted = zoom::fit(view, view.scene_size.x, view.scene_size.y, view.viewport.x, view.viewport.y)) {
    state.viewer_view = *fitted;
  }
  host.redraw();
}

void pan_step(ViewerHost& host, std::size_t axis, double direction) {
  ViewerState& state = host.viewer_state();
  if (auto stepped = state.viewer_view.step(axis, direction)) state.viewer_view = *stepped;
  host.redraw();
}

// Falls back to the bitmap when the regions or vector picture is absent. Asking for the vector
// layer without a scene keeps it as the requested layer while the selected and shown ones become
// the bitmap. Other layer values pass through unchecked.
void set_layer(ViewerHost& host, std::int32_t layer) {
  ViewerInput& input = host.viewer_state().viewer_input;
  const ViewerDocument* document = host.document();
  std::int32_t result = layer;
  if (document == nullptr) {
    if (layer == kLayerRegions || layer == kLayerVector) result = kLayerBitmap;
  } else if ((layer == kLayerRegions && !document->segmentation_image) ||
             (layer == kLayerVector && document->scene == nullptr)) {
    result = kLayerBitmap;
  }
  input.requested_layer = layer;
  input.selected_layer = result;
  input.shown_layer = result;
  host.redraw();
}

void toggle_paths(ViewerHost& host) {
  host.viewer_state().show_paths = !host.viewer_state().show_paths;
  host.redraw();
}

// The new size is stored even when no fit results, so that the first layout in report_viewport can
// fit it later. No redraw is requested here; only the state is passed in.
void source_arrived(ViewerState& state, double width, double height) {
  state.viewer_view.scene_size = {width, height};
  const ViewPoint viewport = state.viewer_view.viewport;
  if (auto fitted = zoom::fit(state.viewer_view, width, height, viewport.x, viewport.y)) state.viewer_view = *fitted;
}

void document_closed(ViewerState& state) {
  end_scrollbar_interaction(state);
  ViewerView fresh;
  // Carried over by hand because report_viewport returns early while the bounds are unchanged and
  // would not set the size again.
  fresh.viewport = state.viewer_view.viewport;
  state.viewer_view = fresh;
  state.panning = false;
  state.held_buttons = 0;
  state.slider_dragging = false;
}

void report_viewport(ViewerHost& host, const Bounds& bounds) {
  ViewerState& state = host.viewer_state();
  // Layout reports its bounds each frame; without this exit, the redraw below would ask for
  // another frame each time.
  if (bounds == state.viewport_bounds) return;
  end_scrollbar_interaction(state);
  // Read before the bounds are overwritten. A width of 0 means nothing was laid out yet, so the
  // scene is fitted; later size changes only go through resized.
  const bool first_layout = state.viewport_bounds.width == 0;
  state.viewport_bounds = bounds;
  state.viewer_view = state.viewer_view.resized(bounds.width, bounds.height);
  if (first_layout) {
    const ViewerView& view = state.viewer_view;
    if (auto fitted = zoom::fit(view, view.scene_size.x, view.scene_size.y, view.viewport.x, view.viewport.y)) {
      state.viewer_view = *fitted;
    }
  }
  host.redraw();
}

void report_slider(ViewerHost& host, const Bounds& bounds) { host.viewer_state().slider_bounds = bounds; }

void viewer_key(ViewerHost& host, const KeyInput& input) {
  const ViewerDocument* document = host.document();
  const LayerAvailability available{document != nullptr, document != nullptr && document->scene != nullptr};
  if (auto handled = host.viewer_state().viewer_input.key(input, available); !handled) {
    host.show_status(handled.error(), true);
  }
  host.redraw();
}

// With a viewport of 800 by 600 and a scene of 1600 by 1000, the fit is the smaller of 0.5 and
// 0.6, so scale 1 reads 200%. If the fit is not finite and positive, as with a scene size of 0 in
// a laid-out viewport, the scale itself is shown: 1 reads 100%.
std::string zoom_readout(const ViewerView& view) {
  const double fit = nan_min(view.viewport.x / view.scene_size.x, view.viewport.y / view.scene_size.y);
  const double relative = std::isfinite(fit) && fit > 0 ? view.scale / fit * 100 : view.scale * 100;
  // nearbyint rounds halves to even in the default rounding mode.
  return std::to_string(saturating_cast<std::int64_t>(std::nearbyint(relative))) + "%";
}

}  // namespace quillory::gui::viewer
