#include "core/clipboard.h"

#include <exception>
#include <memory>
#include <optional>

#include <QString>

#include "utils/helpers.h"

namespace voxlark {
namespace {

using platform::InjectedKey;

std::shared_ptr<spdlog::logger> logger() { return get_logger("clipboard"); }

// Characters as the user counts them (code points, not UTF-8 bytes).
std::size_t char_count(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String().size();
}

}  // namespace

TextDelivery::TextDelivery(platform::TextClipboard& clipboard, platform::KeyInjector& injector)
    : clipboard_(clipboard), injector_(injector) {}

bool TextDelivery::copy_to_clipboard(const std::string& text) { return _copy(text, false); }

bool TextDelivery::_copy(const std::string& text, bool transient) {
  try {
    clipboard_.set_text(text, transient);
    logger()->info("Copied {} characters to clipboard", char_count(text));
    return true;
  } catch (const std::exception& e) {
    logger()->error("Failed to copy to clipboard: {}", e.what());
    return false;
  }
}

bool TextDelivery::auto_insert_text(const std::string& text, const std::string& method, bool already_copied,
                                    bool restore_clipboard) {
  try {
    if (method == "paste") {
      std::optional<std::string> previous;
      if (restore_clipboard && !already_copied) {
        try {
          previous = clipboard_.text();
        } catch (const std::exception& e) {
          logger()->debug("Could not read the clipboard before the paste: {}", e.what());
        }
      }
      if (!already_copied) {
        // Text that is put back out soon is kept out of clipboard managers' history.
        if (!_copy(text, previous.has_value())) return false;
      }
      clipboard_.wait(PASTE_DELAY);
      for (InjectedKey key : {InjectedKey::Ctrl, InjectedKey::Shift, InjectedKey::Alt}) {
        try {
          injector_.key_up(key);
        } catch (const std::exception&) {
          // A modifier that cannot be released is no reason not to paste.
        }
      }
      clipboard_.wait(KEY_UP_SETTLE);
      if (previous) clipboard_.watch_fetch();
      injector_.press_chord({InjectedKey::Ctrl, InjectedKey::V});
      clipboard_.wait(AFTER_CHORD);
      if (previous) {
        // The focused program asks for the text some time after the chord; putting the old
        // text back before that would paste the old text.
        clipboard_.wait_for_fetch(FETCH_TIMEOUT);
        clipboard_.wait(BEFORE_RESTORE);
        try {
          clipboard_.set_text(*previous, false);
          logger()->info("Restored original clipboard content");
        } catch (const std::exception& e) {
          logger()->warn("Failed to restore clipboard: {}", e.what());
        }
      }
      logger()->info("Auto-inserted {} characters using paste", char_count(text));
      return true;
    }
    clipboard_.wait(TYPE_DELAY);
    injector_.type_text(text);
    logger()->info("Auto-inserted {} characters using type", char_count(text));
    return true;
  } catch (const std::exception& e) {
    logger()->error("Failed to auto-insert text: {}", e.what());
    return _fallback(text, method);
  }
}

bool TextDelivery::_fallback(const std::string& text, const std::string& method) {
  try {
    if (method == "paste") {
      clipboard_.wait(FALLBACK_DELAY);
      injector_.type_text(text);
      logger()->info("Auto-inserted using fallback type method");
      return true;
    }
    if (!copy_to_clipboard(text)) return false;
    clipboard_.wait(FALLBACK_DELAY);
    injector_.press_chord({InjectedKey::Ctrl, InjectedKey::V});
    logger()->info("Auto-inserted using fallback paste method");
    return true;
  } catch (const std::exception& e2) {
    logger()->error("Fallback auto-insert also failed: {}", e2.what());
    return false;
  }
}

namespace {

TextDelivery& system_delivery() {
  static std::unique_ptr<platform::TextClipboard> clipboard = platform::create_text_clipboard();
  static std::unique_ptr<platform::KeyInjector> injector = platform::create_key_injector();
  static TextDelivery delivery(*clipboard, *injector);
  return delivery;
}

}  // namespace

bool copy_to_clipboard(const std::string& text) { return system_delivery().copy_to_clipboard(text); }

bool auto_insert_text(const std::string& text, const std::string& method, bool already_copied,
                      bool restore_clipboard) {
  return system_delivery().auto_insert_text(text, method, already_copied, restore_clipboard);
}

}  // namespace voxlark
