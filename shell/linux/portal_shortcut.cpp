/*
 * Gets a global key from the desktop portal over the session bus without blocking. After probe has
 * found the interface, bind starts a chain in which each answer triggers the next step:
 * CreateSession, on_session_created, BindShortcuts, on_shortcuts_bound. From then on on_activated
 * reports the presses. session_ is the path of the open session, empty when there is none, and
 * request_path_ is where the current answer is expected. A step that fails reports bound with
 * false.
 */
#include "shell/linux/portal_shortcut.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "core/store/settings.h"

namespace tessary {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kShortcutId = QStringLiteral("quick-window");
constexpr int kAnswerMs = 3000;

QDBusConnection bus() { return QDBusConnection::sessionBus(); }

}  // namespace

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct ShortcutSpec {
  QString id;
  QVariantMap properties;
};

// The order of the two fields gives the D-Bus signature, so reading and writing must keep the same
// order.
QDBusArgument& operator<<(QDBusArgument& out, const ShortcutSpec& s) {
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ShortcutSpec& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

}  // namespace tessary

// The macro specializes a template in Qt's global namespace, so tessary is closed around it.
Q_DECLARE_METATYPE(tessary::ShortcutSpec)

namespace tessary {

PortalShortcut::PortalShortcut(QObject* parent) : QObject(parent) {
  // Ties the stream operators to the types, so that a shortcut and a list of them can travel in a
  // message. This must happen before the first BindShortcuts.
  qDBusRegisterMetaType<ShortcutSpec>();
  qDBusRegisterMetaType<QList<ShortcutSpec>>();
}

PortalShortcut::~PortalShortcut() { close_session(); }

// Modifiers come in a fixed order before the key: ctrl and shift with the keysym q give
// CTRL+SHIFT+q.
QString PortalShortcut::trigger_text(const Hotkey& key) {
  QString out;
  if (key.ctrl) out += QStringLiteral("CTRL+");
  if (key.alt) out += QStringLiteral("ALT+");
  if (key.shift) out += QStringLiteral("SHIFT+");
  if (key.super) out += QStringLiteral("LOGO+");
  return out + QString::fromStdString(key.keysym);
}

void PortalShortcut::probe() {
  if (!bus().isConnected()) {
    emit probed(false);
    return;
  }
  auto message = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  // Reading the interface's version fails where the portal has no such interface. Only success
  // counts here; the number itself is not looked at.
  message << kShortcuts << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, kAnswerMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    emit probed(!w->isError());
  });
}

void PortalShortcut::bind(const Hotkey* key) {
  // The old session is closed first, so a new key replaces the earlier one instead of joining it.
  close_session();
  // Kept for on_session_created, since the trigger is sent only after the session exists. A null
  // key leaves it empty, and then no trigger is suggested.
  preferred_ = key ? trigger_text(*key) : QString();
  QVariantMap options{
      {QStringLiteral("session_handle_token"), QStringLiteral("tessary%1").arg(++tokens_)}};
  request(QStringLiteral("CreateSession"), {}, options,
          SLOT(on_session_created(uint, QVariantMap)));
}

void PortalShortcut::request(const QString& method, QList<QVariant> args, QVariantMap options,
                             const char* slot) {
  // The answer comes as a Response signal on a request object whose path follows from the
  // token: listen there before asking, so that no answer can come first.
  const QString token = QStringLiteral("tessary_request%1").arg(++tokens_);
  // The portal builds the path from the caller's bus name without its colon and with dots as
  // underscores: :1.42 with the token tessary_request7 gives .../request/1_42/tessary_request7.
  QString sender = bus().baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  if (!request_path_.isEmpty())
    bus().disconnect(kService, request_path_, kRequest, QStringLiteral("Response"), this, nullptr);
  request_path_ = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  bus().connect(kService, request_path_, kRequest, QStringLiteral("Response"), this, slot);
  // Without this token the portal would choose a name of its own, and the answer would arrive on a
  // path nobody listens to.
  options.insert(QStringLiteral("handle_token"), token);
  auto message = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, method);
  message.setArguments(args << options);
  auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, kAnswerMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // A good reply only means that the request was accepted; its result comes to the slot. An
    // error or a timeout of the call is reported at once.
    if (w->isError()) emit bound(false, QString());
  });
}

void PortalShortcut::on_session_created(uint response, const QVariantMap& results) {
  // A text by the portal's documentation; some desktops send an object path.
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  session_ = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                 ? handle.value<QDBusObjectPath>().path()
                 : handle.toString();
  // Zero is the portal's code for success. On failure session_ is emptied, so that close_session
  // does not try to close a session that was never opened.
  if (response != 0 || session_.isEmpty()) {
    session_.clear();
    emit bound(false, QString());
    return;
  }
  // Connected before the shortcut is bound, so that the first press is not missed.
  bus().connect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this,
                SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  QVariantMap properties{
      {QStringLiteral("description"), QStringLiteral("Show or hide the quick window")}};
  if (!preferred_.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), preferred_);
  QList<ShortcutSpec> shortcuts{{kShortcutId, properties}};
  // The session goes as an object path and the list as its registered type, to match the types
  // BindShortcuts expects; request adds the options last.
  request(
      QStringLiteral("BindShortcuts"),
      {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()},
      {}, SLOT(on_shortcuts_bound(uint, QVariantMap)));
}

void PortalShortcut::on_shortcuts_bound(uint response, const QVariantMap& results) {
  QString trigger;
  QList<ShortcutSpec> shortcuts;
  if (results.contains(QStringLiteral("shortcuts"))) {
    // A nested D-Bus value arrives still packed in a QDBusArgument and has to be unpacked into the
    // list by the operator above.
    results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> shortcuts;
    for (const auto& s : shortcuts)
      if (s.id == kShortcutId)
        trigger = s.properties.value(QStringLiteral("trigger_description")).toString();
  }
  // The trigger stays empty when the answer lists no such shortcut or gives no description; that
  // alone is not a failure.
  emit bound(response == 0, trigger);
}

void PortalShortcut::on_activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
  // Both are compared, so a press that belongs to another session or another shortcut is ignored.
  if (session.path() == session_ && id == kShortcutId) emit activated();
}

void PortalShortcut::close_session() {
  if (session_.isEmpty()) return;
  bus().disconnect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this,
                   SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  // The reply is not waited for, as the destructor comes through here too. session_ is cleared
  // only after its path has been used, and a second close then does nothing.
  bus().asyncCall(QDBusMessage::createMethodCall(kService, session_,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
  session_.clear();
}

}  // namespace tessary
