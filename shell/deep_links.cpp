/*
 * Recognises a link by strict URL parsing and a scheme compared without regard to case, takes one
 * only from a launch with exactly one argument, and passes links to the handler in order.
 */
#include "shell/deep_links.h"

#include <QUrl>

#include "shell/app_config.h"

namespace tessary {

bool is_deep_link(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  return url.isValid() &&
         url.scheme().compare(QLatin1String(config::kDeepLinkScheme), Qt::CaseInsensitive) == 0;
}

QStringList deep_links_of_launch(const QStringList& args) {
  if (args.size() == 1 && is_deep_link(args.front())) return args;
  return {};
}

void DeepLinks::deliver(const QStringList& urls) const {
  if (!handler_) return;
  for (const QString& url : urls) handler_(url);
}

}  // namespace tessary
