// Text delivery on a real X server: a separate program with a focused text field receives
// the dictated text; the clipboard is checked from outside with xclip.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QRasterWindow>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "core/clipboard.h"
#include "platform/key_injector.h"
#include "platform/text_clipboard.h"
#include "support/event_loop_wait.h"
#include "support/log_capture.h"
#include "support/paste_target_process.h"
#include "support/test_paths.h"

namespace voxlark {
namespace {

constexpr int GENEROUS_MS = 15000;  // only to end a hung test

// Runs the event loop (which serves our clipboard) until `done` holds or the time-out.
template <typename Pred>
bool serve_until(Pred done, int timeout_ms = GENEROUS_MS) {
  return test::serve_until(done, timeout_ms);
}

// Runs a program to its end while this process keeps serving the clipboard.
std::string run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForStarted(GENEROUS_MS)) << program.toStdString();
  if (!input.isNull()) {
    p.write(input);
    p.closeWriteChannel();
  }
  EXPECT_TRUE(serve_until([&] { return p.state() == QProcess::NotRunning; })) << program.toStdString();
  return p.readAllStandardOutput().toStdString();
}

std::string clipboard_from_outside(const QString& target = QStringLiteral("UTF8_STRING")) {
  return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
}

// Puts `text` on the clipboard from another client (xclip keeps serving it in the
// background) and waits until that client owns it: xclip claims the clipboard only after it
// has gone into the background, which a loaded machine can delay well past its exit.
bool own_clipboard_elsewhere(const QByteArray& text) {
  run(QStringLiteral("xclip"), {"-i", "-selection", "clipboard"}, text);
  return serve_until([&] { return clipboard_from_outside() == text.toStdString(); });
}

// The editor in its own process.
class Target : public test::PasteTargetProcess {
 public:
  using PasteTargetProcess::PasteTargetProcess;

  // The editor asks for the focus itself; whenever that takes a while, its window is also
  // focused from outside.
  bool wait_ready() {
    QElapsedTimer since_push;
    since_push.start();
    return serve_until([this, &since_push] {
      if (!ready() && since_push.elapsed() > 500) {
        test::focus_window_of(pid());
        since_push.restart();
      }
      return ready();
    });
  }
  // Waits until the field shows `expected`; returns what it shows then.
  std::string wait_text(const std::string& expected) {
    serve_until([&] { return text() == expected; });
    return text();
  }
};

class DeliveryX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    ASSERT_TRUE(target.wait_ready());
  }
  Target target;
  test::LogCapture logs;
};

TEST_F(DeliveryX11, PasteWithCopyOnLeavesTextOnClipboard) {
  const std::string text = "Hello from Voxlark, ünïcödé 日本語";
  ASSERT_TRUE(copy_to_clipboard(text));
  ASSERT_TRUE(auto_insert_text(text, "paste", true, false));
  EXPECT_EQ(target.wait_text(text), text);
  EXPECT_EQ(clipboard_from_outside(), text);
}

TEST_F(DeliveryX11, CopyOffPastesAndPutsOtherProgramsTextBack) {
  // "abc" owned by another client.
  ASSERT_TRUE(own_clipboard_elsewhere("abc"));

  const std::string text = "dictated words";
  ASSERT_TRUE(auto_insert_text(text, "paste", false, true));
  EXPECT_EQ(target.wait_text(text), text);
  EXPECT_EQ(clipboard_from_outside(), "abc");
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Restored original clipboard content"));
}

