// Voxlark's icon (a microphone on a rounded square) drawn from its vector shapes, with a
// badge for the tray's states. tools/icon draws the icon files from the same shapes.
#pragma once

#include <QIcon>
#include <QImage>

namespace voxlark::ui {

// All shapes are laid out on a 256 x 256 canvas and scaled.
namespace icon_shapes {
inline constexpr const char* GRADIENT_FROM = "#4f7cff";
inline constexpr const char* GRADIENT_TO = "#7b4dff";
inline constexpr double BACKGROUND[] = {8, 8, 240, 240, 56};  // x, y, width, height, corner radius
inline constexpr double CAPSULE[] = {96, 44, 64, 112, 32};    // the same
inline constexpr double STROKE = 14;
inline constexpr double CRADLE[] = {72, 116, 72, 190, 184, 190, 184, 116};  // start, two controls, end
inline constexpr double STEM[] = {128, 172, 128, 204};
inline constexpr double FOOT[] = {100, 206, 156, 206};
}  // namespace icon_shapes

// What the tray icon shows: the plain icon when idle; a red dot while recording, an amber
// badge with three dots while processing, a red badge with "!" after a failed dictation.
enum class IconState { Idle, Recording, Processing, Error };

// The icon at `size` x `size` pixels.
QImage draw_app_icon(int size, IconState state = IconState::Idle);

// The icon of a state at the tray's sizes (16 to 64 pixels).
QIcon app_state_icon(IconState state);

}  // namespace voxlark::ui
