/*
 * Serves the page's files, the control endpoint and the bridge's WebSocket from one loopback port.
 * accept() hooks up each connection, and read_request() runs on every arrival of data until head
 * and body are complete. It then replies once and closes, or hands a WebSocket upgrade on unread.
 * The check for the harness's own host comes before any routing, so files, control and bridge all
 * lie behind it.
 */
#include "tools/page-harness/page_server.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocketServer>

#include "shell/bridge/page_mime.h"

namespace tessary {

namespace {

constexpr qint64 kMaxHeader = 64 * 1024;
// Bodies are collected whole in memory; exactly 268435456 bytes are still accepted.
constexpr qint64 kMaxBody = 256 * 1024 * 1024;

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

void send_reply(QTcpSocket* socket, const ServedReply& reply) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) +
                    "\r\nContent-Type: " + reply.type +
                    "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                    "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
                    "\r\nConnection: close\r\n\r\n";
  socket->write(head);
  socket->write(reply.body);
  // Qt closes the connection only after the pending bytes are written, so the reply is not cut
  // short.
  socket->disconnectFromHost();
}

ServedReply text_reply(int status, QByteArray text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

// Parses the request line and headers of `head` (ending with the blank line).
bool parse_head(const QByteArray& head, ServedRequest& request) {
  // Splitting at the newline leaves a carriage return on each line, which trimmed() removes.
  QList<QByteArray> lines = head.split('\n');
  QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  if (first.size() != 3) return false;
  request.method = first[0];
  QByteArray target = first[1];
  // "/a?b=1" gives the path "/a" and the query "b=1". Percent escapes are not decoded in either.
  qsizetype q = target.indexOf('?');
  request.path = q < 0 ? target : target.left(q);
  request.query = q < 0 ? QByteArray() : target.mid(q + 1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    qsizetype colon = line.indexOf(':');
    // Refuses a line without a colon as well as one with an empty name.
    if (colon <= 0) return false;
    // Names are stored in lower case, so lookups must use lower case; values keep their case.
    request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  return true;
}

}  // namespace

// `sockets` is held by reference and must outlive this server.
PageServer::PageServer(QString ui_dir, QWebSocketServer& sockets, ControlHandler control,
                       QObject* parent)
    : QObject(parent), ui_dir_(std::move(ui_dir)), sockets_(sockets),
      control_(std::move(control)) {
  connect(&server_, &QTcpServer::newConnection, this, &PageServer::accept);
}

// Port 0 lets the system pick a free port, so the origin is known only once this has succeeded.
// `error` is written only on failure.
bool PageServer::listen(quint16 port, QString* error) {
  if (server_.listen(QHostAddress::LocalHost, port)) return true;
  *error = server_.errorString();
  return false;
}

QString PageServer::origin() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void PageServer::accept() {
  // One signal can stand for several waiting connections, hence the loop.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // `this` is the context of the connection, which lets read_request() end it with
    // disconnect(this).
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_request(socket); });
  }
}

bool PageServer::is_own_host(const ServedRequest& request) const {
  // A page on another site that resolves its own name to 127.0.0.1 must not reach the
  // vault: only requests addressed to this very origin are served.
  QByteArray host = request.headers.value("host");
  QByteArray own = "127.0.0.1:" + QByteArray::number(port());
  // An exact match: even "localhost" with the right port is refused.
  if (host != own) return false;
  QByteArray from = request.headers.value("origin");
  // A missing Origin is accepted because browsers leave it out of ordinary page loads.
  return from.isEmpty() || from == origin().toUtf8();
}