// With one of Voxlark's own windows focused (a dialog; the overlay when a window manager
// handed it the focus) no key goes out, whether pasted or typed: the text waits on the
// clipboard.
// (No editor here: it takes the focus back whenever it loses it. Every other case here shows
// that another program's focused window is not taken for one of ours.)
TEST(DeliveryX11Own, OwnWindowWithTheFocusGetsNoKeysAndTheTextWaitsOnTheClipboard) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
  test::LogCapture logs;
  class OwnWindow : public QRasterWindow {
   public:
    int keys = 0;

   protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
  } own;
  own.resize(200, 100);
  own.show();
  auto injector = platform::create_key_injector();
  own.requestActivate();
  ASSERT_TRUE(serve_until([&] { return injector->focus_is_ours(); }));
  for (const char* method : {"paste", "type"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(own_clipboard_elsewhere("abc"));
    auto clipboard = platform::create_text_clipboard();
    TextDelivery delivery(*clipboard, *injector);
    const InsertResult result = delivery.insert_text(std::string("dictated in ") + method, method, false, true);
    EXPECT_EQ(result.outcome, InsertOutcome::OwnWindow);
    EXPECT_TRUE(result.on_clipboard);
    EXPECT_EQ(clipboard_from_outside(), std::string("dictated in ") + method);
  }
  EXPECT_TRUE(logs.has_line("clipboard - WARNING - A Voxlark window has the keyboard focus: the text is left on the "
                            "clipboard instead of pasted"));
  // X delivers events in order: once a key pressed now has arrived, none came before it.
  run(QStringLiteral("xdotool"), {"key", "x"});
  ASSERT_TRUE(serve_until([&] { return own.keys > 0; }));
  EXPECT_EQ(own.keys, 1);
}

// An editor that asks for the clipboard well after the chord still gets the dictated text,
// not the previous one: the restore waits for the fetch.
TEST(DeliveryX11Slow, SlowEditorGetsDictatedTextBeforeTheRestore) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  Target slow({QStringLiteral("--slow-paste")});
  ASSERT_TRUE(slow.wait_ready());
  ASSERT_TRUE(own_clipboard_elsewhere("previous"));
  ASSERT_TRUE(auto_insert_text("late fetch", "paste", false, true));
  EXPECT_EQ(slow.wait_text("late fetch"), "late fetch");
  EXPECT_EQ(clipboard_from_outside(), "previous");
}

TEST_F(DeliveryX11, TypingDeliversAnyUnicodeText) {
  const std::string text = "Café naïve — 日本語のテキスト 😀 Ωmega\nsecond line";
  ASSERT_TRUE(auto_insert_text(text, "type"));
  EXPECT_EQ(target.wait_text(text), text);
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 41 characters using type"));
}

// More distinct characters than the keyboard map has free keycodes: borrowed keycodes are
// used again once their keystroke has been taken.
TEST_F(DeliveryX11, TypingMoreNewCharactersThanFreeKeycodes) {
  QString text;
  for (char16_t c = 0x4e00; c < 0x4e00 + 200; ++c) text += QChar(c);
  const std::string utf8 = text.toStdString();
  auto injector = platform::create_key_injector();
  injector->type_text(utf8);
  EXPECT_EQ(target.wait_text(utf8), utf8);
}

TEST_F(DeliveryX11, CopyOnlySendsNoKeys) {
  ASSERT_TRUE(copy_to_clipboard("only on the clipboard"));
  EXPECT_EQ(clipboard_from_outside(), "only on the clipboard");
  // A marker typed afterwards is all the field holds: the copy typed or pasted nothing.
  ASSERT_TRUE(auto_insert_text("#", "type"));
  EXPECT_EQ(target.wait_text("#"), "#");
}

TEST_F(DeliveryX11, ChordAndKeyUpsReachTheFocusedWindow) {
  auto injector = platform::create_key_injector();
  auto clipboard = platform::create_text_clipboard();
  clipboard->set_text("chord", false);
  injector->key_up(platform::InjectedKey::Ctrl);
  injector->key_up(platform::InjectedKey::Shift);
  injector->key_up(platform::InjectedKey::Alt);
  injector->press_chord({platform::InjectedKey::Ctrl, platform::InjectedKey::V});
  EXPECT_EQ(target.wait_text("chord"), "chord");
}

// The platform's clipboard and key injector with their waits, key-state looks and chords
// written into a journal, which the test adds its own marks to.
using Journal = std::vector<std::string>;

class JournaledClipboard final : public platform::TextClipboard {
 public:
  explicit JournaledClipboard(Journal& journal) : journal_(journal) {}
  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;
  std::optional<std::string> text() override { return real_->text(); }
  platform::ClipboardSnapshot snapshot(platform::Selection selection, std::size_t limit) override {
    return real_->snapshot(selection, limit);
  }
  void restore(platform::Selection selection, const platform::ClipboardSnapshot& snap) override {
    real_->restore(selection, snap);
  }
  void set_text(const std::string& utf8, bool transient, platform::Selection selection) override {
    real_->set_text(utf8, transient, selection);
  }
  void wait(std::chrono::milliseconds duration) override {
    journal_.push_back("wait " + std::to_string(duration.count()));
    real_->wait(duration);
  }
  void watch_fetch(platform::Selection selection) override { real_->watch_fetch(selection); }
  platform::FetchResult wait_for_fetch(std::chrono::milliseconds timeout) override {
    return real_->wait_for_fetch(timeout);
  }

