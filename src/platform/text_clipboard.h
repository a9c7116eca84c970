// The system clipboard as text delivery uses it: the text, a copy of everything it held so
// it can be put back, the waits of a paste sequence, and whether the program being pasted
// into has read the text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace voxlark::platform {

class ClipboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which selection a call is about. Primary is X11's selection of highlighted text, which
// xterm-like terminals paste with Shift+Insert; platforms without it throw ClipboardError.
enum class Selection { Clipboard, Primary };

// Everything a selection offered at one moment, to be put back later.
struct ClipboardSnapshot {
  // Each format (MIME type) with its bytes, in the order the owner offered them.
  std::vector<std::pair<std::string, std::string>> formats;
  // False when the content was larger than the bound: only its text formats were kept.
  bool complete = true;
  // Nothing was offered (an empty clipboard); restoring it empties the clipboard.
  bool empty() const { return formats.empty(); }
};

// The most a snapshot keeps of all formats together.
inline constexpr std::size_t SNAPSHOT_LIMIT_BYTES = 16u * 1024u * 1024u;

// What became of a watched paste.
enum class FetchResult {
  Fetched,       // the program that has the keyboard focus read the text
  NotFetched,    // it did not within the wait (reads by other programs do not count)
  Unobservable,  // the clipboard holds the data itself on this platform; no read can be seen
  Taken,         // another program took the selection before the read: what is pasted now is its
};

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;

  // The clipboard's current text; nullopt when it holds no text. Throws ClipboardError
  // when the clipboard cannot be read.
  virtual std::optional<std::string> text() = 0;

  // Copies every format `selection` offers now, at most `limit` bytes in all (above it only
  // the text formats are kept and `complete` is false). Throws ClipboardError.
  virtual ClipboardSnapshot snapshot(Selection selection, std::size_t limit) = 0;

  // Puts a snapshot back as the content of `selection`; an empty snapshot empties it (on
  // X11 this process gives the selection up). Throws ClipboardError.
  virtual void restore(Selection selection, const ClipboardSnapshot& snapshot) = 0;

  // Replaces the content of `selection` with `utf8`. `transient` marks the text as one that
  // clipboard managers should leave out of their history; where this process serves the
  // selection itself (X11) a transient text is handed only to the program that has the
  // keyboard focus when it asks, and refused to every other (clipboard managers), until the
  // selection gets other content. Throws ClipboardError.
  virtual void set_text(const std::string& utf8, bool transient, Selection selection) = 0;
  void set_text(const std::string& utf8, bool transient) { set_text(utf8, transient, Selection::Clipboard); }

  // Waits `duration`. Where this process serves the clipboard itself (X11) the wait keeps
  // answering clipboard requests, without handling user input.
  virtual void wait(std::chrono::milliseconds duration) = 0;

  // Starts watching `selection` for a read of its current content by the program that owns
  // the window with the keyboard focus now. Reads made before this call, and reads by any
  // other program (clipboard managers), do not count.
  virtual void watch_fetch(Selection selection) = 0;
  void watch_fetch() { watch_fetch(Selection::Clipboard); }

  // Waits, at most `timeout`, until the watched read has happened; Taken as soon as another
  // program has taken the selection instead.
  virtual FetchResult wait_for_fetch(std::chrono::milliseconds timeout) = 0;

  // Whether what this process last put into `selection` is still its content: false once
  // another program has taken the selection. True when the platform cannot tell, or when this
  // process has put nothing there.
  virtual bool still_ours(Selection selection) {
    (void)selection;
    return true;
  }

  // After wait_for_fetch gave up: watches on, from the event loop, for the same program's read
  // of the same content, as long as its window exists and keeps the keyboard focus, at most
  // `limit`. `done` is called once, on this thread, with Fetched when the read came, Taken when
  // another program took the selection, NotFetched when the window went, lost the focus or the
  // limit passed. False (and `done` is never called) where that cannot be watched.
  virtual bool watch_on(std::chrono::milliseconds limit, std::function<void(FetchResult)> done) {
    (void)limit;
    (void)done;
    return false;
  }
  // Ends a watch_on without calling its `done`.
  virtual void stop_watching() {}
};

// The clipboard of this platform. Needs a QGuiApplication.
std::unique_ptr<TextClipboard> create_text_clipboard();

}  // namespace voxlark::platform
