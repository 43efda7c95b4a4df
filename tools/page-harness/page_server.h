#pragma once
// A small HTTP server on 127.0.0.1 for the page harness: serves the page's files, hands
// WebSocket upgrades on /bridge to the channel's WebSocket server, and passes requests
// under /__harness/ to the control handler. One request per connection.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

class QTcpSocket;
class QWebSocketServer;

namespace tessary {

struct ServedRequest {
  QByteArray method;
  QByteArray path;   // without the query
  QByteArray query;  // after '?', may be empty
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

struct ServedReply {
  int status = 200;
  QByteArray type = "application/json";
  QByteArray body;
};

class PageServer : public QObject {
  Q_OBJECT
 public:
  using ControlHandler = std::function<ServedReply(const ServedRequest&)>;

  // Files come from ui_dir; index.html gets the WebSocket's origin added to the
  // connect-src of its content security policy.
  PageServer(QString ui_dir, QWebSocketServer& sockets, ControlHandler control,
             QObject* parent = nullptr);

  // Listens on 127.0.0.1 (port 0 picks a free one); false with a message on failure.
  bool listen(quint16 port, QString* error);
  quint16 port() const { return server_.serverPort(); }
  QString origin() const;

 private:
  void accept();
  void read_request(QTcpSocket* socket);
  ServedReply serve_file(const QByteArray& path) const;
  QByteArray page_with_policy(QByteArray html) const;
  bool is_own_host(const ServedRequest& request) const;

  QString ui_dir_;
  QWebSocketServer& sockets_;
  ControlHandler control_;
  QTcpServer server_;
};

}  // namespace tessary
