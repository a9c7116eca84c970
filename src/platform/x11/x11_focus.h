// The window that has the keyboard focus, as the X11 backends need it: its top-level client
// window, that window's WM_CLASS, and the resource base of the client that owns it. Include
// only from src/platform/x11/*.cpp.
#pragma once

#include <cstdint>
#include <string>

#include <xcb/xcb.h>

namespace voxlark::platform::x11 {

struct FocusedClient {
  xcb_window_t window = xcb_window_t{XCB_NONE};  // the client window carrying WM_CLASS (or the focus window)
  std::string instance;                          // WM_CLASS, first string
  std::string class_name;                        // WM_CLASS, second string
  std::uint32_t resource_base = 0;               // the owning client's id bits; 0 when unknown
};

// The focused client on `conn`; an empty record when nothing has the focus.
FocusedClient focused_client(xcb_connection_t* conn);

// The id bits of the client that created `window` (its id with the client's resource mask
// cleared); every window of one client shares them.
std::uint32_t resource_base(xcb_connection_t* conn, xcb_window_t window);

// Qt's own xcb connection; null off X11 (offscreen) or without a QGuiApplication.
xcb_connection_t* qt_connection();

}  // namespace voxlark::platform::x11
