#pragma once
// The tray icon `vault-tray` and its menu. UI thread only.

#include <QMenu>
#include <QSystemTrayIcon>

namespace tessary {

class Windows;

class Tray {
 public:
  // Builds the menu (quick, open, quit) and the icon; the icon starts hidden.
  explicit Tray(Windows& windows);

  void set_visible(bool visible) { icon_.setVisible(visible); }
  const QSystemTrayIcon& icon() const { return icon_; }

 private:
  Windows& windows_;
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace tessary
