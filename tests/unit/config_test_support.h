// Shared set-up of the configuration store tests: a fresh folder, an in-memory credential
// store, no provider key variables in the environment, and a capture of every log record.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "platform/fake/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "utils/config_manager.h"

namespace voxlark::test {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    for (const char* var :
         {"OPENAI_API_KEY", "AZURE_OPENAI_API_KEY", "GROQ_API_KEY", "OPENROUTER_API_KEY", "SAKURA_AI_TOKEN"}) {
      env_.push_back(std::make_unique<ScopedEnv>(var, std::nullopt));
    }
    get_logger("voxlark.config")->set_level(spdlog::level::debug);
  }
  ~ConfigTest() override {
    get_logger("voxlark.config")->set_level(spdlog::level::info);
  }

  std::filesystem::path file() const { return dir_ / "config.json"; }
  std::shared_ptr<ConfigManager> open() { return std::make_shared<ConfigManager>(dir_.path(), store_); }
  std::string logged() const { return log_.dump(); }
  // Log records since the last call, one per element (the message part only).
  std::vector<std::string> take_messages() {
    std::vector<std::string> out;
    const std::string all = log_.dump();
    std::string text = all.substr(consumed_);
    consumed_ = all.size();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      auto pos = line.find(" - voxlark.config - ");
      if (pos == std::string::npos) continue;
      auto msg = line.find(" - ", pos + 20);
      out.push_back(line.substr(msg == std::string::npos ? 0 : msg + 3));
    }
    return out;
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  TempDir dir_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  LogCapture log_;
  std::size_t consumed_ = 0;
};

}  // namespace voxlark::test
