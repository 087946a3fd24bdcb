#pragma once
// The viewer panel's behaviour: pointer gestures on the image (panning, a
// palette colour pick, or editing gestures queued for the worker), the
// wheel and slider zoom, layers, and the keys held to compare layers. All
// state lives in the host's ViewerState; each operation changes it and asks
// for a redraw. Pointer positions are window coordinates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/json_read.h"
#include "gui/viewer/viewer_state.h"

namespace quillory::gui::viewer {

enum class PointerPhase { kPress, kRelease, kMove };

// The button a pointer move reports as held.
enum class MoveButton { kNone, kLeft, kRight, kMiddle, kOther };

// The slider: 160 pixels high, its knob's travel 144 pixels from 8 pixels
// below its top (step 300) down to 152 pixels (step 0).
inline constexpr double kSliderHeight = 160;
inline constexpr double kSliderTravel = 144;
inline constexpr double kSliderKnobInset = 8;

// The scene point under a window position.
ViewPoint scene_point(const ViewerState& state, ViewPoint window_pointer);

// The editing gestures the document reads, keys in this order.
Json pointer_gesture(PointerPhase phase, ViewPoint scene, std::uint32_t buttons, std::uint32_t button);
Json select_gesture(std::int32_t tool);
Json color_gesture(const std::array<float, 4>& bgra);

void pointer(ViewerHost& host, PointerPhase phase, ViewPoint window_pointer, std::uint32_t button);
void pointer_move(ViewerHost& host, ViewPoint window_pointer, MoveButton held);
// A wheel turn over the image: `delta` in pixels, or in lines when
// `in_lines` (12 pixels each); up zooms in. Ignored without a document.
void wheel(ViewerHost& host, double delta, bool in_lines, ViewPoint window_pointer);

// The slider step under a window y: 8 pixels below the slider's top is 300,
// 152 pixels below is 0.
std::uint32_t slider_step_at(double pointer_y, const Bounds& slider);
void zoom_at(ViewerHost& host, double pointer_y);
void slider_press(ViewerHost& host, double pointer_y);
void slider_drag(ViewerHost& host, double pointer_y);
void slider_release(ViewerHost& host);
// "up"/"right" +1, "down"/"left" -1, "pageup" +10, "pagedown" -10,
// "home" step 0, "end" step 300; false for any other key.
bool slider_key(ViewerHost& host, std::string_view key);

// The zoom and pan actions of the tool column.
void zoom_by(ViewerHost& host, std::int64_t steps);
void actual_pixels(ViewerHost& host);
void fit(ViewerHost& host);
void pan_step(ViewerHost& host, std::size_t axis, double direction);
void set_layer(ViewerHost& host, std::int32_t layer);
void toggle_paths(ViewerHost& host);

// A new source image: the scene takes its size and is fitted to the image
// area. Closing the document returns the view to a new view's values,
// keeping the image area's size.
void source_arrived(ViewerState& state, double width, double height);
void document_closed(ViewerState& state);

// The image area's and the slider's bounds as laid out this frame.
void report_viewport(ViewerHost& host, const Bounds& bounds);
void report_slider(ViewerHost& host, const Bounds& bounds);

// A viewer key; a malformed key becomes the status error.
void viewer_key(ViewerHost& host, const KeyInput& input);

// The zoom readout: the scale relative to the fit, rounded half to even,
// with "%" ("100%" when fitted).
std::string zoom_readout(const ViewerView& view);

}  // namespace quillory::gui::viewer
