// The provider tab's connection test against loopback servers, with the values as typed.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "base/json.h"
#include "panel_test_support.h"
#include "support/loopback_server.h"
#include "ui/settings/api_settings_tab.h"

namespace voxlark {
namespace {

// Records what the result label showed each time it was painted, and whether the test
// button was enabled then.
class PaintRecorder : public QObject {
 public:
  // The recorder has to be a filter on the label itself, since paint events are sent to the widget
  // being painted.
  PaintRecorder(QLabel* label, QPushButton* button) : label_(label), button_(button) {
    label->installEventFilter(this);
  }
  // A filter runs before the label handles the event, so the text noted is the one about to be
  // drawn. Returning false lets the painting go ahead.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.push_back({label_->text(), button_->isEnabled()});
    return false;
  }
  // In paint order, so front() is the first thing drawn after the recorder was attached.
  std::vector<std::pair<QString, bool>> painted;

 private:
  // Both widgets belong to the tab; the recorder only reads them and must not be used after the
  // tab is gone.
  QLabel* label_;
  QPushButton* button_;
};

class APIConnection : public test::PanelTest {
 protected:
  // The hosts are replaced before anything is loaded or clicked, so OpenAI and Groq requests reach
  // the loopback server. The other providers keep their default hosts. The tab starts from what
  // config_ holds at the moment of the call, so stored values must be set first.
  std::unique_ptr<APISettingsTab> open_tab() {
    auto tab = std::make_unique<APISettingsTab>();
    ProviderHosts hosts = ProviderHosts::defaults();
    hosts.openai = server_.url();
    hosts.groq = server_.url();
    tab->set_provider_hosts(hosts);
    tab->load_settings(*config_);
    tab->show();
    return tab;
  }
  // An unknown key is not reported: findData gives -1, and setting that index leaves the combo box
  // with no selection.
  static void select_provider(APISettingsTab& tab, const char* key) {
    tab.provider_combo->setCurrentIndex(tab.provider_combo->findData(QString::fromLatin1(key)));
  }
  // Selecting first makes the typed keys replace the loaded value instead of being added to it.
  static void retype(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  // The click returns only when its handler has run, so callers can read the label at once. The
  // button must be enabled again by then, or the next click in the same test would do nothing.
  static void run_test(APISettingsTab& tab) {
    QTest::mouseClick(tab.test_button, Qt::LeftButton);
    EXPECT_TRUE(tab.test_button->isEnabled());
  }

  // GoogleTest builds a new fixture for each test, so the list of requests starts empty every
  // time. The tabs are locals of the tests and go before the server does.
  test::LoopbackServer server_;
};

// The stored and the typed key differ, so the Authorization header shows which of the two was
// sent.
TEST_F(APIConnection, HostedKeyAsTypedGreenOnSuccessRedOnRejection) {
  config_->set("api.api_keys", Json::parse(R"({"openai": "stored-key"})"), false);
  auto tab = open_tab();
  retype(tab->api_key_input, "sk-typed");
  server_.set_reply("/v1/models", test::Reply::json(200, R"({"data": []})"));
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("✅ OpenAI API key is valid"));
  EXPECT_EQ(tab->test_result_label->styleSheet(), "color: green;");
  auto requests = server_.requests();
  // One click must make exactly one request; the assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-typed");

  // The same path now answers 401, which has to replace the green result of the first run with a
  // red one.
  server_.set_reply("/v1/models", test::Reply::json(401, R"({"error": "bad key"})"));
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("❌ Invalid API key"));
  EXPECT_EQ(tab->test_result_label->styleSheet(), "color: red;");

  // Switching provider clears the result; nothing was saved by the tests.
  select_provider(*tab, "groq");
  EXPECT_EQ(tab->test_result_label->text(), "");
  // The store still holds the old key although another was typed and tested twice.
  EXPECT_EQ(config_->get("api.api_keys"), Json::parse(R"({"openai": "stored-key"})"));
}

TEST_F(APIConnection, GroqModelsProbeUsesTheGroqKeyAsTyped) {
  auto tab = open_tab();
  select_provider(*tab, "groq");
  QTest::keyClicks(tab->api_key_input, "gsk-typed");
  // Groq's model list sits under /openai, unlike the /v1/models path used for OpenAI, so the reply
  // is registered for that path alone.
  server_.set_reply("/openai/v1/models", test::Reply::json(200, "{}"));
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("✅ Groq API key is valid"));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer gsk-typed");
}

TEST_F(APIConnection, LocalServerAsTypedAndOneThatIsNotThere) {
  auto tab = open_tab();
  select_provider(*tab, "local");
  retype(tab->local_host_input, "127.0.0.1");
  // The port comes from the running server and lives only in the spin box; nothing is saved before
  // the test is run.
  tab->local_port_spin->setValue(server_.port());
  server_.set_reply("/health", test::Reply::json(200, R"({"status": "ok"})"));
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("✅ Local server is running"));
  EXPECT_EQ(tab->test_result_label->styleSheet(), "color: green;");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/health");

  tab->local_port_spin->setValue(test::unused_loopback_port());
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("❌ Could not connect to the server"));
  EXPECT_EQ(tab->test_result_label->styleSheet(), "color: red;");
  // The spin box has held two other ports by now, yet the store still gives the default 8000.
  EXPECT_EQ(config_->get("api.local_port"), 8000);
}

TEST_F(APIConnection, TestingIsPaintedWithTheButtonDisabledBeforeTheRequestBlocks) {
  auto tab = open_tab();
  // Handles the paint events left from show() before the recorder is attached. Otherwise the first
  // entry could be the label as it was before the click.
  QCoreApplication::processEvents();
  server_.set_reply("/v1/models", test::Reply::json(200, "{}"));
  PaintRecorder recorder(tab->test_result_label, tab->test_button);
  run_test(*tab);
  ASSERT_FALSE(recorder.painted.empty());
  // The pair reads "text drawn, button enabled": the first paint after the click must already show
  // the waiting text with the button off.
  EXPECT_EQ(recorder.painted.front(), std::make_pair(QStringLiteral("Testing..."), false));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(APIConnection, AzureWithoutAResourceFailsWithoutAnyRequest) {
  auto tab = open_tab();
  select_provider(*tab, "azure");
  QTest::keyClicks(tab->api_key_input, "az-key");
  QTest::keyClicks(tab->azure_deployment_input, "dep");
  // The key and the deployment are filled in and only the resource is missing, which is enough to
  // fail.
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("❌ Azure resource and deployment names are required"));
  EXPECT_EQ(tab->test_result_label->styleSheet(), "color: red;");
  QTest::keyClicks(tab->azure_resource_input, "res");
  run_test(*tab);
  EXPECT_EQ(tab->test_result_label->text(), QStringLiteral("✅ Azure configuration looks valid"));
  // Covers both runs: even the successful one judges the fields as typed and sends nothing to the
  // server.
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace voxlark
