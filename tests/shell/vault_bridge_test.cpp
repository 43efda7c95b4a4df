#include "shell/bridge/vault_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "core/account/session_token.h"
#include "core/net/http_client.h"
#include "core/store/settings.h"
#include "shell/program_core.h"
#include "tests/support/fake_platform.h"
#include "tests/support/scripted_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_fixture.h"

namespace tessary::testing {
namespace {

// The bridge delivers its signal through Qt's event loop, which needs an application
// object: one for the whole test program.
void ensure_qt_application() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "shell_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds, for at most ten seconds.
bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::string new_entry(const std::string& title) {
  return Json{{"id", ""},   {"title", title},      {"body", "b"},
              {"tags", Json::array()}, {"created_at", ""}, {"updated_at", ""}}
      .dump();
}

class VaultBridgeTest : public VaultTest {
 protected:
  void SetUp() override {
    ensure_qt_application();
    VaultTest::SetUp();
    bridge = std::make_unique<VaultBridge>(*app);
    QObject::connect(bridge.get(), &VaultBridge::vaultChanged, [this](const QString& change) {
      heard.push_back(Json::parse(change.toStdString()));
    });
  }
  void TearDown() override { bridge.reset(); }

  // The envelope of a page's call, parsed.
  Json ask(const QString& window, const QString& action, const std::string& payload = "null") {
    QFuture<QString> answer = bridge->call(window, action, QString::fromStdString(payload));
    answer.waitForFinished();
    return Json::parse(answer.result().toStdString());
  }
  // The announcements made so far, once the bridge's thread has delivered them.
  const std::vector<Json>& announced() {
    QCoreApplication::sendPostedEvents();
    return heard;
  }

