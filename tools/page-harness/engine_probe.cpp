// page-engine-probe: runs the page in the desktop program's own engine (QtWebEngine, an
// older Chromium than any test browser) so tests can catch what that engine lacks.
//   page-engine-probe URL SCRIPT_FILE
// Loads URL, then runs the script in the page. The script reports by setting
// window.__probe to a JSON-able value; the probe prints it as one line of JSON on standard
// output and every console message of the page on standard error ("console <level>: text").
// Exits 0 when a report came, 1 after 60 seconds without one. Needs a display or
// QT_QPA_PLATFORM=offscreen; as root also QTWEBENGINE_DISABLE_SANDBOX=1.

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>

namespace {

class ProbePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override {
    static const char* names[] = {"info", "warning", "error"};
    std::fprintf(stderr, "console %s: %s (%s:%d)\n", names[level], qPrintable(message),
                 qPrintable(source), line);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: page-engine-probe URL SCRIPT_FILE\n", stderr);
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[2]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "page-engine-probe: cannot read %s\n", argv[2]);
    return 2;
  }
  const QString script = QString::fromUtf8(file.readAll());

  QWebEngineView view;
  auto* page = new ProbePage(&view);
  view.setPage(page);
  view.resize(980, 720);
  view.show();

  QTimer poll;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool loaded) {
    if (!loaded) {
      std::fputs("page-engine-probe: the page did not load\n", stderr);
      app.exit(1);
      return;
    }
    page->runJavaScript(script);
    poll.start(100);
  });
  QObject::connect(&poll, &QTimer::timeout, [&] {
    page->runJavaScript(QStringLiteral("window.__probe === undefined ? null : JSON.stringify(window.__probe)"),
                        [&](const QVariant& report) {
                          if (report.isNull() || !poll.isActive()) return;
                          poll.stop();
                          std::printf("%s\n", qPrintable(report.toString()));
                          std::fflush(stdout);
                          app.exit(0);
                        });
  });
  QTimer::singleShot(60000, [&] {
    std::fputs("page-engine-probe: no report within 60 s\n", stderr);
    app.exit(1);
  });
  page->load(QUrl(QString::fromUtf8(argv[1])));
  return app.exec();
}
