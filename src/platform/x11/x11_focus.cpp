#include "platform/x11/x11_focus.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iterator>

#include <xcb/res.h>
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

// The process id of the client that created `window`, from the X-Resource extension; 0 when
// the server has no such extension or does not know (a client over the network).
std::uint32_t client_pid(xcb_connection_t* conn, xcb_window_t window) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_res_id);
  if (!ext || !ext->present || window == xcb_window_t{XCB_NONE}) return 0;
  xcb_res_client_id_spec_t asked{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_generic_error_t* error = nullptr;  // a window that is gone: no pid (and no error for Qt to print)
  auto r = reply(xcb_res_query_client_ids_reply(conn, xcb_res_query_client_ids(conn, 1, &asked), &error));
  std::free(error);
  if (!r) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) >= 1) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return 0;
}

// The Wine server of process `pid`: Wine runs each program in its loader (wine, wine64) and
// one server serves each prefix folder, so the folder (WINEPREFIX, by default ~/.wine, as the
// process's own environment names it) tells the server. Empty for processes that are not Wine
// or that this user may not look at.
std::string wine_server_of(std::uint32_t pid) {
  if (pid == 0) return {};
  const std::string proc = "/proc/" + std::to_string(pid);
  char exe[4096];
  const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  std::string loader(exe, static_cast<std::size_t>(n));
  loader = loader.substr(loader.rfind('/') + 1);
  if (loader.rfind("wine", 0) != 0) return {};
  std::ifstream environ(proc + "/environ", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  std::string prefix;
  std::string home;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    const std::string_view entry(all.data() + at, end - at);
    if (entry.rfind("WINEPREFIX=", 0) == 0) prefix = std::string(entry.substr(11));
    if (entry.rfind("HOME=", 0) == 0) home = std::string(entry.substr(5));
    at = end + 1;
  }
  if (prefix.empty() && !home.empty()) prefix = home + "/.wine";
  struct stat st {};
  if (prefix.empty() || ::stat(prefix.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

ProgramId program_of(xcb_connection_t* conn, xcb_window_t window) {
  ProgramId id;
  if (!conn || window == xcb_window_t{XCB_NONE}) return id;
  id.resource_base = resource_base(conn, window);
  id.pid = client_pid(conn, window);
  id.wine_server = wine_server_of(id.pid);
  return id;
}

bool belongs_to(xcb_connection_t* conn, xcb_window_t window, const ProgramId& program) {
  if (!conn || program.resource_base == 0) return false;
  if (resource_base(conn, window) == program.resource_base) return true;
  if (program.pid == 0) return false;
  const std::uint32_t pid = client_pid(conn, window);
  if (pid == 0) return false;
  if (pid == program.pid) return true;
  return !program.wine_server.empty() && wine_server_of(pid) == program.wine_server;
}

bool window_exists(xcb_connection_t* conn, xcb_window_t window) {
  if (!conn || window == xcb_window_t{XCB_NONE}) return false;
  xcb_generic_error_t* error = nullptr;
  auto r = reply(xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), &error));
  std::free(error);
  return r != nullptr;
}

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
