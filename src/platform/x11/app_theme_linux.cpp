// The app theme on Linux: the desktop portal's "color-scheme" setting
// (org.freedesktop.appearance): 1 prefers dark, 2 prefers light, 0 has no preference.
#include "platform/app_theme.h"

#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace voxlark::platform {
namespace {

constexpr int PORTAL_TIMEOUT_MS = 1000;

// Unwraps the variants a portal answer may nest (Read wraps its value once more).
std::optional<uint> as_uint(QVariant value) {
  for (int depth = 0; depth < 4; ++depth) {
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
      continue;
    }
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
      const auto arg = value.value<QDBusArgument>();
      if (arg.currentType() != QDBusArgument::VariantType) return std::nullopt;
      QDBusVariant inner;
      arg >> inner;
      value = inner.variant();
      continue;
    }
    break;
  }
  if (value.metaType() == QMetaType::fromType<uint>()) return value.toUInt();
  if (value.metaType() == QMetaType::fromType<int>() && value.toInt() >= 0) return static_cast<uint>(value.toInt());
  return std::nullopt;
}

QDBusMessage read_setting(QDBusConnection& bus, const char* method) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QString::fromLatin1(method));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  return bus.call(call, QDBus::Block, PORTAL_TIMEOUT_MS);
}

std::optional<uint> value_of(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return as_uint(reply.arguments().first());
}

}  // namespace

std::string read_app_theme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return "light";
  // ReadOne is the current method; portals older than version 2 only have Read.
  QDBusMessage reply = read_setting(bus, "ReadOne");
  if (reply.type() == QDBusMessage::ErrorMessage &&
      reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
    reply = read_setting(bus, "Read");
  }
  std::optional<uint> scheme = value_of(reply);
  if (scheme && *scheme == 1) return "dark";
  return "light";
}

}  // namespace voxlark::platform
