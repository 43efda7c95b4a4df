// The desktop's own words follow the settings' language: the tray menu changes when the
// settings action (on a worker thread) hands the platform a new language.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <thread>

#include "shell/qt_platform.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace tessary {
namespace {

// One application for the process, never destroyed: Qt's widgets need one, and its
// tear-down after the tests' static objects is not worth the risk.
void ensure_application() {
  static int argc = 1;
  static char name[] = "shell_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

QStringList menu_texts(const Tray& tray) {
  QStringList out;
  for (QAction* a : tray.menu().actions()) out << a->text();
  return out;
}

TEST(ShellTexts, TheTrayMenuSpeaksTheLanguageOfTheSettingsAndSwitchesWithThem) {
  ensure_application();
  Windows windows(nullptr, nullptr);
  Tray tray(windows, Language::Chinese);
  EXPECT_EQ(menu_texts(tray), (QStringList{"搜索并复制提示词", "打开完整窗口", "退出Tessary"}));

  QtPlatform platform;
  platform.attach(nullptr, &windows, &tray);
  for (auto [language, texts] :
       {std::pair{Language::English,
                  QStringList{"Search and copy a prompt", "Open the full window", "Quit Tessary"}},
        std::pair{Language::Chinese,
                  QStringList{"搜索并复制提示词", "打开完整窗口", "退出Tessary"}}}) {
    std::thread worker([&, language = language] { platform.set_language(language); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(menu_texts(tray), texts);
  }
}

}  // namespace
}  // namespace tessary
