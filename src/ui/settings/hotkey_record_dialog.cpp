#include "ui/settings/hotkey_record_dialog.h"
#include "base/logging.h"

#include <algorithm>
#include <array>
#include <exception>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QVBoxLayout>

#include "hotkey/hotkey_parser.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

// Modifiers in the order they are written into a hotkey.
constexpr std::array<const char*, 4> MODIFIER_ORDER{"ctrl", "alt", "shift", "win"};

}  // namespace

QString fold_modifier(const QString& key_name) {
  static const std::array<std::pair<const char*, const char*>, 12> table{{
      {"ctrl", "ctrl"},
      {"left ctrl", "ctrl"},
      {"right ctrl", "ctrl"},
      {"alt", "alt"},
      {"left alt", "alt"},
      {"right alt", "alt"},
      {"shift", "shift"},
      {"left shift", "shift"},
      {"right shift", "shift"},
      {"windows", "win"},
      {"left windows", "win"},
      {"right windows", "win"},
  }};
  for (const auto& [name, folded] : table) {
    if (key_name == QLatin1String(name)) return QString::fromLatin1(folded);
  }
  return QString();
}

std::string hotkey_refusal(const QStringList& modifiers, const QStringList& main_keys) {
  if (main_keys.isEmpty()) return "settings.hotkey.needs_main_key";
  for (const QString& key : main_keys) {
    if (VK_CODES.find(key.toStdString()) == VK_CODES.end()) return "settings.hotkey.key_not_allowed";
  }
  if (modifiers.isEmpty()) {
    // A lone key that types or edits would be taken from every program; F1 to F12 do neither.
    static const QRegularExpression function_key(QStringLiteral("^f([1-9]|1[0-2])$"));
    if (main_keys.size() != 1 || !function_key.match(main_keys.front()).hasMatch()) {
      return "settings.hotkey.needs_modifier";
    }
  }
  try {
    parse_hotkey((modifiers + main_keys).join(QLatin1Char('+')).toStdString());
  } catch (const HotkeyParseError&) {
    return "settings.hotkey.key_not_allowed";
  }
  return {};
}

HotkeyRecordDialog::HotkeyRecordDialog(QWidget* parent, std::function<void()> suspend_callback,
                                       std::function<void()> resume_callback,
                                       std::shared_ptr<platform::KeyboardHook> keyboard_hook)
    : QDialog(parent),
      suspend_callback_(std::move(suspend_callback)),
      resume_callback_(std::move(resume_callback)),
      keyboard_hook_(keyboard_hook ? std::move(keyboard_hook) : platform::system_keyboard_hook()),
      log_(get_logger("voxlark.settings")) {
  setWindowTitle(QStringLiteral("Record Hotkey"));
  // Room for a two-line reason under the combination.
  setFixedSize(300, 190);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  instruction_label = new QLabel(t("settings.hotkey.press_new"), this);
  instruction_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(instruction_label);

  hotkey_label = new QLabel(this);
  // A long combination (CTRL+SHIFT+PAGE DOWN) goes onto a second line rather than off the edge.
  hotkey_label->setWordWrap(true);
  hotkey_label->setAlignment(Qt::AlignCenter);
  QFont font = hotkey_label->font();
  font.setPointSize(16);
  font.setBold(true);
  hotkey_label->setFont(font);
  layout->addWidget(hotkey_label);

  reason_label = new QLabel(this);
  reason_label->setAlignment(Qt::AlignCenter);
  reason_label->setWordWrap(true);
  reason_label->setStyleSheet(QStringLiteral("color: #d9534f;"));
  layout->addWidget(reason_label);

  auto* buttons = new QHBoxLayout();
  cancel_button = new QPushButton(t("button.cancel"), this);
  ok_button = new QPushButton(t("button.ok"), this);
  ok_button->setEnabled(false);
  // Keys pressed during the capture must never press a button: no focus, no default button.
  for (QPushButton* button : {cancel_button, ok_button}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setDefault(false);
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  connect(cancel_button, &QPushButton::clicked, this, &HotkeyRecordDialog::reject);
  connect(ok_button, &QPushButton::clicked, this, &HotkeyRecordDialog::accept);
}

HotkeyRecordDialog::~HotkeyRecordDialog() {
  // A dialog destroyed without being closed still gives the hotkey back.
  _cleanup();
}

void HotkeyRecordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) _start_recording();
}

