/*
 * Tests how mirabo links reach the program, from launch arguments to desktop registration. The
 * first three tests are tables over functions that return a list or text and touch no files. The
 * last runs the whole registration against a temporary directory, reached through the XDG
 * variables, so these must be set before each call that depends on them.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "shell/deep_link_registration.h"
#include "shell/deep_links.h"
#include "tests/support/temp_dir.h"

namespace tessary::testing {
namespace {

TEST(DeepLinks, OnlyOneMiraboUrlIsALaunchLink) {
  struct Case {
    QStringList args;
    bool link;
  } cases[] = {
      {{"mirabo://auth?state=s&token=t"}, true},
      {{"MIRABO://auth?state=s"}, true},
      {{"mirabo:whatever"}, true},  // the completion, not the shell, judges host and path
      {{}, false},
      {{"--help"}, false},
      {{"https://example.com/"}, false},
      {{"mirabo://auth?state=s", "mirabo://auth?state=t"}, false},
      {{"mirabo://auth?state=s", "--extra"}, false},
      {{"mirabo://a b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // An accepted launch returns its argument as typed, so MIRABO stays in capitals; a refused one
    // gives an empty list, and two links give none rather than the first.
    EXPECT_EQ(deep_links_of_launch(c.args), c.link ? c.args : QStringList());
  }
}

// Two layers of escaping add up. Quoting turns " into \" and the entry file's string rules double
// that backslash, giving \\"; a lone backslash becomes two, then four. A percent sign is doubled
// so it is not read as a field code like the closing %u.
TEST(DeepLinkRegistration, ExecLineQuotesAndEscapesThePath) {
  struct Case {
    QString path, exec;
  } cases[] = {
      {"/usr/bin/tessary", R"("/usr/bin/tessary" %u)"},
      {"/opt/My Apps/tessary", R"("/opt/My Apps/tessary" %u)"},
      {R"(/a"b/$x/`y`/c\d/100%)", R"("/a\\"b/\\$x/\\`y\\`/c\\\\d/100%%" %u)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    auto exec = desktop_exec_line(c.path);
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_EQ(*exec, c.exec);
  }
  // A newline would end the Exec line and start a second key, so such a path yields an error.
  EXPECT_FALSE(desktop_exec_line("/tmp/a\nExec=evil"));
}

// The new line goes directly below the section header. A missing section is appended after a blank
// line, and text without a final newline gets one first.
TEST(DeepLinkRegistration, DefaultHandlerIsSetAndEveryOtherLineKept) {
  const QString mime = "x-scheme-handler/mirabo";
  struct Case {
    QString before, after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/mirabo=t.desktop;\n"},
      {"[Added Associations]\ntext/plain=ed.desktop;",
       "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/mirabo=t.desktop;\n"},
      {"[Default Applications]\ntext/html=b.desktop;\n[Other]\nx=y\n",
       "[Default Applications]\nx-scheme-handler/mirabo=t.desktop;\ntext/html=b.desktop;\n"
       "[Other]\nx=y\n"},
      {"[Default Applications]\nx-scheme-handler/mirabo=old.desktop;\ntext/html=b.desktop;\n",
       "[Default Applications]\nx-scheme-handler/mirabo=t.desktop;\ntext/html=b.desktop;\n"},
      // A key of the same name in another section is not the default.
      {"[Removed Associations]\nx-scheme-handler/mirabo=t.desktop;\n[Default Applications]\n",
       "[Removed Associations]\nx-scheme-handler/mirabo=t.desktop;\n[Default Applications]\n"
       "x-scheme-handler/mirabo=t.desktop;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.toStdString());
    EXPECT_EQ(with_default_handler(c.before, mime, "t.desktop"), c.after);
  }
}

TEST(DeepLinkRegistration, WritesTheEntryAndTheDefaultAndLeavesThemAloneWhenCurrent) {
  TempDir dir;
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
  const QString config = QString::fromStdString((dir / "config").string());
  const QString entry = QString::fromStdString((dir / "data" / "applications").string()) + "/" +
                        deep_link_entry_name();
  // Only the config directory is made here; registration has to create data/applications itself.
  std::filesystem::create_directories(dir / "config");
  {
    // The inner scope closes the file, which flushes the text before registration reads it.
    QFile f(config + "/mimeapps.list");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Default Applications]\ntext/html=browser.desktop;\n");
  }
  ASSERT_TRUE(register_deep_link_handler("/usr/bin/tessary"));
  QFile e(entry);
  ASSERT_TRUE(e.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(e.readAll());
  // The leading newline in the pattern proves the key starts its own line.
  EXPECT_TRUE(text.contains("\nExec=\"/usr/bin/tessary\" %u\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/mirabo;\n"));
  QFile m(config + "/mimeapps.list");
  ASSERT_TRUE(m.open(QIODevice::ReadOnly));
  EXPECT_EQ(m.readAll(),
            "[Default Applications]\nx-scheme-handler/mirabo=" + deep_link_entry_name().toUtf8() +
                ";\ntext/html=browser.desktop;\n");

  // Unchanged content is not rewritten (the files keep their inode).
  const auto before = QFileInfo(entry).fileTime(QFileDevice::FileModificationTime);
  ASSERT_TRUE(register_deep_link_handler("/usr/bin/tessary"));
  EXPECT_EQ(QFileInfo(entry).fileTime(QFileDevice::FileModificationTime), before);

  // A data home that cannot be written ends the registration with a reason.
  qputenv("XDG_DATA_HOME", "/proc/no-such-place");
  // Directories cannot be created under /proc, even by root. The config home is still writable, so
  // one good location is not enough for success.
  EXPECT_FALSE(register_deep_link_handler("/usr/bin/tessary"));
}

}  // namespace
}  // namespace tessary::testing
