// tessary: the desktop program. A launch while it already runs hands its arguments to the
// running program (which shows its main window) and ends.

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <cstdio>

#include "shell/app_config.h"
#include "shell/exit_signals.h"
#include "shell/page_scheme.h"
#include "shell/program.h"
#include "shell/single_instance.h"

namespace {

int fail_start(const char* message, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", message, error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  // Decided before any GUI starts, so a second launch ends at once.
  SingleInstance instance(QString::fromLatin1(config::kAppId));
  auto role = instance.claim(args);
  if (!role) return fail_start(config::kBuildFailureText, role.error());
  if (*role == SingleInstance::Role::HandedOver) return 0;

  register_page_scheme();
  // The engine's dump of its graphics set-up is noise for users (QT_LOGGING_RULES still wins).
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication::setApplicationName(config::kProductName);
  QApplication::setApplicationVersion(config::kVersion);
  QApplication::setDesktopFileName(config::kAppId);
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program alive
  end_cleanly_on_signals();
  QIcon icon;
  for (const char* size : {"32x32", "128x128", "128x128@2x"})
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(size));
  QApplication::setWindowIcon(icon);

  Program program(instance, args);
  if (auto built = program.build(); !built) return fail_start(config::kBuildFailureText, built.error());
  if (auto set_up = program.setup(); !set_up)
    return fail_start(config::kSetupFailureText, set_up.error());
  return program.run();
}
