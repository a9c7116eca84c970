// Key names of the global keyboard hook, from X keysyms. X's own names differ from the ones
// hotkey texts use (Control_L is "left ctrl", Prior is "page up"), so the table is ours.
#include <map>
#include <string>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace voxlark::platform {

// Tries the contiguous keysym ranges first, then the table, then the character itself, and X's own
// name last. An empty result means the key has no name, and the keyboard hook then dispatches
// nothing for it.
std::string x11_hook_key_name(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return std::string(1, static_cast<char>('a' + (keysym - XK_a)));
  // Capitals fold to the same lower-case name, so XK_A and XK_a both give "a".
  if (keysym >= XK_A && keysym <= XK_Z) return std::string(1, static_cast<char>('a' + (keysym - XK_A)));
  if (keysym >= XK_0 && keysym <= XK_9) return std::string(1, static_cast<char>('0' + (keysym - XK_0)));
  // The keysyms are consecutive: for XK_F12 the difference is 11, and adding 1 gives "f12".
  if (keysym >= XK_F1 && keysym <= XK_F24) return "f" + std::to_string(keysym - XK_F1 + 1);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return "numpad" + std::to_string(keysym - XK_KP_0);
  // Built once, on the first call. Several keysyms may share a name, so a name cannot be turned
  // back into one keysym; the keypad's navigation keysyms repeat the digit names above, XK_KP_Home
  // giving "numpad7" like XK_KP_7.
  static const std::map<unsigned long, std::string> names = {
      {XK_Control_L, "left ctrl"},
      {XK_Control_R, "right ctrl"},
      {XK_Alt_L, "left alt"},
      {XK_Alt_R, "right alt"},
      {XK_ISO_Level3_Shift, "right alt"},
      {XK_Meta_L, "left alt"},
      {XK_Meta_R, "right alt"},
      {XK_Shift_L, "left shift"},
      {XK_Shift_R, "right shift"},
      {XK_Super_L, "left windows"},
      {XK_Super_R, "right windows"},
      {XK_space, "space"},
      {XK_Return, "enter"},
      {XK_KP_Enter, "enter"},
      {XK_Tab, "tab"},
      {XK_ISO_Left_Tab, "tab"},
      {XK_BackSpace, "backspace"},
      {XK_Escape, "escape"},
      {XK_Delete, "delete"},
      {XK_Insert, "insert"},
      {XK_Home, "home"},
      {XK_End, "end"},
      {XK_Prior, "page up"},
      {XK_Next, "page down"},
      {XK_Up, "up"},
      {XK_Down, "down"},
      {XK_Left, "left"},
      {XK_Right, "right"},
      {XK_Print, "print screen"},
      {XK_Scroll_Lock, "scroll lock"},
      {XK_Pause, "pause"},
      {XK_Caps_Lock, "caps lock"},
      {XK_Num_Lock, "num lock"},
      {XK_KP_Multiply, "multiply"},
      {XK_KP_Add, "add"},
      {XK_KP_Subtract, "subtract"},
      {XK_KP_Decimal, "decimal"},
      {XK_KP_Delete, "decimal"},
      {XK_KP_Divide, "divide"},
      {XK_KP_Insert, "numpad0"},
      {XK_KP_End, "numpad1"},
      {XK_KP_Down, "numpad2"},
      {XK_KP_Next, "numpad3"},
      {XK_KP_Left, "numpad4"},
      {XK_KP_Begin, "numpad5"},
      {XK_KP_Right, "numpad6"},
      {XK_KP_Home, "numpad7"},
      {XK_KP_Up, "numpad8"},
      {XK_KP_Prior, "numpad9"},
      {XK_Menu, "apps"},
  };
  // Must come before the fallback to X's names, which would turn XK_Control_L into "control_l".
  if (auto it = names.find(keysym); it != names.end()) return it->second;
  // Printable Latin-1 keys (punctuation) are named by their character, as typed.
  if (keysym >= 0x21 && keysym <= 0x7E) return std::string(1, static_cast<char>(keysym));
  if (keysym == NoSymbol) return {};
  // The string belongs to Xlib and must not be changed or freed, so the lower-casing works on a
  // copy.
  const char* x_name = XKeysymToString(keysym);
  if (!x_name) return {};
  std::string out(x_name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace voxlark::platform