 private:
  Journal& journal_;
  std::unique_ptr<platform::TextClipboard> real_ = platform::create_text_clipboard();
};

class JournaledInjector final : public platform::KeyInjector {
 public:
  explicit JournaledInjector(Journal& journal) : journal_(journal) {}
  void key_up(platform::InjectedKey key) override { real_->key_up(key); }
  void press_chord(const std::vector<platform::InjectedKey>& keys) override {
    journal_.push_back("chord");
    real_->press_chord(keys);
  }
  void type_text(const std::string& utf8) override { real_->type_text(utf8); }
  platform::WindowClass focused_window_class() override { return real_->focused_window_class(); }
  platform::KeysHeld keys_held(unsigned vk) override {
    const platform::KeysHeld held = real_->keys_held(vk);
    journal_.push_back(held == platform::KeysHeld::Yes  ? "keys held"
                       : held == platform::KeysHeld::No ? "keys free"
                                                        : "keys unknown");
    return held;
  }

 private:
  Journal& journal_;
  std::unique_ptr<platform::KeyInjector> real_ = platform::create_key_injector();
};

std::ptrdiff_t position(const Journal& journal, const std::string& entry) {
  const auto it = std::find(journal.begin(), journal.end(), entry);
  return it == journal.end() ? -1 : it - journal.begin();
}

class HeldKeysX11 : public DeliveryX11 {
 protected:
  void TearDown() override {
    // Nothing stays down for the next test, whatever happened.
    for (const char* key : {"ctrl", "F9"}) run(QStringLiteral("xdotool"), {"keyup", key});
  }
  Journal journal;
  JournaledClipboard clipboard{journal};
  JournaledInjector injector{journal};
  TextDelivery delivery{clipboard, injector};
};

// With no key down the chord goes out without any wait before it.
TEST_F(HeldKeysX11, NothingHeldPastesWithoutAWait) {
  const std::string text = "pasted at once";
  ASSERT_EQ(platform::create_key_injector()->keys_held(0x20), platform::KeysHeld::No);
  delivery.set_hotkey_key(0x20);
  ASSERT_TRUE(delivery.auto_insert_text(text, "paste", false, false));
  EXPECT_EQ(target.wait_text(text), text);
  const std::ptrdiff_t chord = position(journal, "chord");
  ASSERT_GE(chord, 1);
  EXPECT_EQ(journal.front(), "keys free");
  for (std::ptrdiff_t i = 0; i < chord; ++i) EXPECT_EQ(journal[i].rfind("wait", 0), std::string::npos) << journal[i];
}

// A modifier, or the hotkey's own key, still down when the text is ready: the chord waits
// until it is released (here with no limit that could end the wait first).
TEST_F(HeldKeysX11, HeldKeyDelaysThePasteUntilItIsReleased) {
  struct Case {
    const char* key;  // as xdotool names it
    unsigned hotkey_vk;
  };
  for (const Case& c : {Case{"ctrl", 0x20}, Case{"F9", 0x78}}) {
    SCOPED_TRACE(c.key);
    journal.clear();
    const std::string text = std::string("after ") + c.key;
    auto look = platform::create_key_injector();
    run(QStringLiteral("xdotool"), {"keydown", c.key});
    ASSERT_TRUE(serve_until([&] { return look->keys_held(c.hotkey_vk) == platform::KeysHeld::Yes; }));
    delivery.set_hotkey_key(c.hotkey_vk);
    delivery.set_key_release_limit(std::chrono::milliseconds(GENEROUS_MS));

    // Lets go of the key once the delivery has seen it held, noting what the field showed.
    std::optional<std::string> field_at_release;
    QTimer release;
    release.setInterval(10);
    QObject::connect(&release, &QTimer::timeout, [&] {
      if (field_at_release || position(journal, "keys held") < 0) return;
      field_at_release = target.text();
      journal.push_back("released");
      QProcess::execute(QStringLiteral("xdotool"), {"keyup", c.key});
    });
    release.start();
    ASSERT_TRUE(delivery.auto_insert_text(text, "paste", false, false));
    release.stop();

    EXPECT_EQ(target.wait_text(text), text);
    ASSERT_TRUE(field_at_release.has_value());
    EXPECT_EQ(*field_at_release, "") << "nothing was pasted while the key was down";
    const std::ptrdiff_t released = position(journal, "released");
    EXPECT_GT(released, position(journal, "keys held"));
    EXPECT_GT(position(journal, "chord"), released);
    EXPECT_TRUE(logs.line_contains("INFO - The keys were released after "));
    ASSERT_TRUE(serve_until([&] { return look->keys_held(c.hotkey_vk) == platform::KeysHeld::No; }));
    // The field is emptied for the next key: select all, delete.
    run(QStringLiteral("xdotool"), {"key", "ctrl+a", "BackSpace"});
    ASSERT_EQ(target.wait_text(""), "");
  }
}

