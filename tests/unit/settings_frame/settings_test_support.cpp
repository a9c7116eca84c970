/*
 * Puts process-wide settings state into a known condition for each test, and offers helpers that
 * act on dialogs and capture widgets. The constructor prepares environment, credentials and
 * prompts; a test then calls open() to get a store. The dialog helpers work through zero-delay
 * timers, so they must be called before the code that blocks in the dialog.
 */
#include "settings_test_support.h"
#include "base/json.h"

#include "ui/common/modal_prompts.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace voxlark::test {

SettingsTest::SettingsTest() : credentials_(std::make_shared<platform::MemoryCredentialStore>()) {
  for (const char* var :
       {"OPENAI_API_KEY", "AZURE_OPENAI_API_KEY", "GROQ_API_KEY", "OPENROUTER_API_KEY", "SAKURA_AI_TOKEN"}) {
    env_.push_back(std::make_unique<ScopedEnv>(var, std::nullopt));
  }
  platform::set_default_credential_store(credentials_);
  init_i18n("en");
  ui::ModalPrompts::clear();
  ui::ModalPrompts::set_automatic(true);
}

SettingsTest::~SettingsTest() {
  // Prompt state is static and outlives the fixture, so it is cleared for the next test.
  ui::ModalPrompts::clear();
  init_i18n("en");
}

std::shared_ptr<ConfigManager> SettingsTest::open(const std::optional<std::string>& json) {
  // Written before init_config() so that the store finds it; without `json` a config.json saved
  // earlier stays, which lets a test reopen it.
  if (json) spit(file(), *json);
  config_ = init_config(dir_.path());
  return config_;
}

Json SettingsTest::on_file() const { return parse_json(slurp(file())); }

namespace {

void look_for_dialog(std::function<void(QWidget*)> act, QString class_name, int passes_left) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->inherits(class_name.toUtf8().constData())) {
      act(w);
      return;
    }
  }
  if (passes_left <= 0) {
    ADD_FAILURE() << "no " << class_name.toStdString() << " was opened";
    return;
  }
  // Requeues instead of looping, so that the dialog can appear between looks; max_passes 2 gives
  // three looks before the failure.
  QTimer::singleShot(
      0, [act = std::move(act), class_name, passes_left] { look_for_dialog(act, class_name, passes_left - 1); });
}

}  // namespace

void when_dialog_opens(const std::function<void(QWidget*)>& act, const char* class_name, int max_passes) {
  QTimer::singleShot(
      0, [act, name = QString::fromUtf8(class_name), max_passes] { look_for_dialog(act, name, max_passes); });
}

void keep_screenshot(QWidget& widget, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(VOXLARK_BINARY_DIR) / "test-screenshots";
  std::filesystem::create_directories(folder);
  // Let pending layout requests run first, as the event loop would before painting.
  QApplication::processEvents();
  const QPixmap picture = widget.grab();
  ASSERT_FALSE(picture.isNull());
  ASSERT_TRUE(picture.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG"));
}

}  // namespace voxlark::test
