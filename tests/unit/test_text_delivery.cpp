// The delivery sequence over in-memory doubles of the clipboard and the key injector: the
// order of steps, the waits, the fallbacks and what ends up on the clipboard.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clipboard.h"
#include "platform/fake/fake_delivery.h"
#include "support/log_capture.h"

namespace voxlark {
namespace {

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
  EXPECT_EQ(clipboard.content, "héllo 日本");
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
  std::optional<std::string> before;  // clipboard before the call
  std::vector<std::string> expected;
  std::optional<std::string> after;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class PasteSequence : public TextDeliveryTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteSequence, FollowsTheStepsInOrder) {
  const PasteCase& c = GetParam();
  clipboard.content = c.before;
  if (c.already_copied) clipboard.content = "dictated";
  EXPECT_TRUE(delivery.auto_insert_text("dictated", "paste", c.already_copied, c.restore));
  EXPECT_THAT(journal, ElementsAreArray(c.expected));
  EXPECT_EQ(clipboard.content, c.after);
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 8 characters using paste"));
  EXPECT_EQ(logs.has_line("clipboard - INFO - Restored original clipboard content"),
            c.restore && !c.already_copied && c.before.has_value());
}

const std::vector<std::string> PASTE_TAIL = concat({{"wait 400"}, KEY_UPS, {"wait 50", "chord ctrl v", "wait 150"}});

INSTANTIATE_TEST_SUITE_P(
    Combinations, PasteSequence,
    ::testing::Values(
        PasteCase{"CopiedByCaller", true, false, "old", PASTE_TAIL, "dictated"},
        PasteCase{"CopyFailedBeforehand", false, false, "old", concat({{"write dictated"}, PASTE_TAIL}), "dictated"},
        PasteCase{"CopyOffRestoresPrevious", false, true, "abc",
                  concat({{"read", "write transient dictated", "wait 400"}, KEY_UPS,
                          {"wait 50", "watch-fetch", "chord ctrl v", "wait 150", "wait-fetch 2000", "wait 50",
                           "write abc"}}),
                  "abc"},
        PasteCase{"RestoreWithCallersCopyReadsNothing", true, true, "old", PASTE_TAIL, "dictated"},
        PasteCase{"NothingToRestoreWhenClipboardHadNoText", false, true, std::nullopt,
                  concat({{"read", "write dictated"}, PASTE_TAIL}), "dictated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextDeliveryTest, UnreadableClipboardStillPastesAndRestoresNothing) {
  clipboard.content = "old";
  clipboard.fail_read = true;
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_THAT(journal, ElementsAreArray(concat({{"read", "write new"}, PASTE_TAIL})));
  EXPECT_EQ(clipboard.content, "new");
}

TEST_F(TextDeliveryTest, FailedCopySendsNoKey) {
  clipboard.fail_writes = 1;
  EXPECT_FALSE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_THAT(journal, ElementsAre("read", "write new"));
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
  clipboard.content = "abc";
  clipboard.fail_writes_after_fetch = 1;
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_EQ(clipboard.content, "new");
  EXPECT_TRUE(logs.has_line("clipboard - WARNING - Failed to restore clipboard: clipboard is locked"));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted 3 characters using paste"));
}

TEST_F(TextDeliveryTest, RestoreWaitsForTheFetchTimeOutWhenNobodyFetched) {
  clipboard.content = "abc";
  clipboard.fetched = false;
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_EQ(clipboard.content, "abc");
}

TEST_F(TextDeliveryTest, FailedChordFallsBackToTypingWithoutRestore) {
  clipboard.content = "abc";
  injector.fail_chords = 1;
  EXPECT_TRUE(delivery.auto_insert_text("new", "paste", false, true));
  EXPECT_THAT(journal, ElementsAreArray(concat({{"read", "write transient new", "wait 400"}, KEY_UPS,
                                                {"wait 50", "watch-fetch", "chord ctrl v", "wait 200", "type new"}})));
  EXPECT_EQ(injector.typed, "new");
  EXPECT_EQ(clipboard.content, "new");
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Failed to auto-insert text: chord refused"));
  EXPECT_TRUE(logs.has_line("clipboard - INFO - Auto-inserted using fallback type method"));
}

TEST_F(TextDeliveryTest, FailedChordAndFailedTypingReturnFalse) {
  injector.fail_chords = 1;
  injector.fail_typing = 1;
  EXPECT_FALSE(delivery.auto_insert_text("new", "paste", true));
  EXPECT_TRUE(logs.has_line("clipboard - ERROR - Fallback auto-insert also failed: typing refused"));
}

TEST_F(TextDeliveryTest, OtherMethodTypes) {
  EXPECT_TRUE(delivery.auto_insert_text("typed text", "type"));
  EXPECT_THAT(journal, ElementsAre("wait 300", "type typed text"));
  EXPECT_FALSE(clipboard.content.has_value());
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

}  // namespace
}  // namespace voxlark