// The platform's key injector, which moves the focus to another window right after the
// first look at the focused class (as a person clicking elsewhere while the paste waits).
class FocusMovingInjector final : public platform::KeyInjector {
 public:
  // The window of `start_pid` has the focus at the first look (given to it again there when
  // something else took it meanwhile), the one of `move_to_pid` right after it.
  FocusMovingInjector(qint64 start_pid, std::string start_class, qint64 move_to_pid)
      : start_pid_(start_pid), start_class_(std::move(start_class)), move_to_pid_(move_to_pid) {}
  void key_up(platform::InjectedKey key) override { real_->key_up(key); }
  void press_chord(const std::vector<platform::InjectedKey>& keys) override {
    chords.push_back(keys);
    real_->press_chord(keys);
  }
  void type_text(const std::string& utf8) override { real_->type_text(utf8); }
  bool focus_is_ours() override { return real_->focus_is_ours(); }
  platform::KeysHeld keys_held(unsigned vk) override { return real_->keys_held(vk); }
  platform::WindowClass focused_window_class() override {
    if (looks.empty()) {
      serve_until([&] {
        if (real_->focused_window_class().class_name == start_class_) return true;
        test::focus_window_of(start_pid_);
        return false;
      });
    }
    const platform::WindowClass now = real_->focused_window_class();
    looks.push_back(now.class_name);
    if (looks.size() == 1) {
      moved = serve_until([&] {
        test::focus_window_of(move_to_pid_);
        return real_->focused_window_class().class_name == "paste_target";
      });
    }
    return now;
  }
  std::vector<std::string> looks;  // the classes seen, in order
  std::vector<std::vector<platform::InjectedKey>> chords;
  bool moved = false;

 private:
  qint64 start_pid_;
  std::string start_class_;
  qint64 move_to_pid_;
  std::unique_ptr<platform::KeyInjector> real_ = platform::create_key_injector();
};

// xterm has the focus when the keys are chosen (Shift+Insert with the primary selection);
// the focus then moves to the Qt editor, which gets its own Ctrl+V, and both selections come
// back as they were.
TEST_F(DeliveryX11, FocusThatMovesAfterTheChoiceOfKeysGetsTheKeysOfTheWindowFocusedThen) {
  QProcess xterm;
  xterm.start(QStringLiteral("xterm"), {"-e", "sh", "-c", "sleep 600"});
  ASSERT_TRUE(xterm.waitForStarted(GENEROUS_MS));
  auto look = platform::create_key_injector();
  ASSERT_TRUE(serve_until([&] {
    test::focus_window_of(xterm.processId());
    return look->focused_window_class().class_name == "XTerm";
  }));
  ASSERT_TRUE(own_clipboard_elsewhere("earlier text"));
  run(QStringLiteral("xclip"), {"-i", "-selection", "primary"}, "selected words");
  ASSERT_TRUE(serve_until([&] { return run("xclip", {"-o", "-selection", "primary"}) == "selected words"; }));

  auto clipboard = platform::create_text_clipboard();
  FocusMovingInjector injector(xterm.processId(), "XTerm", target.pid());
  TextDelivery delivery(*clipboard, injector);
  const std::string text = "moved focus 日本語";
  const InsertResult result = delivery.insert_text(text, "paste", false, true);
  EXPECT_TRUE(injector.moved);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  EXPECT_EQ(target.wait_text(text), text);
  ASSERT_GE(injector.looks.size(), 2u);
  EXPECT_EQ(injector.looks.front(), "XTerm");
  EXPECT_EQ(injector.looks.back(), "paste_target");
  ASSERT_EQ(injector.chords.size(), 1u);
  EXPECT_EQ(injector.chords.front(), (std::vector<platform::InjectedKey>{platform::InjectedKey::Ctrl,
                                                                          platform::InjectedKey::V}));
  EXPECT_TRUE(logs.has_line(
      "clipboard - INFO - The focus moved to window class 'paste_target' before the paste; pasting with ctrl+v"));
  EXPECT_EQ(clipboard_from_outside(), "earlier text");
  EXPECT_EQ(run("xclip", {"-o", "-selection", "primary"}), "selected words");
  xterm.kill();
  xterm.waitForFinished(GENEROUS_MS);
}

