#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include "shell/app_config.h"
#include "shell/page_scheme.h"

namespace tessary::testing {
namespace {

// The program cannot send the policy as a header, so the page must carry exactly the
// configured one, first in <head>, where it governs everything after it.
TEST(PagePolicy, ThePageDeclaresTheConfiguredPolicyFirstInItsHead) {
  QFile page(QStringLiteral(TESSARY_SOURCE_DIR "/ui/index.html"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(page.readAll());
  QRegularExpression first_in_head(
      R"re(<head>\s*<meta http-equiv="Content-Security-Policy" content="([^"]*)">)re");
  auto match = first_in_head.match(html);
  ASSERT_TRUE(match.hasMatch());
  EXPECT_EQ(match.captured(1).toStdString(), config::kContentSecurityPolicy);
}

// A window may only (re)load the page itself; any other address, even of the same origin,
// would strand it on an error page without the bridge.
TEST(PagePolicy, OnlyThePageDocumentMayLoadInAWindow) {
  for (const char* page : {"tessary://app/index.html", "tessary://app/index.html?quick=1"})
    EXPECT_TRUE(is_page_document(QUrl(QString::fromLatin1(page)))) << page;
  for (const char* other :
       {"tessary://app/anything", "tessary://app/", "tessary://app", "tessary://app/style.css",
        "tessary://app/index.html?quick=2", "tessary://app/index.html?quick=1&x=1",
        "tessary://app/index.html?", "tessary://app/index.html#x", "tessary://app/Index.html",
        "tessary://app/./index.html", "tessary://app:1/index.html", "tessary://u@app/index.html",
        "tessary://other/index.html", "https://app/index.html", "file:///index.html"})
    EXPECT_FALSE(is_page_document(QUrl(QString::fromLatin1(other)))) << other;
}

}  // namespace
}  // namespace tessary::testing