  std::unique_ptr<VaultBridge> bridge;
  std::vector<Json> heard;
};

// The page that saved hears its own change, named as its own, with the saved id: it can
// tell it from a change made elsewhere. A caller without a window is named by nobody.
TEST_F(VaultBridgeTest, ACallAnnouncesWhatItChangedNamingItsWindow) {
  Json saved = ask("A", "save", new_entry("First"));
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string id = saved["ok"]["id"];
  ASSERT_EQ(announced().size(), 1u);
  EXPECT_EQ(heard[0]["window"], "A");
  EXPECT_EQ(heard[0]["all"], false);
  EXPECT_EQ(heard[0]["ids"], Json::array({id}));
  EXPECT_EQ(heard[0]["n"], 1);

  QFuture<QString> answer = bridge->vault("delete", QString::fromStdString(Json{{"id", id}}.dump()));
  answer.waitForFinished();
  Json snapshot = Json::parse(answer.result().toStdString())["ok"];
  EXPECT_TRUE(snapshot.contains("entries")) << "a caller without a window gets the snapshot";
  ASSERT_EQ(announced().size(), 2u);
  EXPECT_EQ(heard[1]["window"], "");
  EXPECT_EQ(heard[1]["n"], 2);
  // Announced by the bridge alone: a second, vaguer event would make every window ask for
  // everything again.
  EXPECT_EQ(platform.vault_changed, 0);
}

// Reading changes nothing, and neither does a call that fails: nobody is told to ask again.
TEST_F(VaultBridgeTest, CallsThatChangeNothingAnnounceNothing) {
  const std::string id = ask("A", "save", new_entry("Entry"))["ok"]["id"];
  announced();
  heard.clear();
  struct Case {
    const char* action;
    std::string payload;
    bool fails;
  } cases[] = {
      {"snapshot", "null", false},
      {"overview", "null", false},
      {"rows", R"({"view":"library","query":"","order":"used","offset":0,"limit":10})", false},
      {"entry", Json{{"id", id}}.dump(), false},
      {"save", R"({"title":7})", true},
      {"rows", R"({"view":"nowhere"})", true},
      {"no-such-action", "null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Json answer = ask("A", c.action, c.payload);
    EXPECT_EQ(answer.contains("error"), c.fails) << answer.dump().substr(0, 200);
    if (c.fails) {
      EXPECT_TRUE(answer["error"].contains("code"));
      EXPECT_TRUE(answer["error"].contains("en"));
      EXPECT_TRUE(answer["error"].contains("zh"));
    }
  }
  EXPECT_EQ(announced().size(), 0u);
}

// With the backups deferred, a save notes the day's backup due; written later, it fails
// (its folder lies under a file), and the warning it leaves is announced as a change of
// state, by nobody's call.
TEST_F(VaultBridgeTest, ADeferredBackupsChangedWarningIsAnnounced) {
  const auto blocker = dir.path() / "a-file";
  std::ofstream(blocker) << "x";
  Settings settings;
  settings.backup = true;
  settings.backup_dir = (blocker / "backups").string();
  ASSERT_TRUE(store().meta_set("settings", write_settings_record(settings)));
  bridge->defer_automatic_backups();

  ASSERT_TRUE(ask("A", "save", new_entry("Entry")).contains("ok"));
  ASSERT_EQ(announced().size(), 1u);  // the save itself
  bridge->wait_for_invocations();     // writes the backup still due, as at exit
  ASSERT_EQ(announced().size(), 2u);
  EXPECT_EQ(heard[1]["window"], "");
  EXPECT_EQ(heard[1]["state"], true);
  EXPECT_EQ(heard[1]["ids"], Json::array());

  Json overview = ask("A", "overview")["ok"];
  ASSERT_EQ(overview["warning"].size(), 1u) << overview.dump();
  EXPECT_EQ(overview["warning"][0]["code"], "automatic-backup-failed");
}

// A page's end of the channel, as qwebchannel.js speaks it: it keeps every message the
// channel sends.
class PageEnd : public QWebChannelAbstractTransport {
 public:
  void sendMessage(const QJsonObject& message) override { sent.push_back(message); }
  void say(const QJsonObject& message) { emit messageReceived(message, this); }

  // The values of every `signal` of `object` received so far.
  std::vector<std::string> signals_of(const QString& object, int signal) const {
    std::vector<std::string> out;
    for (const QJsonObject& m : sent)
      if (m["type"].toInt() == 1 && m["object"].toString() == object &&
          m["signal"].toInt() == signal)
        out.push_back(m["args"].toArray().at(0).toString().toStdString());
    return out;
  }

  std::vector<QJsonObject> sent;
};

// The background sync belongs to no window: what its pull brings is announced once, and
// every window connected to the channel hears it.
TEST(ProgramCoreSync, ABackgroundSyncsChangeReachesEveryWindow) {
  ensure_qt_application();
  TempDir dir;
  ScriptedService service;
  AcceptingSyncService remote(service);
  remote.put({{"id", "from-elsewhere"},
              {"title", "From elsewhere"},
              {"body", "b"},
              {"tags", Json::array()},
              {"created_at", "2024-05-01T08:30:00.000Z"},
              {"updated_at", "2024-05-01T08:30:00.000Z"},
              {"revision", 1}});
  FakePlatform platform;
  auto client = std::make_shared<HttpClient>(HttpClientOptions{.service_url = service.url()});
  auto core = ProgramCore::open(
      {.data_dir = dir.path() / "data", .updater = {.current_version = "0.2.0"}, .sync_client = client},
      platform, [] {});
  ASSERT_TRUE(core) << core.error();
  {
    auto store = (*core)->app().lock_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_session_token(**store, "acc-1", "session-token"));
    ASSERT_TRUE((*store)->meta_set("user", R"({"id":"acc-1","email":"a@example.com"})"));
    ASSERT_TRUE((*store)->meta_set("owner", "acc-1"));
  }

  QWebChannel channel;
  (*core)->publish(channel);
  const QString vault = QString::fromLatin1(ProgramCore::kVaultObjectName);
  const int signal = (*core)->bridge().metaObject()->indexOfSignal("vaultChanged(QString)");
  PageEnd windows[2];
  for (PageEnd& window : windows) {
    channel.connectTo(&window);
    window.say({{"type", 3}, {"id", 0}});  // init
    window.say({{"type", 7}, {"object", vault}, {"signal", signal}});  // connect to the signal
  }

  (*core)->start_sync();
  const auto pulled = [&](const PageEnd& window) {
    for (const std::string& text : window.signals_of(vault, signal)) {
      Json change = Json::parse(text);
      const Json& ids = change["ids"];
      if (change["all"] == true || std::find(ids.begin(), ids.end(), "from-elsewhere") != ids.end())
        return true;
    }
    return false;
  };
  EXPECT_TRUE(spin_until([&] { return pulled(windows[0]) && pulled(windows[1]); }));
  (*core)->shut_down();
  for (PageEnd& window : windows) {
    for (const std::string& text : window.signals_of(vault, signal))
      EXPECT_EQ(Json::parse(text)["window"], "") << text;
    channel.disconnectFrom(&window);
  }
}

}  // namespace
}  // namespace tessary::testing
