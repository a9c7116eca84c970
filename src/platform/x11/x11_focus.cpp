#include "platform/x11/x11_focus.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>

namespace voxlark::platform::x11 {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

xcb_atom_t atom(xcb_connection_t* conn, const char* name) {
  auto r = reply(
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_NONE};
}

// WM_CLASS of `window`: true when the window has one.
bool wm_class(xcb_connection_t* conn, xcb_window_t window, FocusedClient& out) {
  auto r = reply(xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!r || r->type == xcb_atom_t{XCB_NONE} || r->format != 8) return false;
  const char* data = static_cast<const char*>(xcb_get_property_value(r.get()));
  const int length = xcb_get_property_value_length(r.get());
  const std::string all(data, static_cast<std::size_t>(length));
  const std::size_t nul = all.find('\0');
  out.window = window;
  out.instance = all.substr(0, nul);
  out.class_name = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  if (const std::size_t end = out.class_name.find('\0'); end != std::string::npos) out.class_name.resize(end);
  return true;
}

// Java (AWT/Swing) gives its focus window this WM_CLASS, whatever the program.
bool is_focus_proxy(const std::string& name) {
  static constexpr char PROXY[] = "focusproxy";
  if (name.size() != sizeof(PROXY) - 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != PROXY[i]) return false;
  }
  return true;
}

struct Tree {
  xcb_window_t root = xcb_window_t{XCB_NONE};
  xcb_window_t parent = xcb_window_t{XCB_NONE};
  std::vector<xcb_window_t> children;
};

bool query_tree(xcb_connection_t* conn, xcb_window_t window, Tree& tree) {
  auto r = reply(xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr));
  if (!r) return false;
  tree.root = r->root;
  tree.parent = r->parent;
  const xcb_window_t* kids = xcb_query_tree_children(r.get());
  tree.children.assign(kids, kids + xcb_query_tree_children_length(r.get()));
  return true;
}

// A window manager's frame holds the client window among its descendants: the first one
// (depth first, a few levels down) with WM_CLASS.
bool find_below(xcb_connection_t* conn, xcb_window_t window, FocusedClient& out, int depth) {
  if (depth == 0) return false;
  Tree tree;
  if (!query_tree(conn, window, tree)) return false;
  for (xcb_window_t child : tree.children) {
    if (wm_class(conn, child, out)) return true;
  }
  for (xcb_window_t child : tree.children) {
    if (find_below(conn, child, out, depth - 1)) return true;
  }
  return false;
}

xcb_window_t active_window(xcb_connection_t* conn, xcb_window_t root) {
  const xcb_atom_t net_active = atom(conn, "_NET_ACTIVE_WINDOW");
  if (net_active == xcb_atom_t{XCB_NONE}) return xcb_window_t{XCB_NONE};
  auto r =
      reply(xcb_get_property_reply(conn, xcb_get_property(conn, 0, root, net_active, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!r || xcb_get_property_value_length(r.get()) < 4) return xcb_window_t{XCB_NONE};
  return *static_cast<xcb_window_t*>(xcb_get_property_value(r.get()));
}

}  // namespace

xcb_connection_t* qt_connection() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

std::uint32_t resource_base(xcb_connection_t* conn, xcb_window_t window) {
  return window & ~xcb_get_setup(conn)->resource_id_mask;
}

FocusedClient focused_client(xcb_connection_t* conn) {
  FocusedClient out;
  if (!conn) return out;
  auto focus = reply(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  if (!focus) return out;
  xcb_window_t window = focus->focus;
  Tree tree;
  // PointerRoot or None: the window manager's idea of the active window, if it has one,
  // else (PointerRoot without a window manager) the top-level window under the pointer.
  if (window == xcb_window_t{XCB_NONE} || window == XCB_INPUT_FOCUS_POINTER_ROOT) {
    const bool pointer_root = window == XCB_INPUT_FOCUS_POINTER_ROOT;
    auto root_it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    if (!root_it.rem) return out;
    window = active_window(conn, root_it.data->root);
    if (window == xcb_window_t{XCB_NONE} && pointer_root) {
      auto pointer = reply(xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root_it.data->root), nullptr));
      if (pointer) window = pointer->child;
    }
    if (window == xcb_window_t{XCB_NONE}) return out;
  }
  const xcb_window_t focus_window = window;
  // The focus often sits on a child of the client window (xterm's text area, toolkits'
  // focus proxies): walk up to the window that carries WM_CLASS. Java's focus proxy carries
  // a WM_CLASS of its own ("FocusProxy") that names no program: the walk goes on past it to
  // the top-level window, and keeps the proxy's only when nothing above has one.
  std::optional<FocusedClient> proxy;
  for (int level = 0; level < 64 && window != xcb_window_t{XCB_NONE}; ++level) {
    if (wm_class(conn, window, out)) {
      if (!is_focus_proxy(out.instance) && !is_focus_proxy(out.class_name)) break;
      if (!proxy) proxy = out;
      out = FocusedClient{};
    }
    if (!query_tree(conn, window, tree) || tree.parent == tree.root || tree.parent == xcb_window_t{XCB_NONE}) {
      window = xcb_window_t{XCB_NONE};
      break;
    }
    window = tree.parent;
  }
  if (out.window == xcb_window_t{XCB_NONE} && proxy) out = *proxy;
  if (out.window == xcb_window_t{XCB_NONE} && !find_below(conn, focus_window, out, 4)) out.window = focus_window;
  out.resource_base = resource_base(conn, out.window);
  return out;
}

}  // namespace voxlark::platform::x11
