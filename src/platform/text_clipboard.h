// The system clipboard's text as text delivery uses it, with the waits of a paste sequence.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace voxlark::platform {

class ClipboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;

  // The clipboard's current text; nullopt when it holds no text. Throws ClipboardError
  // when the clipboard cannot be read.
  virtual std::optional<std::string> text() = 0;

  // Replaces the clipboard's content with `utf8`. `transient` marks the text as one that
  // clipboard managers should leave out of their history. Throws ClipboardError.
  virtual void set_text(const std::string& utf8, bool transient) = 0;

  // Waits `duration`. Where this process serves the clipboard itself (X11) the wait keeps
  // answering clipboard requests, without handling user input.
  virtual void wait(std::chrono::milliseconds duration) = 0;

  // Starts watching for a fetch of the current text: wait_for_fetch counts only requests
  // made after this call (so a clipboard manager that copies every new text at once is not
  // taken for the program the text is pasted into).
  virtual void watch_fetch() = 0;

  // Waits until another program has fetched the text given to set_text since watch_fetch
  // (or since set_text, without a watch_fetch), at most `timeout`. True when it was fetched
  // (or when the platform's clipboard holds the data itself, so there is nothing to wait for).
  virtual bool wait_for_fetch(std::chrono::milliseconds timeout) = 0;
};

// The clipboard of this platform. Needs a QGuiApplication.
std::unique_ptr<TextClipboard> create_text_clipboard();

}  // namespace voxlark::platform
