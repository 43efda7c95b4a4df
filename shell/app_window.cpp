/*
 * Builds a program window around a web view that stays on the program's own page. The window's
 * constructor makes the restricted page, attaches the shared channel and only then loads the
 * address. After that the engine calls back into the overrides: navigation is checked, new windows
 * are refused, file choosing may go to a Qt dialog, and close requests end at the owner's handler.
 * The editing actions belong to the page, so wording them and trimming the context menu work on
 * the same objects.
 */
#include "shell/app_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <utility>

#include "shell/page_scheme.h"

namespace tessary {

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent, ChooserFolder chooser_folder)
    : QWebEnginePage(profile, parent), chooser_folder_(std::move(chooser_folder)) {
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

// With no page to load into, the engine drops the request, so a target=_blank link or a
// window.open() leads nowhere.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

// Shows its own dialog only when the owner names a folder. In that case accepted_types gives way
// to the fixed filter, and every mode but FileSelectOpenMultiple yields at most one file.
QStringList AppPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                 const QStringList& accepted_types) {
  const QString folder = chooser_folder_ ? chooser_folder_() : QString();
  if (folder.isEmpty()) return QWebEnginePage::chooseFiles(mode, old_files, accepted_types);
  QWidget* parent = qobject_cast<QWidget*>(this->parent());
  // The restore's file is restore.json: the filter shows it among the backup's two files.
  const QString filter = QStringLiteral("restore.json (*.json);;* (*)");
  if (mode == FileSelectOpenMultiple)
    return QFileDialog::getOpenFileNames(parent, QString(), folder, filter);
  const QString file = QFileDialog::getOpenFileName(parent, QString(), folder, filter);
  // A cancelled dialog gives an empty name. It must become an empty list, since a list holding ""
  // would count as one chosen file.
  return file.isEmpty() ? QStringList() : QStringList{file};
}

AppWindow::AppWindow(const config::WindowConfig& config, Language language,
                     QWebEngineProfile* profile, QWebChannel* channel,
                     CloseRequestHandler on_close_request, ChooserFolder chooser_folder)
    : label_(QString::fromUtf8(config.label)),
      title_(config.title),
      on_close_request_(std::move(on_close_request)) {
  setObjectName(label_);
  resize(config.width, config.height);
  setMinimumSize(config.min_width, config.min_height);
  auto* page = new AppPage(profile, this, std::move(chooser_folder));
  page->setWebChannel(channel);
  connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { close(); });
  setPage(page);
  // Must follow setPage(): it rewords the actions of page(), which before that would be the view's
  // default page.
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

// Ignoring the event makes close() return false and leaves the window shown; hiding it or ending
// the program is up to the handler.
void AppWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  on_close_request_(*this);
}

void AppWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Keep the editing entries (cut, copy, paste, select all); drop the browser's own
  // navigation, saving and inspection entries, which make no sense in a program window.
  QMenu* menu = createStandardContextMenu();
  // Removal matches by pointer: page()->action() returns the very objects the standard menu was
  // filled with. Entries the menu does not hold are passed over.
  for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                      QWebEnginePage::SavePage, QWebEnginePage::ViewSource,
                      QWebEnginePage::InspectElement, QWebEnginePage::OpenLinkInNewWindow,
                      QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInThisWindow,
                      QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::DownloadImageToDisk,
                      QWebEnginePage::DownloadMediaToDisk, QWebEnginePage::CopyLinkToClipboard})
    menu->removeAction(page()->action(action));
  bool empty = true;
  // Separators survive the removal, so a menu with nothing but separators counts as empty.
  for (QAction* a : menu->actions()) empty = empty && a->isSeparator();
  if (empty) {
    delete menu;
    return;
  }
  // popup() returns at once, so the menu has to outlive this call and free itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace tessary
