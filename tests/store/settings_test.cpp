/*
 * Drives the "settings" action through the fixture's call and error_of, then checks three results:
 * the text kept under the meta key "settings", the snapshot that is answered, and what the fake
 * platform recorded. Payloads are raw JSON written in the order the store keeps, so the stored
 * text can be compared byte for byte. Two further groups need no action: one gives key texts
 * straight to parse_hotkey, the other puts raw text into a store and reads it back with
 * read_settings.
 */
#include "core/store/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/user_texts.h"
#include "tests/support/links.h"
#include "tests/support/vault_fixture.h"

namespace tessary {
namespace {

using testing::VaultTest;
using SettingsAction = VaultTest;

// A complete payload without the optional hotkey and density. Tests recognise the stored record
// afterwards by its theme, "dark".
const char* kDark =
    R"({"tray":true,"update_mode":"notify","backup":false,"backup_dir":"","theme":"dark","locale":"en"})";

// The folder goes through json_quote because a path may hold characters that JSON must escape; one
// test even passes a NUL byte.
std::string with_backup_dir(const std::string& dir) {
  return R"({"tray":true,"update_mode":"notify","backup":false,"backup_dir":)" + json_quote(dir) +
         R"(,"theme":"dark","locale":"en"})";
}

TEST_F(SettingsAction, StoresTheRecordInFieldOrderAndAnswersASnapshot) {
  // The folder has to exist before the call, since a missing one would leave the stored root as it
  // was.
  const std::string folder = (dir.path() / "b k").string();
  std::filesystem::create_directory(folder);
  Json snap = call("settings", with_backup_dir(folder));
  // The outer * opens the Result of the read, the inner one the optional value. Equality of the
  // whole text also shows that hotkey and density are left out while they have their defaults.
  EXPECT_EQ(**store().meta_get("settings"), with_backup_dir(folder));
  EXPECT_EQ(snap["settings"]["theme"], "dark");
  EXPECT_EQ(snap["backup_dir"], folder);  // used unchanged as the backups root
  EXPECT_EQ(platform.tray_visibility, std::vector<bool>{true});
  EXPECT_EQ(platform.quick_closes, 0);
}

TEST_F(SettingsAction, TurningTheTrayOffHidesItAndTheQuickWindow) {
  call(
      "settings",
      R"({"tray":false,"update_mode":"download","backup":true,"backup_dir":"","theme":"system","locale":"zh"})");
  EXPECT_EQ(platform.tray_visibility, std::vector<bool>{false});
  EXPECT_EQ(platform.quick_closes, 1);
  // One accepted change is announced once.
  EXPECT_EQ(platform.vault_changed, 1);
}

TEST_F(SettingsAction, RefusedPayloadsWriteNothing) {
  call("settings", kDark);
  // Taken after one accepted call, so the refused payloads below are measured against a real
  // record and not an empty store.
  const std::string stored = **store().meta_get("settings");
  struct Case {
    std::string payload;
    // A value outside its allowed list gives the fixed text "无效设置" and nothing more, which the
    // loop checks with equality. Errors of shape, such as a missing field or a wrong type, name
    // the field in backquotes, so a substring is enough.
    std::string error_contains;
  } cases[] = {
      {R"({"tray":true,"update_mode":"notify","backup":true,"backup_dir":"","theme":"Dark","locale":"zh"})",
       "无效设置"},
      {R"({"tray":true,"update_mode":"auto","backup":true,"backup_dir":"","theme":"dark","locale":"zh"})",
       "无效设置"},
      {R"({"tray":true,"update_mode":"notify","backup":true,"backup_dir":"","theme":"dark","locale":"fr"})",
       "无效设置"},
      {R"({"tray":true,"update_mode":"notify","backup":true,"backup_dir":"","theme":"dark"})",
       "`locale`"},
      {R"({"tray":"yes","update_mode":"notify","backup":true,"backup_dir":"","theme":"dark","locale":"zh"})",
       "`tray`"},
      {R"({"tray":true,"update_mode":"notify","backup":1,"backup_dir":"","theme":"dark","locale":"zh"})",
       "`backup`"},
      {R"({"tray":true,"update_mode":"notify","backup":true,"backup_dir":null,"theme":"dark","locale":"zh"})",
       "`backup_dir`"},
      {R"({"tray":true,"tray":false,"update_mode":"notify","backup":true,"backup_dir":"","theme":"dark","locale":"zh"})",
       "duplicate"},
      {"null", "object"},
      {"[1]", "object"},
  };
  for (const auto& c : cases) {
    std::string error = error_of("settings", c.payload);
    EXPECT_NE(error.find(c.error_contains), std::string::npos) << c.payload << " -> " << error;
    if (c.error_contains == "无效设置") {
      EXPECT_EQ(error, "无效设置");
    }
  }
  // Both checks come after the loop: the text is still that of kDark, and the single tray entry is
  // from the kDark call, so no refused payload reached the platform.
  EXPECT_EQ(**store().meta_get("settings"), stored);
  EXPECT_EQ(platform.tray_visibility.size(), 1u);
}

// Only the folder picker may point backups elsewhere; the page may name an existing, real
// folder by its absolute path or go back to the default, and otherwise the stored root stays.
TEST_F(SettingsAction, BackupDirTakesOnlyAnAbsolutePathToARealFolder) {
  namespace fs = std::filesystem;
  // "chosen" becomes the stored root through the picker and must survive each refused path below;
  // "other" is a real folder that is named in acceptable and unacceptable ways.
  const fs::path chosen = dir.path() / "chosen";
  const fs::path other = dir.path() / "other";
  fs::create_directories(chosen);
  fs::create_directories(other / "inner");
  // The link leads to a real folder, so "link" and "link/inner" both exist on disk and are turned
  // down only because a link is on the way.
  testing::make_directory_link(other, dir.path() / "link");
  std::ofstream(dir.path() / "plain-file") << "x";
  // The answer must be scripted before "choose-backup" runs, because the fake picker returns
  // whatever this field holds at that moment.
  platform.folder_answer = chosen;
  call("choose-backup");

  // Relative paths, paths through a link, a missing folder, a plain file, "." and ".." parts, an
  // embedded NUL and a URL. The NUL case passes its length, 3, because a string built from the
  // bare literal would end at the NUL and be empty.
  for (const std::string& refused :
       {std::string("backups"), std::string("../../etc"), std::string("~/x"),
        (dir.path() / "link").string(), (dir.path() / "link" / "inner").string(),
        (dir.path() / "missing").string(), (dir.path() / "plain-file").string(),
        (other / "inner" / "..").string(), (other / "." / "inner").string(),
        other.string() + std::string("\0/x", 3), std::string("https://example.com/x")}) {
    // A folder that is not accepted is no error: call succeeds, the root stays "chosen" and the
    // other fields are still written.
    call("settings", with_backup_dir(refused));
    EXPECT_EQ(read_settings(store())->backup_dir, chosen.string()) << refused;
    EXPECT_EQ(read_settings(store())->theme, "dark");  // the rest of the payload is stored
  }
  // The same folder is accepted under its plain absolute path, so the refusals above came from how
  // it was named.
  call("settings", with_backup_dir(other.string()));
  EXPECT_EQ(read_settings(store())->backup_dir, other.string());
  call("settings", with_backup_dir(""));
  EXPECT_EQ(read_settings(store())->backup_dir, "");
}

// Shows the order inside the action: the record is written first, then the tray is set, and the
// change is announced after that. A tray error therefore leaves the new record in place but stops
// the announcement.
TEST_F(SettingsAction, ATrayFailureIsTheErrorButTheRecordStaysStored) {
  platform.tray_error = "tray gone";
  EXPECT_EQ(error_of("settings", kDark), "tray gone");
  EXPECT_EQ(read_settings(store())->theme, "dark");
  EXPECT_EQ(platform.vault_changed, 0);
}

// Parsing ignores case and accepts other names for a key, but text() gives one spelling:
// "super+shift+k" becomes "Shift+Super+K". A function key may stand alone, as F12 does, while K
// needs Ctrl, Alt or Super, and Shift by itself is not enough.
TEST(ParseHotkey, ReadsKeyTextsInAnySpellingAndSaysWhatIsWrong) {
  struct Good {
    const char* text;
    const char* spelled;
    // The key's name for the platform can differ from the spelled one: PageDown is "Next" and
    // Enter is "Return".
    const char* keysym;
  } good[] = {
      {"Ctrl+Alt+Space", "Ctrl+Alt+Space", "space"},
      {"super+shift+k", "Shift+Super+K", "k"},
      {"Control+Meta+pgdn", "Ctrl+Super+PageDown", "Next"},
      {"Alt+7", "Alt+7", "7"},
      {"F12", "F12", "F12"},
      {"Shift+f24", "Shift+F24", "F24"},
      {"Ctrl+\\", "Ctrl+\\", "backslash"},
      {"Ctrl+Return", "Ctrl+Enter", "Return"},
  };
  for (const auto& g : good) {
    auto parsed = parse_hotkey(g.text);
    // ASSERT stops the test here, since the lines below reach into the parsed value.
    ASSERT_TRUE(parsed) << g.text << ": " << parsed.error();
    EXPECT_EQ(parsed->text(), g.spelled);
    EXPECT_EQ(parsed->keysym, g.keysym);
  }
  struct Bad {
    const char* text;
    // An empty last part means the key is missing, as in "Ctrl++", while an empty part before a
    // key is a surplus plus sign, as in "Ctrl++K". F0 and F25 lie just outside the accepted
    // function keys.
    const char* error_contains;
  } bad[] = {
      {"Ctrl+Alt+", "缺少按键"},
      {"Ctrl+Alt+Spacebar", "不认识的按键“Spacebar”"},
      {"Ctrl+Hyper+K", "“Hyper”不是修饰键"},
      {"Ctrl+Ctrl+K", "重复"},
      {"Shift+K", "需要 Ctrl、Alt 或 Super"},
      {"K", "需要 Ctrl、Alt 或 Super"},
      {"Alt+F25", "不认识的按键"},
      {"Alt+F0", "不认识的按键"},
      {"Ctrl++", "缺少按键"},
      {"Ctrl++K", "多余的“+”"},
      {"", "缺少按键"},
  };
  for (const auto& b : bad) {
    auto parsed = parse_hotkey(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_NE(parsed.error().find(b.error_contains), std::string::npos)
        << b.text << " -> " << parsed.error();
  }
  // In English the same faults name the key text and the part at fault.
  EXPECT_EQ(error_text(parse_hotkey("Ctrl+Hyper+K").take_error(), Language::English),
            "Invalid shortcut \"Ctrl+Hyper+K\": \"Hyper\" is not a modifier (use Ctrl, Alt, "
            "Shift or Super)");
  EXPECT_EQ(error_text(parse_hotkey("Ctrl+Alt+Spacebar").take_error(), Language::English),
            "Invalid shortcut \"Ctrl+Alt+Spacebar\": unknown key \"Spacebar\"");
}

// The key is stored only once it differs from the default, in its one spelling; a payload
// without it keeps the stored key; a refused key writes nothing.
TEST_F(SettingsAction, TheGlobalKeyIsCheckedStoredAndHandedToThePlatform) {
  // The closing brace is left off so that each call can add a hotkey or end the object.
  const std::string six =
      R"({"tray":true,"update_mode":"notify","backup":false,"backup_dir":"","theme":"dark","locale":"en")";
  call("settings", six + "}");
  EXPECT_EQ(**store().meta_get("settings"), six + "}");
  Json snap = call("settings", six + R"(,"hotkey":"super+shift+k"})");
  EXPECT_EQ(**store().meta_get("settings"), six + R"(,"hotkey":"Shift+Super+K"})");
  EXPECT_EQ(snap["settings"]["hotkey"], "Shift+Super+K");
  // Leaving the field out differs from sending "": here the earlier key is kept, whereas the empty
  // text further down clears it.
  call("settings", six + "}");
  EXPECT_EQ(read_settings(store())->hotkey, "Shift+Super+K");

  EXPECT_NE(error_of("settings", six + R"(,"hotkey":"Ctrl+Nope"})").find("不认识的按键“Nope”"),
            std::string::npos);
  EXPECT_NE(error_of("settings", six + R"(,"hotkey":7})").find("`hotkey`"), std::string::npos);
  EXPECT_EQ(read_settings(store())->hotkey, "Shift+Super+K");

  call("settings", six + R"(,"hotkey":""})");  // no global key
  EXPECT_EQ(read_settings(store())->hotkey, "");
  // Four accepted calls give four entries: the default, the new key, the kept key and none. The
  // platform is told even when the key did not change, and the two refused calls add nothing.
  EXPECT_EQ(platform.hotkeys,
            (std::vector<std::string>{kDefaultHotkey, "Shift+Super+K", "Shift+Super+K", ""}));
}

// The desktop's own windows and menus hear the language of every accepted change, and
// only of those.
TEST_F(SettingsAction, TheLanguageIsHandedToThePlatform) {
  const std::string five =
      R"({"tray":true,"update_mode":"notify","backup":false,"backup_dir":"","theme":"dark",)";
  call("settings", five + R"("locale":"en"})");
  call("settings", five + R"("locale":"zh"})");
  EXPECT_FALSE(error_of("settings", five + R"("locale":"fr"})").empty());
  // The refused "fr" adds no entry.
  EXPECT_EQ(platform.languages, (std::vector<Language>{Language::English, Language::Chinese}));
}

// The list's density is stored only once it differs from "compact"; a payload without it
// keeps the stored one; any other value is refused and writes nothing.
TEST_F(SettingsAction, TheDensityIsCheckedAndStoredOnlyWhenChanged) {
  const std::string six =
      R"({"tray":true,"update_mode":"notify","backup":false,"backup_dir":"","theme":"dark","locale":"en")";
  // Sending the default explicitly has the same effect as leaving it out: the stored text has no
  // density, but the snapshot still reports "compact".
  Json snap = call("settings", six + R"(,"density":"compact"})");
  EXPECT_EQ(**store().meta_get("settings"), six + "}");
  EXPECT_EQ(snap["settings"]["density"], "compact");
  call("settings", six + R"(,"density":"comfortable"})");
  EXPECT_EQ(**store().meta_get("settings"), six + R"(,"density":"comfortable"})");
  snap = call("settings", six + "}");
  EXPECT_EQ(snap["settings"]["density"], "comfortable");
  // Each item is raw JSON, quotes included. The empty text is refused here, although it is a valid
  // value for hotkey.
  for (const char* refused : {R"("dense")", R"("")", "1"}) {
    EXPECT_FALSE(error_of("settings", six + R"(,"density":)" + refused + "}").empty()) << refused;
    EXPECT_EQ(read_settings(store())->density, "comfortable") << refused;
  }
}

// The text is written with meta_set, past the checks of the action. One missing or wrongly typed
// known field, or text after the object, discards the whole record rather than that field alone,
// and the read still succeeds.
TEST(ReadSettings, UnreadableStoredValuesFallBackToTheDefaultsSilently) {
  testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  struct Case {
    const char* stored;
    // Filled by position: tray, update_mode, backup, backup_dir, theme, locale, then hotkey.
    // Members left off keep their defaults, so reordering Settings would change what these cases
    // mean.
    Settings expected;
  } cases[] = {
      {"{}", Settings{}},
      {"not json", Settings{}},
      {R"({"tray":false,"update_mode":"manual","backup":false,"backup_dir":"x","theme":"light","locale":"en"} x)",
       Settings{}},
      {R"({"tray":false,"update_mode":"manual","backup":false,"backup_dir":"x","theme":"light"})",
       Settings{}},
      {R"({"tray":0,"update_mode":"manual","backup":false,"backup_dir":"x","theme":"light","locale":"en"})",
       Settings{}},
      // Allowed-value lists are not applied on reading; unknown keys are ignored.
      {R"({"tray":false,"update_mode":"weekly","backup":false,"backup_dir":"x","theme":"Dark","locale":"en","extra":1})",
       Settings{false, "weekly", false, "x", "Dark", "en"}},
      {R"({"tray":false,"update_mode":"manual","backup":false,"backup_dir":"x","theme":"light","locale":"en","hotkey":"Alt+K"})",
       Settings{false, "manual", false, "x", "light", "en", "Alt+K"}},
      {R"({"tray":false,"update_mode":"manual","backup":false,"backup_dir":"x","theme":"light","locale":"en","hotkey":1})",
       Settings{}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->meta_set("settings", c.stored));
    auto s = read_settings(*store);
    ASSERT_TRUE(s) << c.stored;
    EXPECT_EQ(*s, c.expected) << c.stored;
  }
}

}  // namespace
}  // namespace tessary
