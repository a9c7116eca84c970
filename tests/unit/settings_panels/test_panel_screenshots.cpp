// Pictures of the provider and hotkey tabs and of the two dialogs, in English and Japanese,
// written as PNG files into build/test-screenshots/ for a person to look at.
#include <QComboBox>
#include <QDir>
#include <QPixmap>

#include "panel_test_support.h"
#include "platform/fake/fake_keyboard_hook.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/hotkey_record_dialog.h"
#include "ui/settings/hotkey_settings_tab.h"
#include "ui/settings/offline_download_dialog.h"

namespace voxlark {
namespace {

class PanelScreenshots : public test::PanelTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Saves a picture of `widget` and checks that something was drawn.
  static void snap(QWidget& widget, const QString& name) {
    widget.resize(widget.sizeHint().expandedTo(QSize(650, 420)).boundedTo(widget.maximumSize()));
    widget.show();
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(VOXLARK_BINARY_DIR) + "/test-screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QPixmap picture = widget.grab();
    ASSERT_FALSE(picture.isNull());
    const QString file = folder + "/" + name + ".png";
    ASSERT_TRUE(picture.save(file, "PNG")) << file.toStdString();
    EXPECT_TRUE(QPixmap(file).size() == picture.size());
  }
};

TEST_P(PanelScreenshots, TabsAndDialogs) {
  const QString lang = QString::fromLatin1(GetParam());
  init_i18n(GetParam());

  for (const char* provider : {"openai", "azure", "local", "custom"}) {
    config_->set("api.provider", provider, false);
    APISettingsTab tab;
    tab.load_settings(*config_);
    snap(tab, QStringLiteral("api_tab_%1_%2").arg(QString::fromLatin1(provider), lang));
  }

  HotkeySettingsTab hotkey_tab;
  hotkey_tab.load_settings(*config_);
  snap(hotkey_tab, "hotkey_tab_" + lang);

  auto hook = std::make_shared<platform::FakeKeyboardHook>();
  HotkeyRecordDialog capture(nullptr, {}, {}, hook);
  capture.show();
  hook->send("left ctrl", true);
  hook->send("left shift", true);
  hook->send("a", true);
  QCoreApplication::processEvents();
  snap(capture, "hotkey_capture_" + lang);
  capture.reject();

  OfflineDownloadDialog download("base");
  snap(download, "offline_download_" + lang);
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelScreenshots, ::testing::Values("en", "ja"));

}  // namespace
}  // namespace voxlark
