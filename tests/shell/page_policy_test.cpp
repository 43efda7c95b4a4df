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

// A large answer is fetched once, by the program's own page, at the exact name it was
// given; every other request finds nothing, and the oldest unfetched answers give way.
TEST(PagePolicy, AHandedAnswerGoesOnceToThePageAlone) {
  HandedAnswers answers;
  const QUrl page(QStringLiteral("tessary://app/index.html"));
  const auto at = [](const QString& path) { return QUrl(QStringLiteral("tessary://app") + path); };
  const QString path = answers.keep("{\"a\":1}");
  ASSERT_TRUE(path.startsWith(QLatin1String(HandedAnswers::kPathPrefix)));
  EXPECT_NE(answers.keep("{}"), answers.keep("{}"));

  const QUrl other_initiators[] = {QUrl(), QUrl(QStringLiteral("https://app/")),
                                   QUrl(QStringLiteral("tessary://other/")),
                                   QUrl(QStringLiteral("tessary://app:1/"))};
  for (const QUrl& initiator : other_initiators)
    EXPECT_FALSE(take_handed_answer(answers, at(path), initiator))
        << initiator.toString().toStdString();
  for (const QUrl& url : {QUrl(at(path).toString() + "?x=1"), QUrl(at(path).toString() + "#x"),
                          at(path.chopped(1)), QUrl(QStringLiteral("tessary://other") + path)})
    EXPECT_FALSE(take_handed_answer(answers, url, page)) << url.toString().toStdString();

  EXPECT_EQ(take_handed_answer(answers, at(path), page), "{\"a\":1}");
  EXPECT_FALSE(take_handed_answer(answers, at(path), page));  // once

  const QString oldest = answers.keep("1");
  for (int i = 0; i < 8; ++i) (void)answers.keep("more");
  EXPECT_FALSE(answers.take(oldest));
}

}  // namespace
}  // namespace tessary::testing
