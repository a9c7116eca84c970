// Another X client for the hotkey tests: grabs one key combination on the root window, says
// "grabbed" or "busy" on standard output, and keeps the grab until standard input closes.
//   x11_grab_holder MODMASK KEYSYM   (both numbers, e.g. 4 0x20 for ctrl+space)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODMASK KEYSYM\n", argv[0]);
    return 2;
  }
  const auto modifiers = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 0));
  const auto keysym = static_cast<xcb_keysym_t>(std::strtoul(argv[2], nullptr, 0));
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    std::puts("no-display");
    return 1;
  }
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
  if (!codes || codes[0] == XCB_NO_SYMBOL) {
    std::puts("no-key");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  auto cookie = xcb_grab_key_checked(conn, 1, root, modifiers, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* error = xcb_request_check(conn, cookie);
  std::puts(error ? "busy" : "grabbed");
  std::fflush(stdout);
  std::free(error);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::free(codes);
  xcb_key_symbols_free(symbols);
  xcb_disconnect(conn);
  return 0;
}
