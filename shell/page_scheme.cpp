/*
 * Serves the page from the program's resources under its own URL scheme and keeps requests on that
 * origin. The guard lets through the origin and data: addresses; the handler then maps a path to a
 * resource and replies with its bytes. Both judge the origin by is_page_url.
 */
#include "shell/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/app_config.h"
#include "shell/bridge/page_mime.h"

namespace tessary {

void register_page_scheme() {
  QWebEngineUrlScheme scheme(config::kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_page_url(const QUrl& url) {
  // Port -1 means none was given, so an address with an explicit port fails.
  return url.scheme() == QLatin1String(config::kPageScheme) &&
         url.host() == QLatin1String(config::kPageHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

bool is_page_document(const QUrl& url) {
  // The path must be spelled out: "/" fails here, although requestStarted serves index.html for
  // it.
  return is_page_url(url) && url.path() == QLatin1String("/index.html") &&
         (!url.hasQuery() || url.query() == QLatin1String("quick=1")) && !url.hasFragment();
}

namespace {

QString resource_of(const QString& path) {
  if (path == "/qwebchannel.js") return ":/qtwebchannel/qwebchannel.js";
  // Resource paths are plain names: refuse anything that could climb out of the prefix.
  if (path.size() < 2 || path.contains("..") || path.contains("//")) return {};
  // The path keeps its leading slash, so "/index.html" joins the prefix without a separator.
  return QString::fromLatin1(config::kPageResourcePrefix) + path;
}

}  // namespace

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_page_url(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path();
  if (path.isEmpty() || path == "/") path = "/index.html";
  const QString resource = resource_of(path);
  QFile file(resource);
  if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job owns the buffer, which must outlive this call because the engine reads it after
  // reply() returns.
  auto* buffer = new QBuffer(job);
  buffer->setData(file.readAll());
  buffer->open(QIODevice::ReadOnly);
  job->reply(page_mime_type(path.toUtf8()), buffer);
}

void PageRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (is_page_url(url) || url.scheme() == QLatin1String("data")) return;
  info.block(true);
}

}  // namespace tessary
