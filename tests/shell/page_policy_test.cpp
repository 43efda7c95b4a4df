#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "shell/app_config.h"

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

}  // namespace
}  // namespace tessary::testing
