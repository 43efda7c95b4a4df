/*
 * Listens for one system-wide key and emits pressed() for it, by an X11 grab or through the
 * desktop portal. The constructor picks the way; whether the portal offers the service is known
 * only once its probe answers, so a key set meanwhile is stored and applied then. A key reaches
 * the chosen way through apply(), which clears the last outcome, replaces the old key and
 * announces the new state.
 */
#include "shell/global_hotkey.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include "core/store/settings.h"
#include "shell/linux/portal_shortcut.h"
#include "shell/linux/x11_key_grab.h"

namespace tessary {

GlobalHotkey::GlobalHotkey(QObject* parent) : QObject(parent) {
  // Under Wayland an X11 grab would only see keys typed into X11 windows.
  const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                       qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  if (QGuiApplication::platformName() == QLatin1String("xcb") && !wayland) {
    x11_ = X11KeyGrab::connect();
    if (x11_) {
      way_ = Way::x11;
      x11_events_ = std::make_unique<QSocketNotifier>(x11_->fd(), QSocketNotifier::Read);
      connect(x11_events_.get(), &QSocketNotifier::activated, this, [this] {
        // The count is taken once, so three waiting presses give three signals, all carrying the
        // time of the last.
        for (int n = x11_->take_presses(); n > 0; --n) emit pressed(x11_->last_press_time());
      });
      return;
    }
  }
  // Also reached when the X11 connection could not be made.
  use_portal();
}

GlobalHotkey::~GlobalHotkey() = default;

void GlobalHotkey::use_portal() {
  way_ = Way::probing;
  portal_ = std::make_unique<PortalShortcut>();
  connect(portal_.get(), &PortalShortcut::probed, this, [this](bool offered) {
    if (!offered) {
      way_ = Way::none;
      portal_.release()->deleteLater();  // it is still sending this signal
      emit stateChanged();
      return;
    }
    way_ = Way::portal;
    if (applied_) apply();
  });
  connect(portal_.get(), &PortalShortcut::bound, this, [this](bool ok, const QString& trigger) {
    set_problem(ok ? QString() : QStringLiteral("failed"), trigger);
  });
  connect(portal_.get(), &PortalShortcut::activated, this, [this] { emit pressed(0); });
  portal_->probe();
}

void GlobalHotkey::set_key(const QString& key) {
  // The same key is skipped only while it has no problem: setting a key again after "held" retries
  // the grab.
  if (applied_ && key == key_ && problem_.isEmpty()) return;
  key_ = key;
  applied_ = true;
  if (way_ == Way::x11 || way_ == Way::portal) apply();
}

void GlobalHotkey::apply() {
  problem_.clear();
  trigger_.clear();
  // A text that yields no hotkey still gives up the old one, through release() or close(), and
  // leaves the problem empty.
  auto hotkey = parse_hotkey(key_.toStdString());
  if (way_ == Way::x11) {
    x11_->release();
    if (hotkey) {
      switch (x11_->grab(*hotkey)) {
        case X11KeyGrab::Outcome::grabbed:
          break;
        case X11KeyGrab::Outcome::held_elsewhere:
          problem_ = QStringLiteral("held");
          break;
        case X11KeyGrab::Outcome::no_such_key:
          problem_ = QStringLiteral("no-key");
          break;
        case X11KeyGrab::Outcome::failed:
          problem_ = QStringLiteral("failed");
          break;
      }
      x11_->take_presses();  // what came in before the grab is not a press of the key
    }
  } else if (way_ == Way::portal) {
    // The outcome comes through the bound signal, not from this call: set_problem() records it and
    // announces the state again.
    if (hotkey)
      portal_->bind(&*hotkey);
    else
      portal_->close();
  }
  emit stateChanged();
}

void GlobalHotkey::set_problem(const QString& problem, const QString& trigger) {
  problem_ = problem;
  trigger_ = trigger;
  emit stateChanged();
}

QString GlobalHotkey::state() const {
  // While the portal is being probed the way reads "none", the same as when no way was found.
  const char* way = way_ == Way::x11 ? "x11" : way_ == Way::portal ? "portal" : "none";
  QJsonObject state{{QStringLiteral("way"), QLatin1String(way)},
                    {QStringLiteral("key"), key_},
                    {QStringLiteral("problem"), problem_},
                    {QStringLiteral("trigger"), trigger_}};
  return QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
}

}  // namespace tessary