// The platform's key injector, which lets another program (xclip) take the clipboard at one
// moment of the delivery: while the held keys are looked at (before the chord) or right after
// the chord (with the editor stopped, so it has not read yet).
class ClipboardTakingInjector final : public platform::KeyInjector {
 public:
  enum class When { BeforeTheChord, BeforeTheRead };
  ClipboardTakingInjector(When when, qint64 editor_pid) : when_(when), editor_pid_(editor_pid) {}
  void key_up(platform::InjectedKey key) override { real_->key_up(key); }
  void press_chord(const std::vector<platform::InjectedKey>& keys) override {
    ++chords;
    if (when_ == When::BeforeTheRead) run(QStringLiteral("kill"), {"-STOP", QString::number(editor_pid_)});
    real_->press_chord(keys);
    if (when_ == When::BeforeTheRead) {
      taken = own_clipboard_elsewhere("taken meanwhile");
      run(QStringLiteral("kill"), {"-CONT", QString::number(editor_pid_)});
    }
  }
  void type_text(const std::string& utf8) override { real_->type_text(utf8); }
  platform::WindowClass focused_window_class() override { return real_->focused_window_class(); }
  bool focus_is_ours() override { return real_->focus_is_ours(); }
  platform::KeysHeld keys_held(unsigned vk) override {
    if (when_ == When::BeforeTheChord && !taken) taken = own_clipboard_elsewhere("taken meanwhile");
    return real_->keys_held(vk);
  }
  bool taken = false;
  int chords = 0;

 private:
  When when_;
  qint64 editor_pid_;
  std::unique_ptr<platform::KeyInjector> real_ = platform::create_key_injector();
};

// Another program takes the clipboard during the delivery: its content is not pasted by our
// keys (before the chord the text is typed instead), and neither the previous content nor the
// text is written over it afterwards.
TEST_F(DeliveryX11, ClipboardTakenDuringTheDeliveryKeepsTheOtherProgramsContent) {
  struct Case {
    const char* name;
    ClipboardTakingInjector::When when;
    InsertOutcome outcome;
    int chords;
    const char* field;  // what the editor shows afterwards
    const char* log;
  };
  const Case cases[] = {
      {"before the chord", ClipboardTakingInjector::When::BeforeTheChord, InsertOutcome::Typed, 0, "typed 日本語",
       "clipboard - WARNING - Another program took the clipboard before the paste; the text is typed instead and "
       "that program's content is kept"},
      {"before the read", ClipboardTakingInjector::When::BeforeTheRead, InsertOutcome::NotSeen, 1, "taken meanwhile",
       "clipboard - WARNING - Another program took the clipboard before the focused window read the pasted text; "
       "its content is kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool copy : {false, true}) {
      SCOPED_TRACE(copy ? "copy on" : "copy off");
      ASSERT_TRUE(own_clipboard_elsewhere("previous"));
      auto clipboard = platform::create_text_clipboard();
      ClipboardTakingInjector injector(c.when, target.pid());
      TextDelivery delivery(*clipboard, injector);
      const std::string text = "typed 日本語";
      const bool copied = copy && delivery.copy_to_clipboard(text);
      const InsertResult result = delivery.insert_text(text, "paste", copied, !copy);
      EXPECT_TRUE(injector.taken);
      EXPECT_EQ(result.outcome, c.outcome);
      EXPECT_TRUE(result.clipboard_taken);
      EXPECT_FALSE(result.on_clipboard);
      EXPECT_EQ(injector.chords, c.chords);
      EXPECT_EQ(target.wait_text(c.field), c.field);
      EXPECT_TRUE(logs.has_line(c.log));
      // Nothing of ours comes back over it, now or after a while (a late watch, a restore).
      EXPECT_EQ(clipboard_from_outside(), "taken meanwhile");
      EXPECT_FALSE(delivery.waiting_for_late_read());
      run(QStringLiteral("xdotool"), {"key", "ctrl+a", "BackSpace"});
      ASSERT_EQ(target.wait_text(""), "");
    }
  }
}

