#include "shell/program.h"

#include <QApplication>
#include <QFile>
#include <QSystemTrayIcon>

#include "core/account/session_token.h"
#include "core/account/sign_in.h"
#include "core/command/app_state.h"
#include "core/command/restore_parts.h"
#include "core/command/sign_in_actions.h"
#include "core/net/http_client.h"
#include "core/net/service_config.h"
#include "core/platform/data_dir.h"
#include "core/store/settings.h"
#include "core/store/vault_store.h"
#include "shell/announcer.h"
#include "shell/app_config.h"
#include "shell/bridge/vault_bridge.h"
#include "shell/deep_link_registration.h"
#include "shell/global_hotkey.h"
#include "shell/linux/x11_activation.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace tessary {

Program::Program(SingleInstance& instance, QStringList args, BuildInfo build)
    : instance_(instance), args_(std::move(args)), build_(std::move(build)) {
  tasks_.setMaxThreadCount(4);
  if (build_.scripted_pickers)
    platform_.set_picker_script(qEnvironmentVariable("TESSARY_SCRIPTED_PICKER"));
}

Program::~Program() = default;

Result<void> Program::build() {
  // Facilities, in order. Single instance: claimed before the application object existed,
  // listening from now on. Deep links: deep_links_. Opener and dialogs: platform_.
  // Process restart: restart_requested(). The updater: set up with the shared client.
  TRY_VOID(instance_.listen([this](const QStringList& args, const QString& startup_id) {
    on_second_launch(args, startup_id);
  }));

  if (!QFile::exists(QString::fromLatin1(config::kPageResourcePrefix) + "/index.html"))
    return fail("the page is missing from the program's resources");
  // Off the record: the page keeps nothing of its own, so the engine needs no storage.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->installUrlSchemeHandler(config::kPageScheme, &scheme_handler_);
  profile_->setUrlRequestInterceptor(&request_guard_);
  windows_ = std::make_unique<Windows>(profile_.get(), &channel_);
  // A restore's chooser opens among the backups, not in the home folder.
  windows_->set_chooser_folder([this] {
    auto folder = core_ ? restore_chooser_folder(core_->app()) : std::nullopt;
    return folder ? QString::fromStdString(folder->string()) : QString();
  });
  windows_->create_main_window();
  return ok();
}

Result<void> Program::setup() {
  // 1, 2. The store, and AppState with the shared HTTP client, published to the pages.
  TRY_ASSIGN(auto client, make_service_client());
  TRY_ASSIGN(core_, ProgramCore::open({.data_dir = default_data_dir(),
                                       .updater = {.current_version = build_.version,
                                                   .arch = build_arch(),
                                                   .public_key_base64 = build_.update_public_key,
                                                   .executable = build_.executable},
                                       .update_client = client,
                                       .sync_client = client},
                                      platform_, [this] {
                                        restart_requested_ = true;
                                        request_exit(0);
                                      }));
  AppState& app = core_->app();
  Settings settings;
  {
    TRY_ASSIGN(auto store, app.lock_store());
    // A token left in the vault by an earlier build moves to the credential store; when
    // that fails it stays where it was and the next start tries again.
    (void)move_session_token_out_of_vault(*store);
    TRY_ASSIGN(settings, read_settings(*store));
  }
  platform_.set_updater(&core_->updater());
  core_->bridge().defer_automatic_backups();
  core_->publish(channel_);

  // 3, 4. The tray icon and its menu, visible per the setting; the windows, menu and
  // dialogs in the settings' language.
  tray_ = std::make_unique<Tray>(*windows_, text_language(settings));
  tray_->set_visible(settings.tray);
  platform_.attach(&core_->bridge(), windows_.get(), tray_.get());
  platform_.set_language(text_language(settings));
  windows_->set_main_hides_on_close([this] { return main_hides_on_close(); });

  // The global key of the quick window, as the settings name it.
  hotkey_ = std::make_unique<GlobalHotkey>();
  QObject::connect(hotkey_.get(), &GlobalHotkey::pressed,
                   [this](quint32 time) { windows_->toggle_quick_window(time); });
  hotkey_->set_key(QString::fromStdString(settings.hotkey));
  platform_.set_hotkey(hotkey_.get());
  channel_.registerObject(config::kHotkeyObjectName, hotkey_.get());
  // What the pages confirm (a copy, a save) is also said to a screen reader.
  announcer_ =
      std::make_unique<Announcer>(windows_->find(QString::fromLatin1(config::kMainWindow.label)));
  channel_.registerObject(config::kAnnouncerObjectName, announcer_.get());

  // 5. This program handles mirabo:// links for the current user.
  TRY_VOID(register_deep_link_handler(QCoreApplication::applicationFilePath()));

  // 6, 7. Every delivered link, the launch's own included, completes a sign-in on a task.
  deep_links_.set_handler([this](const QString& url) {
    // The account's first sync follows at once, not at the end of the loop's pause.
    tasks_.start([this, url = url.toStdString()] {
      if (complete_sign_in(core_->app(), url)) core_->sync_soon();
    });
  });
  deep_links_.deliver(deep_links_of_launch(args_));

  // 8. The background sync: a run, then 30 seconds after each run ends.
  core_->start_sync();
  if (args_.contains(QStringLiteral("--quick")))
    windows_->open_quick_window(startup_id_time(build_.startup_id.toStdString()));
  return ok();
}

void Program::on_second_launch(const QStringList& args, const QString& startup_id) {
  // The launch's time is the user's request, which the window shown takes the focus with.
  const uint32_t time = startup_id_time(startup_id.toStdString());
  // `tessary --quick`, bound to a key in the desktop's settings, is the global hotkey.
  if (args.contains(QStringLiteral("--quick"))) {
    windows_->toggle_quick_window(time);
    return;
  }
  deep_links_.deliver(deep_links_of_launch(args));
  windows_->show_main_window(time);
}

bool Program::main_hides_on_close() {
  // Without a system tray a hidden window could never come back, and the program would
  // live on unseen: close it as with the tray setting off.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  // Blocking is safe here: no code waits for the UI thread while it holds the store lock
  // (see qt_platform.h), so this wait is as short as the current database work.
  auto store = core_->app().lock_store();
  if (!store) return false;
  auto settings = read_settings(**store);
  return settings && settings->tray;
}

int Program::run() {
  int code = QApplication::exec();
  // Pickers waiting for the UI thread are answered "cancelled", then every worker ends
  // before the state they use goes away.
  platform_.shut_down();
  // Requests in flight are cut short first, so that sign-in tasks end promptly too.
  if (core_) core_->shut_down();
  tasks_.waitForDone();
  instance_.release();
  return code;
}

}  // namespace tessary
