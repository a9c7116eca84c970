// Global keyboard hook on X11: XInput2 raw key events of the root window, read on a thread of
// its own with a connection of its own. Raw events arrive even while another client holds a
// grab, carry no auto-repeat, and leave the keys to the focused application.
#include "platform/keyboard_hook.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace voxlark::platform {

// The hook's name for a key, from the keysym of its first level (so "a", not "A", and
// "numpad7" whether NumLock is on or off).
std::string x11_hook_key_name(unsigned long keysym);

namespace {

class X11KeyboardHook final : public KeyboardHook {
 public:
  ~X11KeyboardHook() override { stop(); }

 protected:
  bool start(std::string& error) override {
    if (thread_.joinable()) {
      if (alive_) return true;  // left running by a stop from a listener: use it again
      thread_.join();
      close_pipe();
    }
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      error = "cannot open the X display";
      return false;
    }
    int opcode = 0, event = 0, err = 0;
    // WORKAROUND: a client that announces XI 2.0 gets raw events only while nobody holds a
    // grab; from 2.1 on they arrive regardless.
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &err) ||
        XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
      XCloseDisplay(display);
      error = "the X server has no XInput 2.1";
      return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);

    int fds[2];
    if (pipe(fds) != 0) {
      XCloseDisplay(display);
      error = std::string("cannot create a pipe: ") + std::strerror(errno);
      return false;
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    alive_ = true;
    thread_ = std::thread([this, display, opcode] { run(display, opcode); });
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    // From a listener the thread cannot join itself: it keeps running, delivering nothing
    // until the next start, and the destructor ends it.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    if (wake_write_ >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = write(wake_write_, &byte, 1);
    }
    thread_.join();
    close_pipe();
  }

 private:
  void close_pipe() {
    if (wake_read_ >= 0) close(wake_read_);
    if (wake_write_ >= 0) close(wake_write_);
    wake_read_ = wake_write_ = -1;
  }

  void run(Display* display, int opcode) {
    std::set<int> held;  // modifiers can report a release twice
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    while (true) {
      while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie)) continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
          const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
          const int keycode = raw->detail;
          const bool down = cookie->evtype == XI_RawKeyPress;
          const bool changed = down ? held.insert(keycode).second : held.erase(keycode) > 0;
          if (changed) {
            const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
            const std::string name = x11_hook_key_name(keysym);
            if (!name.empty()) dispatch(name, down);
          }
        }
        XFreeEventData(display, cookie);
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    XCloseDisplay(display);
    alive_ = false;
  }

  std::thread thread_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::atomic<bool> alive_{false};
};

}  // namespace

std::shared_ptr<KeyboardHook> system_keyboard_hook() {
  static std::shared_ptr<KeyboardHook> hook = std::make_shared<X11KeyboardHook>();
  return hook;
}

}  // namespace voxlark::platform
