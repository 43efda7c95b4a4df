#pragma once
// The content type each of the page's files is served with: by the desktop program's page
// scheme and by the page harness alike, so the page is tested as it is served.

#include <QByteArray>
#include <QByteArrayView>

namespace tessary {

// The engine shows a text/html reply without a charset as source text.
inline QByteArray page_mime_type(QByteArrayView name) {
  if (name.endsWith(".html")) return "text/html; charset=utf-8";
  if (name.endsWith(".js") || name.endsWith(".mjs")) return "text/javascript; charset=utf-8";
  if (name.endsWith(".css")) return "text/css; charset=utf-8";
  if (name.endsWith(".json")) return "application/json";
  if (name.endsWith(".svg")) return "image/svg+xml";
  if (name.endsWith(".png")) return "image/png";
  if (name.endsWith(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace tessary
