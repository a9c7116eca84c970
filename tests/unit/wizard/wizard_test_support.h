// Shared set-up of the wizard-area widget tests: a private data folder with its own
// configuration store, dictionary and in-memory credential store, and screenshots.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/fake/memory_credential_store.h"
#include "support/test_paths.h"

namespace voxlark::test {

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // config.json and dictionary.json live here.
  std::filesystem::path data_dir() const { return dir_ / "roaming" / "Voxlark"; }
  std::filesystem::path config_file() const { return data_dir() / "config.json"; }

  TempDir dir_;
  std::optional<ScopedEnv> appdata_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
};

// Paints `widget` (shown offscreen) into build/test-screenshots/<name>.png.
void save_screenshot(QWidget& widget, const std::string& name);

}  // namespace voxlark::test
