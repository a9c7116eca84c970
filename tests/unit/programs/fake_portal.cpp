// A desktop portal on the session bus that answers the appearance settings as told:
//   fake_portal VALUE [MODE]   VALUE: the color-scheme number; MODE: "current" (ReadOne
//   and Read), "old" (Read only, as portals before version 2), "string" (answers a text),
//   "silent" (never answers). Prints "READY" once the name is taken.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace {

class Portal : public QDBusVirtualObject {
 public:
  Portal(uint value, QString mode) : value_(value), mode_(std::move(mode)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.portal.Settings")) return false;
    const QString method = message.member();
    const bool known = method == QLatin1String("Read") || (method == QLatin1String("ReadOne") && mode_ != "old");
    if (!known) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                               QStringLiteral("no such method")));
      return true;
    }
    const QStringList args = {message.arguments().value(0).toString(), message.arguments().value(1).toString()};
    if (args != QStringList{"org.freedesktop.appearance", "color-scheme"}) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("no such setting")));
      return true;
    }
    if (mode_ == "silent") {
      message.setDelayedReply(true);  // and never answer
      return true;
    }
    QVariant value = mode_ == "string" ? QVariant(QStringLiteral("dark")) : QVariant(value_);
    QVariant answer = QVariant::fromValue(QDBusVariant(value));
    // Read wraps the value in one more variant.
    if (method == QLatin1String("Read")) answer = QVariant::fromValue(QDBusVariant(answer));
    connection.send(message.createReply(answer));
    return true;
  }

 private:
  uint value_;
  QString mode_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  Portal portal(args.value(1).toUInt(), args.value(2, QStringLiteral("current")));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "cannot register the portal\n");
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  return app.exec();
}