// Called again for each piece that arrives, so it must not consume anything until the request is
// complete. Each path that finishes with the socket first disconnects it, or later data would
// start a second reply.
void PageServer::read_request(QTcpSocket* socket) {
  // Peek first: a WebSocket upgrade must reach the WebSocket server unread. Only the head
  // is looked at, so a large body arriving in many pieces is not copied again each time.
  QByteArray buffered = socket->peek(qMin(socket->bytesAvailable(), kMaxHeader + 4));
  // The peek covers 65540 bytes: the largest head allowed, 65536, and its four-byte end mark.
  qsizetype end = buffered.indexOf("\r\n\r\n");
  if (end < 0) {
    if (buffered.size() > kMaxHeader) {
      socket->disconnect(this);
      send_reply(socket, text_reply(400, "request header too large\n"));
    }
    return;
  }
  ServedRequest request;
  if (!parse_head(buffered.left(end), request)) {
    socket->disconnect(this);
    send_reply(socket, text_reply(400, "malformed request\n"));
    return;
  }
  if (!is_own_host(request)) {
    socket->disconnect(this);
    send_reply(socket, text_reply(403, "only the harness's own origin is served\n"));
    return;
  }
  if (request.headers.value("upgrade").toLower() == "websocket" && request.path == "/bridge") {
    socket->disconnect(this);
    // The WebSocket server takes over the socket, so its deletion on disconnect must no longer be
    // arranged here.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    sockets_.handleConnection(socket);
    return;
  }
  // A missing or unreadable length counts as 0.
  const qint64 length = request.headers.value("content-length", "0").toLongLong();
  if (length < 0 || length > kMaxBody) {
    socket->disconnect(this);
    send_reply(socket, text_reply(413, "request body too large\n"));
    return;
  }
  // With the head ending at 200 and a length of 1000, this waits until 1204 bytes are there.
  if (socket->bytesAvailable() < end + 4 + length) return;  // the body is still arriving
  socket->disconnect(this);
  // Drops the head and its blank line, so that the next read starts at the body.
  socket->read(end + 4);
  request.body = socket->read(length);

  // Comes before the GET check because control commands are posted.
  if (request.path.startsWith("/__harness/")) {
    send_reply(socket, control_(request));
    return;
  }
  if (request.method != "GET") {
    send_reply(socket, text_reply(405, "only GET\n"));
    return;
  }
  send_reply(socket, serve_file(request.path));
}

ServedReply PageServer::serve_file(const QByteArray& path) const {
  // Only plain names (a folder's too, none starting with a dot) inside the page's folder,
  // plus the channel's script from Qt's own resources: nothing else on the machine is
  // reachable.
  QByteArray name = path == "/" ? QByteArray("index.html") : path.mid(1);
  QString file;
  if (name == "qwebchannel.js") {
    file = QStringLiteral(":/qtwebchannel/qwebchannel.js");
  } else {
    // "/js/app.js" passes, while "/a/../b" and "/.git/config" fail because a part starts with a
    // dot. A percent sign is refused too, so escapes cannot hide such a name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*(/[A-Za-z0-9_-][A-Za-z0-9._-]*)*$"));
    if (!plain.match(QString::fromUtf8(name)).hasMatch()) return text_reply(404, "not found\n");
    file = ui_dir_ + "/" + QString::fromUtf8(name);
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return text_reply(404, "not found\n");
  QByteArray body = f.readAll();
  if (name == "index.html") {
    body = page_with_policy(std::move(body));
    // Empty means the directive was not found. Failing here shows the cause, where a page served
    // unchanged would lack the entry for its bridge socket.
    if (body.isEmpty()) return text_reply(500, "index.html has no connect-src 'self' to extend\n");
  }
  return {200, page_mime_type(name), std::move(body)};
}

// Adds the WebSocket origin to the page's policy as it is served, since the port may differ on
// each run. Only the first occurrence of the directive is extended.
QByteArray PageServer::page_with_policy(QByteArray html) const {
  const QByteArray directive = "connect-src 'self'";
  qsizetype at = html.indexOf(directive);
  if (at < 0) return {};
  QByteArray socket_origin = "ws://127.0.0.1:" + QByteArray::number(port());
  return html.insert(at + directive.size(), " " + socket_origin);
}

}  // namespace tessary
