// page-harness: the page in any browser, against the real core, for development and tests.
//   page-harness [--data-dir DIR] [--port N] [--exit-with-parent]
//                [--update-key FILE] [--update-target FILE]
// Prints the page's URL as the first line of standard output, then serves until it is
// ended (SIGINT or SIGTERM). Without --data-dir the vault lives in a temporary folder that
// is removed at exit. --exit-with-parent ends it when the process that started it ends.
// The updater asks the service of TESSARY_SERVICE_URL, trusts the minisign public key file
// --update-key (none: every download is refused) and installs over --update-target (by
// default a file in a temporary folder); a restart is only counted (see harness_control.h).

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/net/http_client.h"
#include "core/net/service_config.h"
#include "shell/bridge/vault_bridge.h"
#include "shell/program_core.h"
#include "tools/page-harness/harness_control.h"
#include "tools/page-harness/harness_platform.h"
#include "tools/page-harness/page_server.h"
#include "tools/page-harness/socket_transport.h"

namespace {

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  char byte = 1;
  (void)!write(stop_pipe[1], &byte, 1);
}

// Ends the event loop on SIGINT and SIGTERM, so the temporary vault is removed.
void quit_on_signals(QCoreApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, stop_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(stop_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
}

int usage() {
  std::fputs(
      "usage: page-harness [--data-dir DIR] [--port N] [--exit-with-parent]\n"
      "                    [--update-key FILE] [--update-target FILE]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  QCoreApplication qt_app(argc, argv);

  std::string data_dir, update_key_file, update_target;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--exit-with-parent") {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() == 1) return 0;  // the parent is already gone
    } else if (option == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (option == "--update-key" && i + 1 < argc) {
      update_key_file = argv[++i];
    } else if (option == "--update-target" && i + 1 < argc) {
      update_target = argv[++i];
    } else if (option == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 0 || n > 65535) return usage();
      port = static_cast<int>(n);
    } else {
      return usage();
    }
  }

  QTemporaryDir scratch;
  if (data_dir.empty()) {
    if (!scratch.isValid()) {
      std::fprintf(stderr, "page-harness: no temporary folder: %s\n",
                   qPrintable(scratch.errorString()));
      return 1;
    }
    data_dir = scratch.path().toStdString();
  }

  QTemporaryDir update_scratch;
  if (update_target.empty()) {
    update_target = update_scratch.filePath(QStringLiteral("tessary")).toStdString();
    QFile program(QString::fromStdString(update_target));
    if (!program.open(QIODevice::WriteOnly) || program.write("harness program") < 0) {
      std::fprintf(stderr, "page-harness: cannot write %s\n", update_target.c_str());
      return 1;
    }
  }
  std::string update_key;
  if (!update_key_file.empty()) {
    QFile key(QString::fromStdString(update_key_file));
    if (!key.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "page-harness: cannot read %s\n", update_key_file.c_str());
      return 1;
    }
    update_key = key.readAll().toBase64().toStdString();
  }
  // The harness never reaches the real service: without TESSARY_SERVICE_URL its update
  // checks go to a closed loopback port and fail at once.
  const char* service_url = std::getenv("TESSARY_SERVICE_URL");
  const bool has_service = service_url && *service_url;
  auto client = has_service ? make_service_client()
                            : Result<std::shared_ptr<HttpClient>>(std::make_shared<HttpClient>(
                                  HttpClientOptions{.service_url = "http://127.0.0.1:1"}));
  if (!client) {
    std::fprintf(stderr, "page-harness: %s\n", client.error().c_str());
    return 1;
  }

  HarnessPlatform platform;
  BridgeTraffic traffic;
  // Given a service address, the vault syncs there too (a test's loopback service).
  auto core = ProgramCore::open({.data_dir = data_dir,
                                 .updater = {.current_version = "0.2.0",
                                             .arch = build_arch(),
                                             .public_key_base64 = update_key,
                                             .executable = update_target},
                                 .update_client = *client,
                                 .sync_client = has_service ? *client : nullptr},
                                platform, [&traffic] { ++traffic.restarts; });
  if (!core) {
    std::fprintf(stderr, "page-harness: %s\n", core.error().c_str());
    return 1;
  }
  AppState& app = (*core)->app();
  VaultBridge& bridge = (*core)->bridge();
  platform.set_vault_changed_handler([&bridge] { bridge.announce({.all = true, .state = true}); });
  QWebChannel channel;
  (*core)->publish(channel);
  const QString bridge_name = QString::fromLatin1(ProgramCore::kVaultObjectName);

  HarnessControl control(app, platform, traffic, bridge);
  QWebSocketServer sockets(QStringLiteral("page-harness"), QWebSocketServer::NonSecureMode);
  PageServer server(QStringLiteral(TESSARY_UI_DIR), sockets,
                    [&control](const ServedRequest& r) { return control.handle(r); });

  // The vault is reachable only from the harness's own page, never from another site.
  QObject::connect(&sockets, &QWebSocketServer::originAuthenticationRequired,
                   [&server](QWebSocketCorsAuthenticator* auth) {
                     auth->setAllowed(auth->origin() == server.origin());
                   });
  QObject::connect(&sockets, &QWebSocketServer::newConnection, [&] {
    while (QWebSocket* socket = sockets.nextPendingConnection())
      channel.connectTo(new SocketTransport(socket, bridge_name, traffic));
  });

  QString error;
  if (!server.listen(static_cast<quint16>(port), &error)) {
    std::fprintf(stderr, "page-harness: cannot listen on 127.0.0.1:%d: %s\n", port,
                 qPrintable(error));
    return 1;
  }
  quit_on_signals(qt_app);
  std::printf("%s/index.html\n", qPrintable(server.origin()));
  std::fflush(stdout);

  int code = qt_app.exec();
  (*core)->shut_down();
  return code;
}
