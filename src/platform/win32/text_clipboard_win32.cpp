// The clipboard on Windows. The clipboard holds the data itself once it is set, so the waits
// of a paste sequence are plain sleeps and there is no fetch to wait for.
#include "platform/text_clipboard.h"

#include <thread>

#include "platform/win32/clipboard_win32.h"

namespace voxlark::platform {
namespace {

class Win32TextClipboard final : public TextClipboard {
 public:
  std::optional<std::string> text() override { return clipboard_.text(); }

  void set_text(const std::string& utf8, bool transient) override { clipboard_.set_text(utf8, transient); }

  void wait(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  void watch_fetch() override {}

  bool wait_for_fetch(std::chrono::milliseconds) override { return true; }

 private:
  win32::Clipboard clipboard_;
};

}  // namespace

std::unique_ptr<TextClipboard> create_text_clipboard() { return std::make_unique<Win32TextClipboard>(); }

}  // namespace voxlark::platform
