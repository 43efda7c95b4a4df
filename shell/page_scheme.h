#pragma once
// The page's own origin: tessary://app/ serves the page from the program's resources, and
// nothing else is ever loaded into a window.

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

namespace tessary {

// Must run before the QApplication exists.
void register_page_scheme();

// Answers tessary://app/<file> from the resources under config::kPageResourcePrefix, plus
// qwebchannel.js from Qt's own resources. Anything else is "not found".
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Blocks every request that does not stay on the program's origin (inline data: images
// aside): the embedded engine gets no security fixes, so it must never load outside code.
class PageRequestGuard : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// True for an address on the program's own origin.
bool is_page_url(const QUrl& url);

// True for the page document itself, as a window loads it: index.html, without a query or
// with "quick=1". Nothing else may be loaded into a window: any other address of the origin
// would leave it on an error page without the bridge and no way back.
bool is_page_document(const QUrl& url);

}  // namespace tessary
