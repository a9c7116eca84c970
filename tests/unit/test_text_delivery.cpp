// The delivery sequence over in-memory doubles of the clipboard and the key injector: the
// order of steps, the waits, the paste keys by window class, the fallbacks and what ends up
// on the clipboard.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/clipboard.h"
#include "core/paste_keys.h"
#include "platform/fake/fake_delivery.h"
#include "support/log_capture.h"

namespace voxlark {
namespace {

using platform::ClipboardSnapshot;
using platform::FetchResult;
using platform::InjectedKey;
using platform::fake::FakeKeyInjector;
using platform::fake::FakeTextClipboard;
using platform::fake::Journal;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::vector<std::string> KEY_UPS = {"up ctrl", "up shift", "up alt"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ClipboardSnapshot formats(std::vector<std::pair<std::string, std::string>> f) {
  ClipboardSnapshot snap;
  snap.formats = std::move(f);
  return snap;
}

class TextDeliveryTest : public ::testing::Test {
 protected:
  Journal journal;
  FakeTextClipboard clipboard{journal};
  FakeKeyInjector injector{journal};
  TextDelivery delivery{clipboard, injector};
  test::LogCapture logs;
};

TEST_F(TextDeliveryTest, CopyPutsTextOnClipboardAndCountsCharacters) {
  EXPECT_TRUE(delivery.copy_to_clipboard("héllo 日本"));
  EXPECT_EQ(clipboard.clipboard_text(), "héllo 日本");
  EXPECT_FALSE(clipboard.content_transient);
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Copied 8 characters to clipboard"));
}

TEST_F(TextDeliveryTest, FailedCopyIsLoggedAndReported) {
  clipboard.fail_writes = 1;
  EXPECT_FALSE(delivery.copy_to_clipboard("x"));
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Failed to copy to clipboard: clipboard is locked"));
}

// The three ways the controller calls a paste, and restore asked for together with a
// caller's copy (nothing is read or restored then).
struct PasteCase {
  const char* name;
  bool already_copied;
  bool restore;
  std::optional<std::string> before;  // clipboard text before the call (none: empty clipboard)
  std::vector<std::string> expected;
  std::optional<std::string> after;
  bool on_clipboard;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class PasteSequence : public TextDeliveryTest, public ::testing::WithParamInterface<PasteCase> {};

// Where the platform cannot tell which keys are held (the fakes' default), the paste waits
// the whole PASTE_DELAY, releases the modifiers and lets the key-ups settle.
const std::vector<std::string> PASTE_TAIL =
    concat({{"keys-held 0 unknown", "wait 400"},
            KEY_UPS,
            {"wait 50", "watch-fetch", "chord ctrl v", "wait 150", "wait-fetch 2000"}});

TEST_P(PasteSequence, FollowsTheStepsInOrder) {
  const PasteCase& c = GetParam();
  if (c.before) clipboard.hold_text(*c.before);
  if (c.already_copied) clipboard.hold_text("dictated");
  const InsertResult result = delivery.insert_text("dictated", "paste", c.already_copied, c.restore);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  EXPECT_EQ(result.on_clipboard, c.on_clipboard);
  EXPECT_THAT(journal, ElementsAreArray(c.expected));
  EXPECT_EQ(clipboard.clipboard_text(), c.after);
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 8 characters using paste"));
  EXPECT_EQ(logs.has_line("clipboard - INFO - Restored original clipboard content"), c.restore && !c.already_copied);
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, PasteSequence,
    ::testing::Values(
        PasteCase{"CopiedByCaller", true, false, "old", PASTE_TAIL, "dictated", true},
        PasteCase{"CopyFailedBeforehand", false, false, "old", concat({{"write dictated"}, PASTE_TAIL}), "dictated",
                  true},
        PasteCase{"CopyOffRestoresPrevious", false, true, "abc",
                  concat({{"snapshot", "write transient dictated"}, PASTE_TAIL, {"wait 50", "restore text/plain"}}),
                  "abc", false},
        PasteCase{"RestoreWithCallersCopyReadsNothing", true, true, "old", PASTE_TAIL, "dictated", true},
        // An empty clipboard is empty again afterwards, not left holding the dictated text.
        PasteCase{"EmptyClipboardIsEmptiedAgain", false, true, std::nullopt,
                  concat({{"snapshot", "write transient dictated"}, PASTE_TAIL, {"wait 50", "restore (empty)"}}),
                  std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the keys can be seen, the chord goes out as soon as no modifier and no key of the
// hotkey is held: at once when none is, after the release when one is, and at the latest
// after PASTE_DELAY. Key-ups are sent every time; the settle after them only when they may
// have let go of held keys.
struct HeldCase {
  const char* name;
  std::vector<platform::KeysHeld> answers;  // keys_held's answers, in turn
  platform::KeysHeld then;                  // its answer after those
  std::vector<std::string> before_key_ups;
  bool settle;
  const char* log;  // a line the wait logs (empty: none)
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldKeys : public TextDeliveryTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldKeys, ChordWaitsOnlyForHeldKeys) {
  const HeldCase& c = GetParam();
  injector.held_answers = c.answers;
  injector.held = c.then;
  delivery.set_hotkey_key(0x20);  // space, as in "ctrl+space"
  clipboard.hold_text("dictated");
  EXPECT_EQ(delivery.insert_text("dictated", "paste", true, false).outcome, InsertOutcome::Pasted);
  std::vector<std::string> tail = KEY_UPS;
  if (c.settle) tail.push_back("wait 50");
  tail.insert(tail.end(), {"watch-fetch", "chord ctrl v", "wait 150", "wait-fetch 2000"});
  EXPECT_THAT(journal, ElementsAreArray(concat({c.before_key_ups, tail})));
  if (*c.log) {
    EXPECT_TRUE(logs.line_contains(c.log)) << c.log;
  }
  EXPECT_EQ(logs.line_contains("Waiting for the held keys to be released before the paste"), !c.answers.empty());
}

using platform::KeysHeld;
INSTANTIATE_TEST_SUITE_P(
    Keyboard, HeldKeys,
    ::testing::Values(
        HeldCase{"NothingHeldPastesAtOnce", {}, KeysHeld::No, {"keys-held 32 none"}, false, ""},
        HeldCase{"HeldKeysAreWaitedFor",
                 {KeysHeld::Yes, KeysHeld::Yes},
                 KeysHeld::No,
                 {"keys-held 32 held", "wait 10", "keys-held 32 held", "wait 10", "keys-held 32 none"},
                 false,
                 "INFO - The keys were released after "},
        // A moment the platform cannot tell is no release.
        HeldCase{"AnUntoldMomentIsNoRelease",
                 {KeysHeld::Yes, KeysHeld::Unknown},
                 KeysHeld::No,
                 {"keys-held 32 held", "wait 10", "keys-held 32 unknown", "wait 10", "keys-held 32 none"},
                 false,
                 "INFO - The keys were released after "},
        HeldCase{"UntoldKeysWaitTheFixedDelay", {}, KeysHeld::Unknown, {"keys-held 32 unknown", "wait 400"}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys that stay down do not hold the paste back past PASTE_DELAY (or a shorter limit).
TEST_F(TextDeliveryTest, KeysHeldThroughoutDelayThePasteAtMostTheLimit) {
  for (const auto limit : {PASTE_DELAY, std::chrono::milliseconds(25)}) {
    SCOPED_TRACE(limit.count());
    journal.clear();
    injector.held = platform::KeysHeld::Yes;
    delivery.set_key_release_limit(limit);
    clipboard.hold_text("x");
    EXPECT_EQ(delivery.insert_text("x", "paste", true, false).outcome, InsertOutcome::Pasted);
    const auto key_ups = std::find(journal.begin(), journal.end(), "up ctrl");
    ASSERT_NE(key_ups, journal.end());
    long long waited = 0;
    for (auto it = journal.begin(); it != key_ups; ++it) {
      if (it->rfind("wait ", 0) == 0) {
        const long long step = std::stoll(it->substr(5));
        EXPECT_LE(step, KEY_POLL.count());
        waited += step;
      } else {
        EXPECT_EQ(*it, "keys-held 0 held");
      }
    }
    EXPECT_GT(waited, 0);
    EXPECT_LE(waited, limit.count());
    EXPECT_THAT(
        std::vector<std::string>(key_ups, journal.end()),
        ElementsAreArray(concat({KEY_UPS, {"wait 50", "watch-fetch", "chord ctrl v", "wait 150", "wait-fetch 2000"}})));
    EXPECT_TRUE(logs.line_contains("INFO - Keys still held after "));
  }
}

// Whatever the clipboard held comes back in every format, not only as text.
TEST_F(TextDeliveryTest, EveryFormatOfThePreviousClipboardIsPutBack) {
  clipboard.content = formats({{"image/png", std::string("\x89PNG\r\n", 6)}, {"text/html", "<b>x</b>"}});
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_EQ(journal.back(), "restore image/png text/html");
  EXPECT_EQ(clipboard.content.formats,
            formats({{"image/png", std::string("\x89PNG\r\n", 6)}, {"text/html", "<b>x</b>"}}).formats);
  EXPECT_FALSE(clipboard.content_transient);
}

TEST_F(TextDeliveryTest, ClipboardAboveTheBoundKeepsOnlyItsText) {
  clipboard.content =
      formats({{"image/png", std::string(platform::SNAPSHOT_LIMIT_BYTES, 'x')}, {"text/plain", "caption"}});
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_EQ(journal.back(), "restore text/plain");
  EXPECT_EQ(clipboard.clipboard_text(), "caption");
  EXPECT_TRUE(
      logs.has_line("clipboard - WARNING - The clipboard held more than 16 MiB; only its text will be put back"));
}

TEST_F(TextDeliveryTest, UnreadableClipboardStillPastesAndRestoresNothing) {
  clipboard.hold_text("old");
  clipboard.fail_read = true;
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_THAT(journal, ElementsAreArray(concat({{"snapshot", "write new"}, PASTE_TAIL})));
  EXPECT_EQ(clipboard.clipboard_text(), "new");
}

TEST_F(TextDeliveryTest, FailedCopySendsNoKey) {
  clipboard.fail_writes = 1;
  const InsertResult result = delivery.insert_text("new", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::Failed);
  EXPECT_FALSE(result.on_clipboard);
  EXPECT_THAT(journal, ElementsAre("snapshot", "write transient new"));
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Failed to copy to clipboard: clipboard is locked"));
}

TEST_F(TextDeliveryTest, EmptyTextIsCopiedAndPasted) {
  EXPECT_TRUE(delivery.auto_insert_text(""));
  EXPECT_THAT(journal, ElementsAreArray(concat({{"write "}, PASTE_TAIL})));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 0 characters using paste"));
}

TEST_F(TextDeliveryTest, RefusedKeyUpsAreIgnored) {
  injector.fail_key_up = {InjectedKey::Ctrl, InjectedKey::Shift, InjectedKey::Alt};
  EXPECT_TRUE(delivery.auto_insert_text("x", "paste", true));
  EXPECT_THAT(journal, ElementsAreArray(PASTE_TAIL));
}

TEST_F(TextDeliveryTest, RestoreFailureIsAWarningAndStillSucceeds) {
  clipboard.hold_text("abc");
  clipboard.fail_writes_after_fetch = 1;
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_EQ(clipboard.clipboard_text(), "new");
  EXPECT_TRUE(logs.has_line("clipboard - WARNING - Failed to restore clipboard: clipboard is locked"));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 3 characters using paste"));
}

// A paste the focused window never read is no success, and the text must not be lost: the
// previous clipboard is not put back, and the text stays there unmarked.
TEST_F(TextDeliveryTest, UnreadPasteLeavesTheTextOnTheClipboard) {
  for (const bool copy_on : {false, true}) {
    SCOPED_TRACE(copy_on ? "copy on" : "copy off");
    journal.clear();
    clipboard.hold_text("abc");
    if (copy_on) clipboard.hold_text("new");
    clipboard.fetch = FetchResult::NotFetched;
    const InsertResult result = delivery.insert_text("new", "paste", copy_on, !copy_on);
    EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
    EXPECT_FALSE(result.delivered());
    EXPECT_TRUE(result.on_clipboard);
    EXPECT_EQ(clipboard.clipboard_text(), "new");
    EXPECT_FALSE(clipboard.content_transient);
    for (const auto& entry : journal) EXPECT_EQ(entry.rfind("restore", 0), std::string::npos) << entry;
    EXPECT_TRUE(logs.has_line(
        "clipboard - WARNING - The focused window did not read the pasted text; it is left on the clipboard"));
  }
}

// Where no read can be seen (the clipboard holds the data itself), the paste counts as done.
TEST_F(TextDeliveryTest, UnobservableFetchCountsAsPasted) {
  clipboard.hold_text("abc");
  clipboard.fetch = FetchResult::Unobservable;
  EXPECT_EQ(delivery.insert_text("new", "paste", false, true).outcome, InsertOutcome::Pasted);
  EXPECT_EQ(clipboard.clipboard_text(), "abc");
}

// A failed chord is typed instead; typing needs no clipboard, so what the user had there is
// put back too.
TEST_F(TextDeliveryTest, FailedChordFallsBackToTypingAndRestores) {
  clipboard.hold_text("abc");
  injector.fail_chords = 1;
  const InsertResult result = delivery.insert_text("new", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::Typed);
  EXPECT_FALSE(result.on_clipboard);
  EXPECT_THAT(journal, ElementsAreArray(concat({{"snapshot", "write transient new", "keys-held 0 unknown", "wait 400"},
                                                KEY_UPS,
                                                {"wait 50", "watch-fetch", "chord ctrl v", "wait 200", "type new",
                                                 "restore text/plain"}})));
  EXPECT_EQ(injector.typed, "new");
  EXPECT_EQ(clipboard.clipboard_text(), "abc");
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Failed to auto-insert text: chord refused"));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted using fallback type method"));
}

TEST_F(TextDeliveryTest, FailedChordAndFailedTypingReturnFalse) {
  injector.fail_chords = 1;
  injector.fail_typing = 1;
  clipboard.hold_text("new");
  const InsertResult result = delivery.insert_text("new", "paste", true);
  EXPECT_EQ(result.outcome, InsertOutcome::Failed);
  EXPECT_TRUE(result.on_clipboard);
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Fallback auto-insert also failed: typing refused"));
}

TEST_F(TextDeliveryTest, OtherMethodTypes) {
  EXPECT_TRUE(delivery.auto_insert_text("typed text", "type"));
  EXPECT_THAT(journal, ElementsAre("wait 300", "type typed text"));
  EXPECT_TRUE(clipboard.content.empty());
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 10 characters using type"));
}

TEST_F(TextDeliveryTest, FailedTypingFallsBackToPaste) {
  injector.fail_typing = 1;
  EXPECT_TRUE(delivery.auto_insert_text("abc", "keys"));
  EXPECT_THAT(journal, ElementsAre("wait 300", "type abc", "write abc", "wait 200", "chord ctrl v"));
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Failed to auto-insert text: typing refused"));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted using fallback paste method"));
}

TEST_F(TextDeliveryTest, FailedTypingAndFailedCopyReturnFalse) {
  injector.fail_typing = 1;
  clipboard.fail_writes = 1;
  EXPECT_FALSE(delivery.auto_insert_text("abc", "keys"));
  EXPECT_THAT(journal, ElementsAre("wait 300", "type abc", "write abc"));
}

TEST_F(TextDeliveryTest, FailedTypingAndFailedFallbackChordReturnFalse) {
  injector.fail_typing = 1;
  injector.fail_chords = 1;
  EXPECT_FALSE(delivery.auto_insert_text("abc", "keys"));
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Fallback auto-insert also failed: chord refused"));
}

// --- paste keys by the focused window's class --------------------------------------------

struct ClassCase {
  const char* instance;
  const char* class_name;
  PasteKeys keys;
};

TEST(PasteKeys, WindowClassesPickTheTerminalsOwnPaste) {
  const std::vector<ClassCase> cases = {
      {"mousepad", "Mousepad", PasteKeys::CtrlV},
      {"paste_target", "paste_target", PasteKeys::CtrlV},
      {"", "", PasteKeys::CtrlV},
      {"xfce4-terminal", "Xfce4-terminal", PasteKeys::CtrlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteKeys::CtrlShiftV},
      {"konsole", "konsole", PasteKeys::CtrlShiftV},
      {"Alacritty", "Alacritty", PasteKeys::CtrlShiftV},
      {"kitty", "kitty", PasteKeys::CtrlShiftV},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKeys::CtrlShiftV},
      {"terminator", "Terminator", PasteKeys::CtrlShiftV},
      {"tilix", "Tilix", PasteKeys::CtrlShiftV},
      {"xterm", "XTerm", PasteKeys::ShiftInsertPrimary},
      {"urxvt", "URxvt", PasteKeys::ShiftInsertPrimary},
      {"st", "st-256color", PasteKeys::ShiftInsertPrimary},
      // GUI Emacs scrolls on Ctrl+V; Shift+Insert pastes the clipboard.
      {"emacs", "Emacs", PasteKeys::ShiftInsert},
      {"", "Emacs", PasteKeys::ShiftInsert},
      {"emacs", "", PasteKeys::ShiftInsert},
      {"emacsclient", "Emacsclient", PasteKeys::CtrlV},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(paste_keys_for({c.instance, c.class_name}), c.keys) << c.instance << " / " << c.class_name;
  }
}

TEST(PasteKeys, ExtraClassesFromTheSettingsGetCtrlShiftV) {
  EXPECT_EQ(paste_keys_for({"myterm", "MyTerm"}), PasteKeys::CtrlV);
  EXPECT_EQ(paste_keys_for({"myterm", "MyTerm"}, {"myterm"}), PasteKeys::CtrlShiftV);
  EXPECT_EQ(paste_keys_for({"x", "MyTerm"}, {"MYTERM"}), PasteKeys::CtrlShiftV);
  // The built-in table still decides for its own classes.
  EXPECT_EQ(paste_keys_for({"xterm", "XTerm"}, {"xterm"}), PasteKeys::ShiftInsertPrimary);
}

TEST(PasteKeys, EveryDeliveryHasItsChordAndName) {
  struct Case {
    const char* value;
    PasteKeys keys;
    std::vector<InjectedKey> chord;
  };
  const std::vector<Case> cases = {
      {"ctrl+v", PasteKeys::CtrlV, {InjectedKey::Ctrl, InjectedKey::V}},
      {"ctrl+shift+v", PasteKeys::CtrlShiftV, {InjectedKey::Ctrl, InjectedKey::Shift, InjectedKey::V}},
      {"shift+insert", PasteKeys::ShiftInsert, {InjectedKey::Shift, InjectedKey::Insert}},
      {"shift+insert primary", PasteKeys::ShiftInsertPrimary, {InjectedKey::Shift, InjectedKey::Insert}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_paste_keys(c.value), c.keys) << c.value;
    EXPECT_EQ(paste_chord(c.keys), c.chord) << c.value;
  }
  EXPECT_STREQ(paste_keys_name(PasteKeys::ShiftInsert), "shift+insert");
  EXPECT_EQ(parse_paste_keys(" Shift+Insert "), PasteKeys::ShiftInsert);
  for (const char* bad : {"", "ctrl+insert", "shift+insert clipboard", "primary", "ctrl + v"}) {
    EXPECT_EQ(parse_paste_keys(bad), std::nullopt) << bad;
  }
}

// behavior.paste_keys and behavior.terminal_classes as config.json holds them.
TEST(PasteKeys, SettingsOverrideTheTableAndKeepTheOlderTerminalList) {
  const nlohmann::json paste_keys = nlohmann::json::parse(R"({
    "xterm": "ctrl+shift+v",
    "Emacs": "ctrl+v",
    "MyEditor": "shift+insert",
    "oldterm": "shift+insert primary",
    "Mousepad": "CTRL+SHIFT+V",
    "broken": "ctrl+alt+v",
    "numbered": 3,
    "": "ctrl+v"
  })");
  const nlohmann::json terminals = nlohmann::json::parse(R"(["myterm", 7, "oldterm"])");
  std::vector<std::string> warnings;
  const PasteKeySettings settings = paste_key_settings(paste_keys, terminals, warnings);

  const std::vector<ClassCase> cases = {
      {"xterm", "XTerm", PasteKeys::CtrlShiftV},        // an entry wins over the built-in table
      {"emacs", "Emacs", PasteKeys::CtrlV},             // matched without regard to case
      {"myeditor", "MyEditor", PasteKeys::ShiftInsert},
      {"mousepad", "Mousepad", PasteKeys::CtrlShiftV},  // the value without regard to case
      {"myterm", "MyTerm", PasteKeys::CtrlShiftV},      // the older list: the terminal keys
      {"oldterm", "Oldterm", PasteKeys::ShiftInsertPrimary},  // the new entry wins over the older list
      {"broken", "Broken", PasteKeys::CtrlV},           // a bad value is left out
      {"numbered", "Numbered", PasteKeys::CtrlV},
      {"urxvt", "URxvt", PasteKeys::ShiftInsertPrimary},  // the table for the rest
      {"gedit", "Gedit", PasteKeys::CtrlV},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(paste_keys_for({c.instance, c.class_name}, settings), c.keys) << c.instance << " / " << c.class_name;
  }
  EXPECT_THAT(warnings,
              ::testing::UnorderedElementsAre(
                  ::testing::HasSubstr("Ignoring behavior.paste_keys entry 'broken': \"ctrl+alt+v\" names no paste keys"),
                  ::testing::HasSubstr("Ignoring behavior.paste_keys entry 'numbered': 3 names no paste keys"),
                  ::testing::HasSubstr("Ignoring behavior.paste_keys entry '': no window class"),
                  ::testing::HasSubstr("Ignoring behavior.terminal_classes entry 7")));
}

TEST(PasteKeys, SettingsOfTheWrongShapeAreIgnoredWithAWarning) {
  struct Case {
    const char* paste_keys;
    const char* terminal_classes;
    std::size_t warnings;
  };
  for (const Case& c : {Case{"null", "null", 0}, Case{"{}", "[]", 0}, Case{"[\"emacs\"]", "null", 1},
                        Case{"\"ctrl+v\"", "\"myterm\"", 2}, Case{"null", "{\"myterm\": 1}", 1}}) {
    std::vector<std::string> warnings;
    const PasteKeySettings settings =
        paste_key_settings(nlohmann::json::parse(c.paste_keys), nlohmann::json::parse(c.terminal_classes), warnings);
    EXPECT_EQ(warnings.size(), c.warnings) << c.paste_keys << " / " << c.terminal_classes;
    EXPECT_TRUE(settings.classes.empty());
    EXPECT_TRUE(settings.terminals.empty());
    EXPECT_EQ(paste_keys_for({"emacs", "Emacs"}, settings), PasteKeys::ShiftInsert);
  }
}

// Emacs pastes the clipboard with Shift+Insert: the clipboard carries the text, the primary
// selection is left alone, and the previous clipboard comes back after the paste.
TEST_F(TextDeliveryTest, EmacsGetsTheClipboardAndShiftInsert) {
  injector.focused = {"emacs", "Emacs"};
  clipboard.hold_text("abc");
  clipboard.primary = formats({{"text/plain", "selected words"}});
  const InsertResult result = delivery.insert_text("hello", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  EXPECT_THAT(journal, ElementsAreArray(concat({{"snapshot", "write transient hello", "keys-held 0 unknown", "wait 400"},
                                                KEY_UPS,
                                                {"wait 50", "watch-fetch", "chord shift insert", "wait 150",
                                                 "wait-fetch 2000", "wait 50", "restore text/plain"}})));
  EXPECT_EQ(clipboard.clipboard_text(), "abc");
  EXPECT_EQ(clipboard.primary.formats, formats({{"text/plain", "selected words"}}).formats);
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Pasting into window class 'Emacs' with shift+insert"));
}

TEST_F(TextDeliveryTest, PasteKeySettingsDecideTheChord) {
  injector.focused = {"myeditor", "MyEditor"};
  delivery.set_paste_key_settings({{{"MyEditor", PasteKeys::ShiftInsert}}, {}});
  EXPECT_TRUE(delivery.auto_insert_text("words", "paste", true));
  EXPECT_THAT(journal, ::testing::Contains("chord shift insert"));
  EXPECT_THAT(journal, ::testing::Not(::testing::Contains(::testing::HasSubstr("primary"))));
}

// The focus moves between the choice of keys and the chord: the chord goes with the keys of
// the window focused then, the text is put where those keys paste from, and every
// selection's previous content comes back after the paste.
TEST_F(TextDeliveryTest, FocusThatMovesBeforeTheChordGetsItsOwnKeys) {
  struct Case {
    platform::WindowClass first, then;
    std::vector<std::string> journal;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {{"xterm", "XTerm"},
       {"emacs", "Emacs"},
       concat({{"primary snapshot", "primary write transient hi", "keys-held 0 unknown", "wait 400"},
               KEY_UPS,
               {"wait 50", "snapshot", "write transient hi", "watch-fetch", "chord shift insert", "wait 150",
                "wait-fetch 2000", "wait 50", "restore text/plain", "primary restore text/plain"}}),
       "clipboard - INFO - The focus moved to window class 'Emacs' before the paste; pasting with shift+insert"},
      {{"mousepad", "Mousepad"},
       {"xterm", "XTerm"},
       concat({{"snapshot", "write transient hi", "keys-held 0 unknown", "wait 400"},
               KEY_UPS,
               {"wait 50", "primary snapshot", "primary write transient hi", "primary watch-fetch",
                "chord shift insert", "wait 150", "wait-fetch 2000", "wait 50", "restore text/plain",
                "primary restore text/plain"}}),
       "clipboard - INFO - The focus moved to window class 'XTerm' before the paste; pasting with shift+insert "
       "(primary selection)"},
      // Another window with the same keys: nothing more to prepare.
      {{"mousepad", "Mousepad"},
       {"gedit", "Gedit"},
       concat({{"snapshot", "write transient hi", "keys-held 0 unknown", "wait 400"},
               KEY_UPS,
               {"wait 50", "watch-fetch", "chord ctrl v", "wait 150", "wait-fetch 2000", "wait 50",
                "restore text/plain"}}),
       "clipboard - INFO - The focus moved to window class 'Gedit' before the paste; pasting with ctrl+v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then.class_name);
    journal.clear();
    clipboard.hold_text("abc");
    clipboard.primary = formats({{"text/plain", "selected words"}});
    injector.focused_answers = {c.first, c.then};
    injector.focused = c.then;
    const InsertResult result = delivery.insert_text("hi", "paste", false, true);
    EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
    EXPECT_FALSE(result.on_clipboard);
    EXPECT_THAT(journal, ElementsAreArray(c.journal));
    EXPECT_TRUE(logs.has_line(c.logged));
    EXPECT_EQ(clipboard.clipboard_text(), "abc");
    EXPECT_EQ(clipboard.primary.formats, formats({{"text/plain", "selected words"}}).formats);
  }
}

// The focus went to one of Voxlark's own windows between the first look and the chord: no
// chord, the selections filled for the paste are given back, and the text waits on the clipboard.
TEST_F(TextDeliveryTest, FocusOnAVoxlarkWindowAtTheSecondLookSendsNoChord) {
  injector.focused = {"xterm", "XTerm"};
  injector.ours_answers = {false, true};
  clipboard.hold_text("abc");
  clipboard.primary = formats({{"text/plain", "selected words"}});
  const InsertResult result = delivery.insert_text("hi", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::OwnWindow);
  EXPECT_TRUE(result.on_clipboard);
  EXPECT_THAT(journal, ::testing::Not(::testing::Contains(::testing::StartsWith("chord"))));
  EXPECT_EQ(clipboard.clipboard_text(), "hi");
  EXPECT_EQ(clipboard.primary.formats, formats({{"text/plain", "selected words"}}).formats);
  EXPECT_TRUE(logs.has_line("clipboard - WARNING - A Voxlark window has the keyboard focus: the text is left on the "
                            "clipboard instead of pasted"));
}

TEST_F(TextDeliveryTest, TerminalGetsCtrlShiftV) {
  injector.focused = {"xfce4-terminal", "Xfce4-terminal"};
  clipboard.hold_text("abc");
  EXPECT_TRUE(delivery.auto_insert_text("ls", "paste", false, true));
  EXPECT_THAT(journal, ElementsAreArray(concat({{"snapshot", "write transient ls", "keys-held 0 unknown", "wait 400"},
                                                KEY_UPS,
                                                {"wait 50", "watch-fetch", "chord ctrl shift v", "wait 150",
                                                 "wait-fetch 2000", "wait 50", "restore text/plain"}})));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Pasting into window class 'Xfce4-terminal' with ctrl+shift+v"));
}

TEST_F(TextDeliveryTest, SettingsExtendTheTerminalClasses) {
  injector.focused = {"myterm", "MyTerm"};
  delivery.set_extra_terminal_classes({"myterm"});
  EXPECT_TRUE(delivery.auto_insert_text("ls", "paste", true));
  EXPECT_THAT(journal, ::testing::Contains("chord ctrl shift v"));
}

// xterm pastes the primary selection: the clipboard is left alone with copy off, and the
// user's own selection comes back after the paste.
TEST_F(TextDeliveryTest, XtermGetsThePrimarySelectionAndShiftInsert) {
  injector.focused = {"xterm", "XTerm"};
  clipboard.hold_text("abc");
  clipboard.primary = formats({{"text/plain", "selected words"}});
  const InsertResult result = delivery.insert_text("echo 日本", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  EXPECT_FALSE(result.on_clipboard);
  EXPECT_THAT(journal, ElementsAreArray(concat({{"primary snapshot", "primary write transient echo 日本",
                                                 "keys-held 0 unknown", "wait 400"},
                                                KEY_UPS,
                                                {"wait 50", "primary watch-fetch", "chord shift insert", "wait 150",
                                                 "wait-fetch 2000", "wait 50", "primary restore text/plain"}})));
  EXPECT_EQ(clipboard.clipboard_text(), "abc");
  EXPECT_EQ(clipboard.primary.formats, formats({{"text/plain", "selected words"}}).formats);
}

TEST_F(TextDeliveryTest, XtermThatNeverReadsGetsTheTextOnTheClipboard) {
  injector.focused = {"xterm", "XTerm"};
  clipboard.hold_text("abc");
  clipboard.fetch = FetchResult::NotFetched;
  const InsertResult result = delivery.insert_text("lost?", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
  EXPECT_TRUE(result.on_clipboard);
  EXPECT_EQ(clipboard.clipboard_text(), "lost?");
  EXPECT_FALSE(clipboard.content_transient);
}

// Another program takes the clipboard while the paste waits for held keys: no chord pastes
// its content, the text is typed instead, and nothing is written over that content.
TEST_F(TextDeliveryTest, ClipboardTakenBeforeTheChordIsTypedAndKeepsTheOtherContent) {
  clipboard.hold_text("abc");
  clipboard.ours = false;
  const InsertResult result = delivery.insert_text("new", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::Typed);
  EXPECT_TRUE(result.clipboard_taken);
  EXPECT_FALSE(result.on_clipboard);
  EXPECT_THAT(journal, ElementsAreArray(concat({{"snapshot", "write transient new", "keys-held 0 unknown", "wait 400"},
                                                KEY_UPS,
                                                {"wait 50", "type new"}})));
  EXPECT_EQ(injector.typed, "new");
  EXPECT_TRUE(
      logs.has_line("clipboard - WARNING - Another program took the clipboard before the paste; the text is "
                    "typed instead and that program's content is kept"));
}

// Taken after the chord, before the focused window read the text: what it pasted is the
// other program's; no restore and no copy of the text goes over that.
TEST_F(TextDeliveryTest, ClipboardTakenBeforeTheReadIsNeitherRestoredNorOverwritten) {
  for (const bool copy_on : {false, true}) {
    SCOPED_TRACE(copy_on ? "copy on" : "copy off");
    journal.clear();
    clipboard.hold_text("abc");
    if (copy_on) clipboard.hold_text("new");
    clipboard.fetch = FetchResult::Taken;
    const InsertResult result = delivery.insert_text("new", "paste", copy_on, !copy_on);
    EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
    EXPECT_TRUE(result.clipboard_taken);
    EXPECT_FALSE(result.on_clipboard);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "wait-fetch 2000");
    EXPECT_TRUE(
        logs.has_line("clipboard - WARNING - Another program took the clipboard before the focused window "
                      "read the pasted text; its content is kept"));
  }
}

// Taken after the read: the paste counts, and the previous content is not put back over the
// newer one.
TEST_F(TextDeliveryTest, ClipboardTakenAfterTheReadIsNotRestoredOver) {
  clipboard.hold_text("abc");
  // still ours before the chord, taken by the time of the restore
  clipboard.ours_answers = {true};
  clipboard.ours = false;
  const InsertResult result = delivery.insert_text("new", "paste", false, true);
  EXPECT_EQ(result.outcome, InsertOutcome::Pasted);
  EXPECT_FALSE(result.clipboard_taken);
  for (const auto& entry : journal) EXPECT_EQ(entry.rfind("restore", 0), std::string::npos) << entry;
  EXPECT_TRUE(
      logs.has_line("clipboard - WARNING - Another program took the clipboard meanwhile; its content is kept instead "
                    "of the previous one"));
}

// A program too busy to read within the wait may read later: the text waits on the clipboard
// (still transient: served to the focused program only) and what becomes of the watch decides
// what the clipboard holds in the end.
TEST_F(TextDeliveryTest, LateReadIsWatchedForAndDecidesWhatTheClipboardHoldsInTheEnd) {
  struct Case {
    const char* name;
    FetchResult late;
    bool ours_at_end;
    std::string clipboard_after;
    bool transient_after;
    const char* log;
  };
  const Case cases[] = {
      {"read late", FetchResult::Fetched, true, "abc", false, "clipboard - INFO - Restored original clipboard content"},
      {"never read", FetchResult::NotFetched, true, "new", false,
       "clipboard - WARNING - The focused window did not read the pasted text; it is left on the clipboard"},
      {"taken meanwhile", FetchResult::Taken, false, "new", true,
       "clipboard - WARNING - Another program took the clipboard while the pasted text waited there; its content is "
       "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    clipboard.hold_text("abc");
    clipboard.ours = true;
    clipboard.fetch = FetchResult::NotFetched;
    clipboard.can_watch_on = true;
    delivery.set_late_fetch_limit(std::chrono::milliseconds(30000));
    const InsertResult result = delivery.insert_text("new", "paste", false, true);
    EXPECT_EQ(result.outcome, InsertOutcome::NotSeen);
    EXPECT_TRUE(result.on_clipboard);
    EXPECT_EQ(journal.back(), "watch-on 30000");
    EXPECT_EQ(clipboard.clipboard_text(), "new");
    EXPECT_TRUE(clipboard.content_transient) << "clipboard managers are still refused";
    EXPECT_TRUE(delivery.waiting_for_late_read());
    EXPECT_TRUE(
        logs.has_line("clipboard - WARNING - The focused window has not read the pasted text yet; it stays on "
                      "the clipboard until the window reads it"));

    clipboard.ours = c.ours_at_end;
    ASSERT_TRUE(clipboard.late_done);
    auto done = std::move(clipboard.late_done);
    clipboard.late_done = nullptr;
    done(c.late);
    EXPECT_FALSE(delivery.waiting_for_late_read());
    EXPECT_EQ(clipboard.clipboard_text(), c.clipboard_after);
    EXPECT_EQ(clipboard.content_transient, c.transient_after);
    EXPECT_TRUE(logs.has_line(c.log));
  }
}

// A new dictation while an earlier text still waits for its late read: the watch ends, and
// the clipboard content from before the earlier text is what the new paste puts back (it is
// not lost under the earlier text); a copy with copy on ends the watch as well.
TEST_F(TextDeliveryTest, NewDeliveryEndsTheLateWatchAndPutsBackTheOlderClipboard) {
  clipboard.hold_text("abc");
  clipboard.fetch = FetchResult::NotFetched;
  clipboard.can_watch_on = true;
  ASSERT_EQ(delivery.insert_text("first", "paste", false, true).outcome, InsertOutcome::NotSeen);
  ASSERT_TRUE(delivery.waiting_for_late_read());

  journal.clear();
  clipboard.fetch = FetchResult::Fetched;
  EXPECT_EQ(delivery.insert_text("second", "paste", false, true).outcome, InsertOutcome::Pasted);
  EXPECT_FALSE(delivery.waiting_for_late_read());
  EXPECT_EQ(journal.front(), "stop-watching");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "snapshot"), 0) << "the earlier previous content is used";
  EXPECT_EQ(clipboard.clipboard_text(), "abc");

  clipboard.fetch = FetchResult::NotFetched;
  ASSERT_EQ(delivery.insert_text("third", "paste", false, true).outcome, InsertOutcome::NotSeen);
  journal.clear();
  EXPECT_TRUE(delivery.copy_to_clipboard("kept"));
  EXPECT_FALSE(delivery.waiting_for_late_read());
  EXPECT_THAT(journal, ElementsAre("stop-watching", "write kept"));
}

// behavior.add_trailing_space: one ASCII space after the text, unless there is nothing to
// space or the text already ends in white space.
TEST(TrailingSpace, AppendsOneBlankOnlyWhereTheTextDoesNotEndInWhiteSpace) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"number 2.", "number 2. "},
      {"Hello from Voxlark. ", "Hello from Voxlark. "},
      {"two blanks  ", "two blanks  "},
      {"a line\n", "a line\n"},
      {"a tab\t", "a tab\t"},
      {"Windows line\r\n", "Windows line\r\n"},
      {"こんにちは。", "こんにちは。 "},
      {"日本語のテキスト", "日本語のテキスト "},
      {"全角スペース\u3000", "全角スペース\u3000"},  // the ideographic space is white space too
      {"no-break\u00a0", "no-break\u00a0"},
      {"emoji 🎉", "emoji 🎉 "},  // a four-byte character last
      {" ", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(with_trailing_space(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace voxlark
