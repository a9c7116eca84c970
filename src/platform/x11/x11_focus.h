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

// What tells whether two X clients are parts of one program: the client's id bits, the
// process behind it (the X-Resource extension's client pid; 0 when the server does not say,
// as for a remote client), and for a Wine process the Wine server it belongs to (its prefix
// folder as "device:inode"; empty for any other process).
struct ProgramId {
  std::uint32_t resource_base = 0;
  std::uint32_t pid = 0;
  std::string wine_server;
};

// The program behind the client that created `window`.
ProgramId program_of(xcb_connection_t* conn, xcb_window_t window);

// Whether the client that created `window` is part of the program `program`: the same X
// client, the same process, or (Wine reads the clipboard for all its programs through one
// client of its desktop process) a process of the same Wine server.
bool belongs_to(xcb_connection_t* conn, xcb_window_t window, const ProgramId& program);

// Whether `window` still exists.
bool window_exists(xcb_connection_t* conn, xcb_window_t window);

}  // namespace voxlark::platform::x11
