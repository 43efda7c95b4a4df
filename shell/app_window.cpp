#include "shell/app_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <utility>

#include "shell/page_scheme.h"

namespace tessary {

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  QWebEngineSettings* s = settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);  // copy a body
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // A refused navigation leaves the window on the page it shows.
  return is_page_document(url);
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

AppWindow::AppWindow(const config::WindowConfig& config, Language language,
                     QWebEngineProfile* profile, QWebChannel* channel,
                     CloseRequestHandler on_close_request)
    : label_(QString::fromUtf8(config.label)),
      title_(config.title),
      on_close_request_(std::move(on_close_request)) {
  setObjectName(label_);
  resize(config.width, config.height);
  setMinimumSize(config.min_width, config.min_height);
  auto* page = new AppPage(profile, this);
  page->setWebChannel(channel);
  connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { close(); });
  setPage(page);
  set_language(language);
  setUrl(QUrl(QStringLiteral("%1://%2/%3")
                  .arg(config::kPageScheme, config::kPageHost, QString::fromUtf8(config.address))));
}

namespace {

QString text_of(ShellText which, Language language) {
  const std::string_view text = shell_text(which, language);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The entries the context menu keeps (see contextMenuEvent), with the words they show: the
// engine's own words would stay in one language.
constexpr std::pair<QWebEnginePage::WebAction, ShellText> kEditingEntries[] = {
    {QWebEnginePage::Undo, ShellText::EditUndo},
    {QWebEnginePage::Redo, ShellText::EditRedo},
    {QWebEnginePage::Cut, ShellText::EditCut},
    {QWebEnginePage::Copy, ShellText::EditCopy},
    {QWebEnginePage::Paste, ShellText::EditPaste},
    {QWebEnginePage::PasteAndMatchStyle, ShellText::EditPasteAsText},
    {QWebEnginePage::SelectAll, ShellText::EditSelectAll},
    {QWebEnginePage::CopyImageToClipboard, ShellText::EditCopyImage},
    {QWebEnginePage::CopyImageUrlToClipboard, ShellText::EditCopyImageAddress},
};

}  // namespace

void AppWindow::set_language(Language language) {
  setWindowTitle(text_of(title_, language));
  for (auto [action, text] : kEditingEntries) page()->action(action)->setText(text_of(text, language));
}

void AppWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  on_close_request_(*this);
}

void AppWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Keep the editing entries (cut, copy, paste, select all); drop the browser's own
  // navigation, saving and inspection entries, which make no sense in a program window.
  QMenu* menu = createStandardContextMenu();
  for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                      QWebEnginePage::SavePage, QWebEnginePage::ViewSource,
                      QWebEnginePage::InspectElement, QWebEnginePage::OpenLinkInNewWindow,
                      QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInThisWindow,
                      QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::DownloadImageToDisk,
                      QWebEnginePage::DownloadMediaToDisk, QWebEnginePage::CopyLinkToClipboard})
    menu->removeAction(page()->action(action));
  bool empty = true;
  for (QAction* a : menu->actions()) empty = empty && a->isSeparator();
  if (empty) {
    delete menu;
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace tessary
