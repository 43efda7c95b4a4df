#include "shell/tray.h"

#include <QApplication>

#include "shell/app_config.h"
#include "shell/windows.h"

namespace tessary {

namespace {

// The words of the menu's entries, in menu order.
constexpr ShellText kEntryTexts[] = {ShellText::TrayQuick, ShellText::TrayOpen,
                                     ShellText::TrayQuit};

}  // namespace

Tray::Tray(Windows& windows, Language language) : windows_(windows) {
  auto add = [this](const char* id, auto effect) {
    QAction* a = menu_.addAction(QString());
    a->setObjectName(QString::fromLatin1(id));
    QObject::connect(a, &QAction::triggered, &menu_, effect);
  };
  add("quick", [this] { windows_.open_quick_window(); });
  add("open", [this] { windows_.show_main_window(); });
  add("quit", [] { request_exit(0); });
  set_language(language);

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

void Tray::set_language(Language language) {
  const QList<QAction*> actions = menu_.actions();
  for (size_t i = 0; i < std::size(kEntryTexts); ++i) {
    const std::string_view text = shell_text(kEntryTexts[i], language);
    actions[static_cast<qsizetype>(i)]->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
}

}  // namespace tessary
