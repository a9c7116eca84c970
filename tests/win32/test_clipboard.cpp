// The Windows clipboard without Qt: text across processes, every format kept and put back, the
// exclusion formats only on the transient text, and a clipboard held open by another program.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "platform/text_clipboard.h"
#include "platform/win32/clipboard_win32.h"
#include "base/win32/win32_text.h"
#include "win32_test_support.h"
#include "support/hex.h"

namespace voxlark::platform::win32 {
namespace {

using test::HelperProcess;

constexpr std::size_t BOUND = 16u << 20;

using test::hex;

bool offers(const std::vector<UINT>& formats, UINT id) {
  return std::find(formats.begin(), formats.end(), id) != formats.end();
}

const ClipboardFormat* find_format(const ClipboardSnapshot& copy, UINT id) {
  for (const auto& f : copy.formats) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Runs the helper with `arguments` and returns its first line of output.
std::string helper(const std::vector<std::wstring>& arguments) {
  HelperProcess p(arguments);
  auto line = p.read_line();
  p.wait();
  return line.value_or("(no output)");
}

class ClipboardTest : public ::testing::Test {
 protected:
  Clipboard clipboard_;
};

TEST_F(ClipboardTest, TextCrossesProcessesIntactBothWays) {
  const std::string texts[] = {"plain text", "音声入力のテストです。", "emoji 🎙️ and 🎉",
                               "line one\r\nline two\ttab"};
  for (const std::string& text : texts) {
    clipboard_.set_text(text, false);
    EXPECT_EQ(helper({L"clipboard-get"}), "text " + hex(text)) << text;

    EXPECT_EQ(helper({L"clipboard-set", widen(text)}), "set");
    EXPECT_EQ(clipboard_.text(), text);
  }
}

TEST_F(ClipboardTest, TheTextClipboardOfThePlatformUsesIt) {
  auto clipboard = create_text_clipboard();
  clipboard->set_text("through the interface 日本語", true);
  EXPECT_EQ(helper({L"clipboard-get"}), "text " + hex("through the interface 日本語"));
  EXPECT_EQ(clipboard->wait_for_fetch(std::chrono::milliseconds(0)), FetchResult::Unobservable)
      << "the clipboard holds the data itself";
}

TEST_F(ClipboardTest, NoTextIsNoText) {
  clipboard_.restore({});
  EXPECT_EQ(clipboard_.text(), std::nullopt);
  EXPECT_EQ(helper({L"clipboard-get"}), "no text");
}

TEST_F(ClipboardTest, AnImageIsKeptAndPutBackAfterATransientText) {
  ASSERT_EQ(helper({L"clipboard-image"}), "set");
  const UINT custom = format_id(L"Voxlark Test Format");
  const ClipboardSnapshot before = clipboard_.snapshot(BOUND);
  ASSERT_FALSE(before.text_only);
  const ClipboardFormat* dib = find_format(before, CF_DIB);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(find_format(before, custom), nullptr);

  const UINT exclude = format_id(EXCLUDE_FROM_MONITORS_FORMAT);
  const UINT history = format_id(CAN_INCLUDE_IN_HISTORY_FORMAT);
  clipboard_.set_text("dictated", true);
  auto during = clipboard_.formats();
  EXPECT_TRUE(offers(during, CF_UNICODETEXT));
  EXPECT_TRUE(offers(during, exclude));
  EXPECT_TRUE(offers(during, history));
  EXPECT_FALSE(offers(during, CF_DIB));
  const ClipboardSnapshot transient = clipboard_.snapshot(BOUND);
  ASSERT_NE(find_format(transient, history), nullptr);
  EXPECT_EQ(find_format(transient, history)->bytes, (std::vector<unsigned char>(4, 0)))
      << "CanIncludeInClipboardHistory holds the DWORD 0";

  clipboard_.restore(before);
  auto after = clipboard_.formats();
  EXPECT_TRUE(offers(after, CF_DIB));
  EXPECT_TRUE(offers(after, custom));
  EXPECT_FALSE(offers(after, CF_UNICODETEXT));
  EXPECT_FALSE(offers(after, exclude));
  EXPECT_FALSE(offers(after, history));
  const ClipboardSnapshot restored = clipboard_.snapshot(BOUND);
  ASSERT_NE(find_format(restored, CF_DIB), nullptr);
  // GlobalSize may round a block up: the bitmap's own bytes must be there unchanged.
  const auto& bytes = find_format(restored, CF_DIB)->bytes;
  ASSERT_GE(bytes.size(), dib->bytes.size());
  EXPECT_TRUE(std::equal(dib->bytes.begin(), dib->bytes.end(), bytes.begin()));
  EXPECT_EQ(helper({L"clipboard-get"}), "no text");
}

TEST_F(ClipboardTest, AnEmptyClipboardIsEmptyAgainAfterTheRestore) {
  clipboard_.restore({});
  const ClipboardSnapshot before = clipboard_.snapshot(BOUND);
  EXPECT_TRUE(before.empty());
  clipboard_.set_text("dictated", true);
  clipboard_.restore(before);
  EXPECT_TRUE(clipboard_.formats().empty());
  EXPECT_EQ(clipboard_.text(), std::nullopt);
}

TEST_F(ClipboardTest, AboveTheBoundOnlyTheTextIsKept) {
  clipboard_.set_text("kept", false);
  ClipboardSnapshot copy = clipboard_.snapshot(2);
  EXPECT_TRUE(copy.text_only);
  ASSERT_EQ(copy.formats.size(), 1u);
  EXPECT_EQ(copy.formats[0].id, static_cast<UINT>(CF_UNICODETEXT));
  clipboard_.set_text("dictated", true);
  clipboard_.restore(copy);
  EXPECT_EQ(clipboard_.text(), "kept");
}

TEST_F(ClipboardTest, AClipboardHeldOpenElsewhereIsRetriedThenReportedNotWaitedOn) {
  HelperProcess holder({L"clipboard-hold"});
  ASSERT_EQ(holder.read_line(), "holding");
  Clipboard impatient(std::chrono::milliseconds(200));
  EXPECT_THROW(impatient.set_text("lost?", false), ClipboardError);
  EXPECT_THROW(impatient.text(), ClipboardError);

  // A patient caller gets through as soon as the other program closes it.
  auto later = std::async(std::launch::async, [] {
    Clipboard patient(std::chrono::seconds(20));
    patient.set_text("after the wait", false);
    return patient.text();
  });
  holder.close_input();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(later.get(), "after the wait");
}

}  // namespace
}  // namespace voxlark::platform::win32
