// Shared set-up of the settings panel tests: a configuration store over a fresh folder with an
// in-memory credential store, the data folder (APPDATA) in that folder, no provider key
// variables, English texts, and modal questions answered through the seam.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/paths.h"
#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "ui/common/modal_prompts.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"

namespace voxlark::test {

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() {
    for (const char* var :
         {"OPENAI_API_KEY", "AZURE_OPENAI_API_KEY", "GROQ_API_KEY", "OPENROUTER_API_KEY", "SAKURA_AI_TOKEN"}) {
      env_.push_back(std::make_unique<ScopedEnv>(var, std::nullopt));
    }
    env_.push_back(std::make_unique<ScopedEnv>("APPDATA", path_to_utf8(dir_ / "roaming")));
    init_i18n("en");
    ui::ModalPrompts::set_automatic(true);
    ui::ModalPrompts::clear();
    get_logger("voxlark.settings")->set_level(spdlog::level::debug);
    config_ = std::make_shared<ConfigManager>(dir_ / "config", store_);
  }
  ~PanelTest() override {
    get_logger("voxlark.settings")->set_level(spdlog::level::info);
    ui::ModalPrompts::clear();
  }

  // A fresh store over the same folder and credentials (what the next start would read).
  std::shared_ptr<ConfigManager> reopen() const { return std::make_shared<ConfigManager>(dir_ / "config", store_); }

  // The questions asked since the last clear.
  static std::vector<ui::ModalPrompts::Shown> questions() {
    std::vector<ui::ModalPrompts::Shown> out;
    for (const auto& s : ui::ModalPrompts::shown()) {
      if (s.kind == ui::ModalPrompts::Kind::Question) out.push_back(s);
    }
    return out;
  }

  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<ConfigManager> config_;
  LogCapture log_{LogCapture::AppLevel::debug};
};

// Runs `action` on the next modal dialog of type T once its modal run has begun.
template <typename T>
void when_modal(std::function<void(T*)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    action(dialog);
  });
  timer->start();
}

// Spins the event loop until `done` holds (false after a generous limit that only guards
// against a hang).
inline bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

}  // namespace voxlark::test
