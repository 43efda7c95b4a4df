#include "shell/tray.h"

#include <QApplication>

#include "shell/app_config.h"
#include "shell/windows.h"

namespace tessary {

Tray::Tray(Windows& windows) : windows_(windows) {
  auto add = [this](const char* id, const char* text, auto effect) {
    QAction* a = menu_.addAction(QString::fromUtf8(text));
    a->setObjectName(QString::fromLatin1(id));
    QObject::connect(a, &QAction::triggered, &menu_, effect);
  };
  add("quick", "搜索并复制提示词", [this] { windows_.open_quick_window(); });
  add("open", "打开完整窗口", [this] { windows_.show_main_window(); });
  add("quit", "退出Tessary", [] { request_exit(0); });

  icon_.setObjectName(QString::fromLatin1(config::kTrayId));
  icon_.setToolTip(QString::fromUtf8(config::kProductName));
  icon_.setIcon(QApplication::windowIcon());
  // The menu opens on the right button only; a left click (Trigger) opens the quick window,
  // and so does a double click, which people often give a tray icon (a second click that
  // falls within the double-click time reports only DoubleClick on some trays).
  icon_.setContextMenu(&menu_);
  QObject::connect(
      &icon_, &QSystemTrayIcon::activated, &menu_,
      [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
          windows_.open_quick_window();
      });
}

}  // namespace tessary
