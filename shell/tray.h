#pragma once
// The tray icon `vault-tray` and its menu. UI thread only.

#include <QMenu>
#include <QSystemTrayIcon>

#include "core/base/user_texts.h"

namespace tessary {

class Windows;

class Tray {
 public:
  // Builds the menu (quick, open, quit) in `language` and the icon; the icon starts hidden.
  Tray(Windows& windows, Language language);

  void set_visible(bool visible) { icon_.setVisible(visible); }
  // Names the menu's entries in `language`.
  void set_language(Language language);
  const QSystemTrayIcon& icon() const { return icon_; }
  const QMenu& menu() const { return menu_; }

 private:
  Windows& windows_;
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace tessary