void HotkeyRecordDialog::_start_recording() {
  if (started_) return;  // one capture per dialog: it is never reused
  started_ = true;
  cleaned_up_ = false;

  if (suspend_callback_) {
    try {
      suspend_callback_();
      log_->debug("Main hotkey suspended for recording");
    } catch (const std::exception& e) {
      log_->error("Failed to suspend main hotkey: {}", e.what());
    }
  }

  // The hook calls back on its own thread; everything else happens on the GUI thread. The
  // queued call is dropped by Qt if the dialog is gone, and ignored after clean-up.
  hook_handle_ = keyboard_hook_->add_listener([this](const std::string& name, bool down) {
    QMetaObject::invokeMethod(
        this, [this, key = QString::fromStdString(name), down] { _on_key_event(key, down); }, Qt::QueuedConnection);
  });
  if (hook_handle_ == 0) {
    log_->error("Failed to install keyboard hook: {}", keyboard_hook_->last_error());
    return;
  }
  log_->debug("Hotkey recording started");
}

void HotkeyRecordDialog::_on_key_event(const QString& name, bool down) {
  if (cleaned_up_ || hook_handle_ == 0) return;
  try {
    const QString key = name.toLower();
    auto it = std::find(held_keys_.begin(), held_keys_.end(), key);
    if (down) {
      if (it == held_keys_.end()) held_keys_.push_back(key);
      _update_display();
    } else if (it != held_keys_.end()) {
      held_keys_.erase(it);
    }
  } catch (const std::exception& e) {
    log_->error("Error in key event handler: {}", e.what());
  }
}

void HotkeyRecordDialog::_update_display() {
  if (held_keys_.empty()) return;
  QStringList modifiers;
  QStringList main_keys;
  for (const QString& key : held_keys_) {
    if (fold_modifier(key).isEmpty()) main_keys << key;
  }
  for (const char* modifier : MODIFIER_ORDER) {
    const QString word = QString::fromLatin1(modifier);
    if (std::any_of(held_keys_.begin(), held_keys_.end(),
                    [&](const QString& key) { return fold_modifier(key) == word; })) {
      modifiers << word;
    }
  }
  const QString combination = (modifiers + main_keys).join(QLatin1Char('+'));
  hotkey_label->setText(combination.toUpper());
  // Anything the hotkey could not register keeps the last valid combination and says why.
  const std::string refusal = hotkey_refusal(modifiers, main_keys);
  if (!refusal.empty()) {
    reason_label->setText(t(refusal));
    return;
  }
  reason_label->clear();
  hotkey = combination;
  ok_button->setEnabled(true);
  log_->debug("Valid hotkey: {}", hotkey.toStdString());
}

void HotkeyRecordDialog::_cleanup() {
  if (cleaned_up_) return;
  cleaned_up_ = true;
  if (hook_handle_ != 0) {
    try {
      // Once this returns the listener is not running and never runs again.
      keyboard_hook_->remove_listener(hook_handle_);
      log_->debug("Hotkey recording hook removed");
    } catch (const std::exception& e) {
      log_->debug("Error removing keyboard hook: {}", e.what());
    }
    hook_handle_ = 0;
  }
  held_keys_.clear();
  // Resume pairs with the suspend of the capture; a dialog never shown suspended nothing.
  if (started_ && resume_callback_) {
    auto resume = std::move(resume_callback_);
    resume_callback_ = nullptr;
    try {
      resume();
      log_->debug("Main hotkey resumed after recording");
    } catch (const std::exception& e) {
      log_->error("Failed to resume main hotkey: {}", e.what());
    }
  }
}

void HotkeyRecordDialog::accept() {
  _cleanup();
  QDialog::accept();
}

void HotkeyRecordDialog::reject() {
  _cleanup();
  hotkey.clear();
  QDialog::reject();
}

void HotkeyRecordDialog::done(int result) {
  _cleanup();
  QDialog::done(result);
}

void HotkeyRecordDialog::closeEvent(QCloseEvent* event) {
  _cleanup();
  QDialog::closeEvent(event);
}

}  // namespace voxlark
