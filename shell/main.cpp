// tessary: the desktop program. A launch while it already runs hands its arguments to the
// running program (which shows its main window) and ends. `tessary --version` prints the
// version and `tessary --help` the usage, and both end.
//
// The version and the updater's public key are this executable's own (TESSARY_VERSION and
// TESSARY_UPDATE_PUBKEY, set per executable by the build), and so is TESSARY_TEST_HOOKS,
// which only the test builds set: the scripted pickers of the desktop tests.

#include <linux/close_range.h>
#include <malloc.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "shell/app_config.h"
#include "shell/exit_signals.h"
#include "shell/linux/x11_activation.h"
#include "shell/page_scheme.h"
#include "shell/program.h"
#include "shell/screen_reader_watch.h"
#include "shell/single_instance.h"

#ifndef TESSARY_TEST_HOOKS
#define TESSARY_TEST_HOOKS 0
#endif

namespace {

int fail_start(const char* message, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", message, error.c_str());
  return 1;
}

// After an installed update: the program file is now the new version; it takes this
// process's place, so exactly one instance runs, with the same environment and data.
int restart(const std::filesystem::path& executable) {
  // Nothing of this run may reach the new program but the standard streams.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  const std::string file = executable.string();
  char* const argv[] = {const_cast<char*>(file.c_str()), nullptr};
  execv(file.c_str(), argv);
  std::fprintf(stderr, "Tessary: the updated program could not be started: %s\n",
               std::strerror(errno));
  return 1;
}

// True for an argument that is a sign-in callback link ("mirabo:...", any case).
bool is_callback_link(const char* arg) {
  const size_t n = std::strlen(tessary::config::kDeepLinkScheme);
  return strncasecmp(arg, tessary::config::kDeepLinkScheme, n) == 0 && arg[n] == ':';
}

// The launch's startup-notification id: the launcher's, else one naming the X server's time
// now (a key bound in the desktop's settings runs the command without one). The window the
// launch shows takes the focus with that time, as a user's request made then.
QString startup_id_of_launch() {
  QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID");
  if (tessary::startup_id_time(id.toStdString()) != 0) return id;
  if (auto x11 = tessary::X11Activation::connect())
    return QStringLiteral("_TIME%1").arg(x11->server_time());
  return id;
}

int run(int argc, char** argv, tessary::BuildInfo build, bool& restart_requested) {
  using namespace tessary;
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // A callback link carries a one-time sign-in token, and the argument area is what
  // /proc/<pid>/cmdline shows every local user for the whole life of the process: the link
  // is kept in `args` only, wiped from that area, and left out of what Qt sees.
  // Qt's X11 platform takes the windows' WM_CLASS instance from -name.
  char name_option[] = "-name";
  std::string window_class(config::kWindowClassName);
  std::vector<char*> qt_argv{argv[0], name_option, window_class.data()};
  for (int i = 1; i < argc; ++i) {
    if (is_callback_link(argv[i]))
      std::memset(argv[i], 0, std::strlen(argv[i]));
    else
      qt_argv.push_back(argv[i]);
  }
  int qt_argc = static_cast<int>(qt_argv.size());
  qt_argv.push_back(nullptr);

  // Decided before any GUI starts, so a second launch ends at once.
  SingleInstance instance(QString::fromLatin1(config::kAppId));
  build.startup_id = startup_id_of_launch();
  auto role = instance.claim(args, build.startup_id);
  if (!role) return fail_start(config::kBuildFailureText, role.error());
  if (*role == SingleInstance::Role::HandedOver) return 0;

  // The engine keeps the page's accessibility tree only while Qt's accessibility is active;
  // on Linux it ignores Qt's state unless this is set. Qt's bridge turns it on when the
  // accessibility bus says an assistive technology (a screen reader) is on, but only at
  // start: the watch follows the bus from then on.
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
  const bool follow_screen_reader = ScreenReaderWatch::prepare();
  register_page_scheme();
  // The engine's dump of its graphics set-up is noise for users (QT_LOGGING_RULES still wins).
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication::setApplicationName(config::kProductName);
  QApplication::setApplicationVersion(QString::fromStdString(build.version));
  QApplication::setDesktopFileName(config::kAppId);
  QApplication qapp(qt_argc, qt_argv.data());
  QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program alive
  end_cleanly_on_signals();
  QIcon icon;
  for (const char* size : {"32x32", "128x128", "128x128@2x"})
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(size));
  QApplication::setWindowIcon(icon);
  std::unique_ptr<ScreenReaderWatch> screen_reader_watch;
  if (follow_screen_reader) screen_reader_watch = std::make_unique<ScreenReaderWatch>();

  Program program(instance, args, build);
  if (auto built = program.build(); !built)
    return fail_start(config::kBuildFailureText, built.error());
  if (auto set_up = program.setup(); !set_up)
    return fail_start(config::kSetupFailureText, set_up.error());
  int code = program.run();
  restart_requested = program.restart_requested();
  return code;
}

constexpr const char* kUsage =
    "Usage: tessary [--help | --version | --quick | LINK]\n"
    "\n"
    "Tessary keeps a library of prompts on this computer and copies them where you need\n"
    "them. Without an argument it starts, or brings the running Tessary to the front.\n"
    "\n"
    "  --quick     show the quick-copy window, or hide it when it has the focus; bind\n"
    "              this command to a key in your desktop's keyboard settings\n"
    "  LINK        a sign-in link (mirabo://auth?...), handed to the running Tessary\n"
    "  --version   print the version and exit\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "The library is kept in $XDG_DATA_HOME/Tessary (~/.local/share/Tessary), with daily\n"
    "backups (prompts.md to read, restore.json to restore) in its backups folder.\n";

}  // namespace

int main(int argc, char** argv) {
  // The library's texts come and go in blocks of megabytes (a first snapshot, a day's
  // backup): each gets its own mapping, so it goes back to the system once freed rather
  // than staying in the heap for the life of the program.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", tessary::config::kProductName, TESSARY_VERSION);
    return 0;
  }
  // Help is asked for anywhere on the line; it never starts the program.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Read now: once an update has replaced the file, /proc/self/exe names a deleted one.
  std::error_code error;
  tessary::BuildInfo build{TESSARY_VERSION, TESSARY_UPDATE_PUBKEY,
                           std::filesystem::read_symlink("/proc/self/exe", error),
                           TESSARY_TEST_HOOKS != 0, QString()};
  bool restart_requested = false;
  int code = run(argc, argv, build, restart_requested);
  // Everything of the run, the application object included, is gone by now.
  if (restart_requested && !build.executable.empty()) return restart(build.executable);
  return code;
}
