#pragma once
// A global shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts on
// the session bus), the way under Wayland, where no program may grab keys itself: the
// program names the shortcut and the key it would like, the desktop asks the user and
// binds it, and then tells the program when it is pressed. Every call is asynchronous;
// a portal that does not answer within a few seconds counts as absent. UI thread.

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tessary {

struct Hotkey;

class PortalShortcut : public QObject {
  Q_OBJECT
 public:
  explicit PortalShortcut(QObject* parent = nullptr);
  ~PortalShortcut() override;

  // Asks whether the desktop offers global shortcuts: answered by probed().
  void probe();
  // Binds the quick window's shortcut, `key` the one the program would like (null: the
  // desktop's choice), in a new session in place of the previous one: answered by bound().
  void bind(const Hotkey* key);
  // Gives the shortcut up: its session ends.
  void close() { close_session(); }

  // The portal's form of a key ("CTRL+ALT+space").
  static QString trigger_text(const Hotkey& key);

 signals:
  void probed(bool offered);
  // ok: the desktop holds the shortcut; `trigger` is its description of the key.
  void bound(bool ok, const QString& trigger);
  void activated();

 private slots:
  void on_session_created(uint response, const QVariantMap& results);
  void on_shortcuts_bound(uint response, const QVariantMap& results);
  void on_activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                    const QVariantMap& options);

 private:
  // Calls `method` of the portal, its answer coming as a Response signal to `slot`.
  void request(const QString& method, QList<QVariant> args, QVariantMap options, const char* slot);
  void close_session();

  QString preferred_;
  QString session_;  // the open session's object path
  QString request_path_;
  int tokens_ = 0;
};

}  // namespace tessary