// Java programs focus a child window of their own whose WM_CLASS is "FocusProxy": the
// class that decides the paste keys is the top-level window's. Windows of another client on
// the test's server, as a Java program makes them.
TEST(DeliveryX11Focus, JavasFocusProxyIsSeenThroughToItsTopLevelWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(conn), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  auto window = [&](xcb_window_t parent, const std::string& wm_class) {
    const xcb_window_t id = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, id, parent, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    if (!wm_class.empty()) {
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(wm_class.size()), wm_class.data());
    }
    xcb_map_window(conn, id);
    return id;
  };
  struct Case {
    const char* name;
    std::string top;    // the top-level window's WM_CLASS ("" for none)
    std::string proxy;  // the focus window's
    const char* seen;   // the class the focus is known by
  };
  const std::vector<Case> cases = {
      {"proxy", std::string("javaapp\0JavaApp\0", 16), std::string("FocusProxy\0FocusProxy\0", 22), "JavaApp"},
      {"no class", std::string("javaapp\0JavaApp\0", 16), "", "JavaApp"},
      {"nothing above", "", std::string("FocusProxy\0FocusProxy\0", 22), "FocusProxy"},
  };
  auto look = platform::create_key_injector();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const xcb_window_t top = window(screen->root, c.top);
    const xcb_window_t proxy = window(top, c.proxy);
    xcb_flush(conn);
    std::string seen;
    EXPECT_TRUE(serve_until([&] {
      xcb_set_input_focus(conn, XCB_INPUT_FOCUS_PARENT, proxy, XCB_CURRENT_TIME);
      xcb_flush(conn);
      seen = look->focused_window_class().class_name;
      return seen == c.seen;
    })) << seen;
    xcb_destroy_window(conn, top);
    xcb_flush(conn);
  }
  xcb_disconnect(conn);
}

// The clipboard facility on its own: the clipboard-manager hint and the fetch observation.
class ClipboardX11 : public ::testing::Test {
 protected:
  std::unique_ptr<platform::TextClipboard> clipboard = platform::create_text_clipboard();
};

