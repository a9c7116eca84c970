/*
 * Gives each wizard test its own data folder, stores and English texts, clears prompts and
 * language afterwards, and saves widgets as PNG files.
 */
#include "wizard_test_support.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "base/paths.h"
#include "platform/credential_store.h"
#include "ui/common/modal_prompts.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"

namespace voxlark::test {

void DataFolderTest::SetUp() {
  // The variable names the parent of data_dir(), so code that looks up APPDATA stays inside dir_
  // as well.
  appdata_.emplace("APPDATA", path_to_utf8(dir_ / "roaming"));
  credentials_ = std::make_shared<platform::MemoryCredentialStore>();
  platform::set_default_credential_store(credentials_);
  init_config(data_dir());
  init_dictionary(data_dir());
  init_i18n("en");
  ui::ModalPrompts::clear();
  ui::ModalPrompts::set_automatic(true);
}

void DataFolderTest::TearDown() {
  ui::ModalPrompts::clear();
  init_i18n("en");
}

void save_screenshot(QWidget& widget, const std::string& name) {
  const QString folder = QStringLiteral(VOXLARK_BINARY_DIR "/test-screenshots");
  QDir().mkpath(folder);
  widget.show();
  // Handles the pending show and layout events before the widget is grabbed.
  QApplication::processEvents();
  const QPixmap shot = widget.grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(folder + "/" + QString::fromStdString(name) + ".png")) << name;
}

}  // namespace voxlark::test
