#pragma once
// The global key of the quick window, the desktop's way: on X11 the program grabs the key
// itself; under Wayland (and wherever Qt is not on X11) it asks the desktop portal, when
// the desktop offers one. Published to the pages as `hotkey`: its `state` tells the
// settings view how the key works here and what went wrong. UI thread.

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace tessary {

class PortalShortcut;
class X11KeyGrab;

class GlobalHotkey : public QObject {
  Q_OBJECT
  // JSON: {"way": "x11" | "portal" | "none", "key": the key text, "problem": "" | "held"
  // (another program has the key) | "no-key" (this keyboard has no such key) | "failed"
  // (the server or the portal refused), "trigger": the desktop's description of the key
  // it bound (portal only)}. "none": the desktop's keyboard settings must bind
  // `tessary --quick`.
  Q_PROPERTY(QString state READ state NOTIFY stateChanged)

 public:
  explicit GlobalHotkey(QObject* parent = nullptr);
  ~GlobalHotkey() override;

  // Takes `key` (a key text the settings accept; empty: none) in place of the current one.
  // The same key again tries again when it could not be had before.
  void set_key(const QString& key);
  QString state() const;

 signals:
  void stateChanged();
  // The key was pressed, whatever program had the focus; `time` is the window system's
  // time of the press (0 when it gives none), for the window shown to take the focus with.
  void pressed(quint32 time);

 private:
  void use_portal();
  void apply();
  void set_problem(const QString& problem, const QString& trigger = {});

  enum class Way { none, x11, portal, probing };
  Way way_ = Way::none;
  QString key_;
  bool applied_ = false;
  QString problem_;
  QString trigger_;
  std::unique_ptr<X11KeyGrab> x11_;
  std::unique_ptr<QSocketNotifier> x11_events_;
  std::unique_ptr<PortalShortcut> portal_;
};

}  // namespace tessary
