#include "shell/screen_reader_watch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTimer>

namespace tessary {

namespace {

constexpr const char* kAlwaysOn = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

bool ScreenReaderWatch::prepare() {
  if (qEnvironmentVariableIsSet(kAlwaysOn)) return false;
  qputenv(kAlwaysOn, "1");
  return true;
}

ScreenReaderWatch::ScreenReaderWatch(QObject* parent) : QObject(parent) {
  // Asking starts Qt's bridge, which reads the variable then; the programs this one
  // starts must not inherit it.
  (void)QAccessible::isActive();
  qunsetenv(kAlwaysOn);
  QAccessible::installActivationObserver(this);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    bus.connect(kBusService, kBusPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(on_status_changed(QString, QVariantMap, QStringList)));
  }
  // The bridge may have turned on already, before this observer was there.
  QTimer::singleShot(0, this, &ScreenReaderWatch::refresh);
}

ScreenReaderWatch::~ScreenReaderWatch() { QAccessible::removeActivationObserver(this); }

void ScreenReaderWatch::read_status() {
  QDBusInterface properties(kBusService, kBusPath, kProperties, QDBusConnection::sessionBus());
  for (auto [name, value] :
       {std::pair{"IsEnabled", &enabled_}, std::pair{"ScreenReaderEnabled", &screen_reader_}}) {
    QDBusReply<QDBusVariant> reply =
        properties.call(QStringLiteral("Get"), kStatus, QString::fromLatin1(name));
    *value = reply.isValid() && reply.value().variant().toBool();
  }
}

void ScreenReaderWatch::on_status_changed(const QString& interface, const QVariantMap& changed,
                                          const QStringList& invalidated) {
  if (interface != kStatus) return;
  if (!invalidated.isEmpty()) {
    read_status();
  } else {
    if (changed.contains(QStringLiteral("IsEnabled")))
      enabled_ = changed.value(QStringLiteral("IsEnabled")).toBool();
    if (changed.contains(QStringLiteral("ScreenReaderEnabled")))
      screen_reader_ = changed.value(QStringLiteral("ScreenReaderEnabled")).toBool();
  }
  apply();
}

void ScreenReaderWatch::accessibilityActiveChanged(bool active) {
  // The bridge telling every observer, the engine among them, that it is on: the engine is
  // set right once they all have heard it.
  if (applying_) return;
  engine_on_ = active;
  if (active) QTimer::singleShot(0, this, &ScreenReaderWatch::refresh);
}

void ScreenReaderWatch::refresh() {
  if (!QAccessible::isActive()) return;
  read_status();
  apply();
}

void ScreenReaderWatch::apply() {
  // Before the bridge is on, the engine's tree could reach no one.
  const bool on = assistive_technology_on();
  if (!QAccessible::isActive() || on == engine_on_) return;
  applying_ = true;
  QAccessible::setActive(on);
  applying_ = false;
  engine_on_ = on;
}

}  // namespace tessary
