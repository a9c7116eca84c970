// Shared set-up of the settings dialog tests: a fresh data folder holding the process-wide
// configuration store, an in-memory credential store, no provider key variables, English
// texts, and modal prompts that never block (answers are queued by each test).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/fake/memory_credential_store.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"

class QWidget;

namespace voxlark::test {

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest();
  ~SettingsTest() override;

  // Writes `json` as config.json (when given) and makes a store on the folder the
  // process-wide one, as the application does before it opens the dialog.
  std::shared_ptr<ConfigManager> open(const std::optional<std::string>& json = std::nullopt);

  std::filesystem::path file() const { return dir_ / "config.json"; }
  // The file as it is now, parsed.
  Json on_file() const;

  TempDir dir_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
  std::shared_ptr<ConfigManager> config_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Runs `act` on the first visible top-level widget of type T as soon as the event loop of a
// modal exec() is running (so that a test can fill in and close a dialog that the code under
// test opens). Gives up, failing the test, after `max_passes` event-loop passes without one.
void when_dialog_opens(const std::function<void(QWidget*)>& act, const char* class_name, int max_passes = 1000);

template <typename T>
void when_opens(std::function<void(T&)> act) {
  when_dialog_opens([act](QWidget* w) { act(*static_cast<T*>(w)); }, T::staticMetaObject.className());
}

// Keeps a picture for people to look at, in <build>/test-screenshots/<name>.png.
void keep_screenshot(QWidget& widget, const std::string& name);

}  // namespace voxlark::test
