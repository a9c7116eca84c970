// Linux: notifications through org.freedesktop.Notifications on the session bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "base/logging.h"
#include "platform/desktop_notifier.h"

namespace voxlark::platform {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
// How long the server may take to answer.
constexpr int CALL_TIMEOUT_MS = 10000;

class FreedesktopNotifier : public DesktopNotifier {
 public:
  explicit FreedesktopNotifier(QString icon_path) : icon_path_(std::move(icon_path)) {}

  bool notify(const QString& title, const QString& text, const QString& kind, int timeout_ms,
              std::function<void()> refused) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !has_service(bus)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("Notify"));
    QVariantMap hints;
    // 0 low, 1 normal, 2 critical.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(kind == QLatin1String("error") ? 2 : 1));
    // Servers may read the body as markup: the text (a provider's error message, say) is
    // shown as it is, never as markup.
    call << QStringLiteral("Voxlark") << 0u << icon_path_ << title << text.toHtmlEscaped() << QStringList() << hints
         << static_cast<qint32>(timeout_ms);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CALL_TIMEOUT_MS));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, refused = std::move(refused)] {
      const QDBusPendingReply<uint> reply = *watcher;
      if (reply.isError()) {
        get_logger("voxlark.notifications")
            ->warn("The desktop's notification service refused a notification: {}",
                   reply.error().message().toStdString());
        if (refused) refused();
      }
      watcher->deleteLater();
    });
    return true;
  }

 private:
  // A server that runs now. One the bus could only start on demand is not used: on a
  // desktop that shows notifications its server runs already.
  static bool has_service(const QDBusConnection& bus) {
    QDBusConnectionInterface* iface = bus.interface();
    return iface && iface->isServiceRegistered(SERVICE).value();
  }

  QString icon_path_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> create_desktop_notifier(const QString& icon_path) {
  return std::make_unique<FreedesktopNotifier>(icon_path);
}

}  // namespace voxlark::platform
