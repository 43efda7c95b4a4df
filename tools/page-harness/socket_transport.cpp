/*
 * Relays JSON messages between a WebSocket and the web channel, altering selected answers on the
 * way out. An incoming bridge call is logged in the shared traffic object and its id stored with
 * its action. When the response with that id leaves, the stored action decides whether it is
 * replaced, given a warning or delayed. Other messages pass through with their content unchanged.
 */
#include "tools/page-harness/socket_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include "shell/bridge/vault_bridge.h"

namespace tessary {

namespace {
// Message types of the QWebChannel protocol that matter here.
constexpr int kInvokeMethod = 6;
constexpr int kResponse = 10;
}  // namespace

SocketTransport::SocketTransport(QWebSocket* socket, QString bridge_name, BridgeTraffic& traffic)
    : QWebChannelAbstractTransport(socket),
      socket_(socket),
      bridge_name_(std::move(bridge_name)),
      traffic_(traffic) {
  connect(socket_, &QWebSocket::textMessageReceived, this, &SocketTransport::receive);
  connect(socket_, &QWebSocket::disconnected, socket_, &QObject::deleteLater);
}

void SocketTransport::receive(const QString& text) {
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    qWarning("page-harness: unreadable channel message: %s", qPrintable(error.errorString()));
    return;
  }
  QJsonObject message = doc.object();
  // Two arguments put the action at index 0, three at index 1, so the payload is at + 1; other
  // counts give -1 and go unrecorded.
  QJsonArray args = message.value("args").toArray();
  // vault(action, payload) or call(window, action, payload): where the action sits tells
  // them apart.
  const int at = args.size() == 2 ? 0 : args.size() == 3 ? 1 : -1;
  if (message.value("type").toInt() == kInvokeMethod &&
      message.value("object").toString() == bridge_name_ && at >= 0 && args[at].isString()) {
    QString action = args[at].toString();
    traffic_.note_invocation(action.toStdString(), args[at + 1].toString().toStdString());
    // Must precede the emit, since a receiver may answer before it returns and sendMessage would
    // then find no action.
    pending_.insert(message.value("id").toInteger(), action);
  }
  emit messageReceived(message, this);
}

// A configured failure wins over a warning and discards the real envelope.
QString SocketTransport::rewrite_answer(const QString& action, const QString& envelope) const {
  auto failing = traffic_.fail.find(action.toStdString());
  if (failing != traffic_.fail.end()) return envelope_error(fail(failing->second));
  if (!traffic_.warning) return envelope;
  QJsonObject answer = QJsonDocument::fromJson(envelope.toUtf8()).object();
  // A snapshot or an overview.
  QJsonObject members = answer.value("ok").toObject();
  // Only answers that already carry a warning member get one, so other results keep their shape.
  if (!members.contains("warning")) return envelope;
  members["warning"] = QJsonArray{
      QJsonDocument::fromJson(envelope_error(fail(*traffic_.warning)).toUtf8())["error"]};
  answer["ok"] = members;
  return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

void SocketTransport::sendMessage(const QJsonObject& message) {
  QJsonObject out = message;
  int delay_ms = 0;
  if (message.value("type").toInt() == kResponse) {
    auto it = pending_.find(message.value("id").toInteger());
    if (it != pending_.end()) {
      out["data"] = rewrite_answer(it.value(), message.value("data").toString());
      auto delayed = traffic_.delay.find(it.value().toStdString());
      if (delayed != traffic_.delay.end()) delay_ms = delayed->second;
      pending_.erase(it);
    }
  }
  QString text = QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
  if (delay_ms <= 0) {
    socket_->sendTextMessage(text);
    return;
  }
  // Later messages are not held back, so an answer delayed by 50 ms can arrive after one sent
  // meanwhile. With the socket as context, its destruction cancels the call.
  QPointer<QWebSocket> socket = socket_;
  QTimer::singleShot(delay_ms, socket_, [socket, text] {
    if (socket) socket->sendTextMessage(text);
  });
}

}  // namespace tessary