// A transient text goes to the program with the keyboard focus (the editor's paste) and to no
// other (xclip here, a clipboard manager in life): the other's request waits, and is answered
// with what the clipboard holds once it holds other content.
TEST_F(DeliveryX11, TransientTextGoesOnlyToTheFocusedProgram) {
  auto clipboard = platform::create_text_clipboard();
  auto injector = platform::create_key_injector();
  clipboard->set_text("transient", true);
  QProcess outside;
  outside.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
  ASSERT_TRUE(outside.waitForStarted(GENEROUS_MS));
  ASSERT_TRUE(serve_until([&] {
    return logs.has_line(
        "clipboard - INFO - Another program asked for the text on the clipboard; it gets what the "
        "clipboard holds once the paste is over");
  }));
  injector->press_chord({platform::InjectedKey::Ctrl, platform::InjectedKey::V});
  EXPECT_EQ(target.wait_text("transient"), "transient");
  EXPECT_EQ(outside.state(), QProcess::Running) << "the outside read is still waiting";

  clipboard->set_text("kept", false);
  ASSERT_TRUE(serve_until([&] { return outside.state() == QProcess::NotRunning; }));
  EXPECT_EQ(outside.readAllStandardOutput().toStdString(), "kept");
  EXPECT_EQ(clipboard_from_outside("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_EQ(clipboard_from_outside(), "kept");
}

// Only a read by the program that has the keyboard focus counts as the paste: asking what
// is offered (TARGETS) or a read by another client (xclip here, a clipboard manager in life)
// does not.
TEST_F(DeliveryX11, FetchIsSeenOnlyFromTheFocusedProgram) {
  auto clipboard = platform::create_text_clipboard();
  auto injector = platform::create_key_injector();
  clipboard->set_text("fetch me", false);
  clipboard->watch_fetch();
  clipboard_from_outside("TARGETS");
  EXPECT_EQ(clipboard_from_outside(), "fetch me");
  EXPECT_EQ(clipboard->wait_for_fetch(std::chrono::milliseconds(100)), platform::FetchResult::NotFetched);

  clipboard->watch_fetch();
  injector->press_chord({platform::InjectedKey::Ctrl, platform::InjectedKey::V});
  EXPECT_EQ(clipboard->wait_for_fetch(std::chrono::milliseconds(GENEROUS_MS)), platform::FetchResult::Fetched);
  EXPECT_EQ(target.wait_text("fetch me"), "fetch me");
}

// A clipboard manager that copies every new text at once (as some do) must not make the
// restore come before the editor has pasted; and with copy off it never gets the text.
TEST(DeliveryX11Slow, ClipboardManagerFetchDoesNotTriggerTheRestore) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  Target slow({QStringLiteral("--slow-paste")});
  ASSERT_TRUE(slow.wait_ready());
  ASSERT_TRUE(own_clipboard_elsewhere("previous"));
  // The "manager": reads the clipboard again and again, writing down what it got.
  QProcess manager;
  manager.start(QStringLiteral("sh"), {"-c", "while :; do xclip -o -selection clipboard; echo; sleep 0.02; done"});
  ASSERT_TRUE(manager.waitForStarted(GENEROUS_MS));
  ASSERT_TRUE(serve_until([&] { return manager.bytesAvailable() > 0; }));
  ASSERT_TRUE(auto_insert_text("managed text", "paste", false, true));
  EXPECT_EQ(slow.wait_text("managed text"), "managed text");
  EXPECT_EQ(clipboard_from_outside(), "previous");
  manager.kill();
  manager.waitForFinished(GENEROUS_MS);
  const std::string seen = manager.readAllStandardOutput().toStdString();
  EXPECT_NE(seen.find("previous"), std::string::npos);
  EXPECT_EQ(seen.find("managed text"), std::string::npos);
}

// Another program copies (with the current time, as xclip does) while this process handles
// no events, as during a transcription that holds the event loop: the text and the previous
// content still go onto the clipboard.
TEST_F(ClipboardX11, TakesTheClipboardFromAProgramThatCopiedWhileTheLoopWasBusy) {
  // Runs xclip without the event loop (only to read or set another program's content); its
  // output.
  auto blocking = [](const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral("xclip"), args);
    if (!input.isNull()) {
      p.write(input);
      p.closeWriteChannel();
    }
    EXPECT_TRUE(p.waitForFinished(GENEROUS_MS));
    return p.readAllStandardOutput().toStdString();
  };
  auto copied_elsewhere = [&](const QByteArray& text) {
    blocking({"-i", "-selection", "clipboard"}, text);
    QElapsedTimer clock;
    clock.start();
    while (blocking({"-o", "-selection", "clipboard"}) != text.toStdString()) {
      if (clock.elapsed() > GENEROUS_MS) return false;
    }
    return true;
  };
  ASSERT_TRUE(copied_elsewhere("copied meanwhile"));
  ASSERT_NO_THROW(clipboard->set_text("dictated", false));
  EXPECT_EQ(clipboard_from_outside(), "dictated");

  ASSERT_TRUE(copied_elsewhere("copied again"));
  platform::ClipboardSnapshot previous;
  previous.formats.emplace_back("text/plain", "previous text");
  ASSERT_NO_THROW(clipboard->restore(platform::Selection::Clipboard, previous));
  EXPECT_EQ(clipboard_from_outside(), "previous text");
}

TEST_F(ClipboardX11, ReadsTextOwnedByAnotherProgram) {
  ASSERT_TRUE(own_clipboard_elsewhere("from xclip ✓"));
  EXPECT_EQ(clipboard->text(), std::optional<std::string>("from xclip ✓"));
}

}  // namespace
}  // namespace voxlark
