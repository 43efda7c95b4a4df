#pragma once
// A QWebChannel transport over one WebSocket: the page in a browser reaches the same
// bridge object the desktop program publishes to its web views. It also notes each
// invocation and applies the answers tests asked to replace (BridgeTraffic).

#include <QHash>
#include <QWebChannelAbstractTransport>

#include "tools/page-harness/bridge_traffic.h"

class QWebSocket;

namespace tessary {

class SocketTransport : public QWebChannelAbstractTransport {
  Q_OBJECT
 public:
  // Takes ownership of socket.
  SocketTransport(QWebSocket* socket, QString bridge_name, BridgeTraffic& traffic);

  void sendMessage(const QJsonObject& message) override;

 private:
  void receive(const QString& text);
  QString rewrite_answer(const QString& action, const QString& envelope) const;

  QWebSocket* socket_;
  QString bridge_name_;
  BridgeTraffic& traffic_;
  QHash<qint64, QString> pending_;  // message id -> action, until its answer is sent
};

}  // namespace tessary
