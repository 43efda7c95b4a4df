#include "shell/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace tessary {

namespace {

QString runtime_dir() {
  // $XDG_RUNTIME_DIR when it is a private (0700) directory of this user; Qt falls back to
  // a private directory of its own otherwise.
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

constexpr qsizetype kMaxMessage = 1 << 20;

}  // namespace

SingleInstance::SingleInstance(const QString& name)
    : socket_path_(QDir(runtime_dir()).filePath(name + ".socket")),
      lock_(QDir(runtime_dir()).filePath(name + ".lock")) {
  // Only a dead holder makes the lock stale, never its age: the program runs for days.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::hand_over(const QStringList& args, const QString& startup_id) {
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (!socket.waitForConnected(500)) return false;
  const QJsonObject launch{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                           {QStringLiteral("startup_id"), startup_id}};
  QByteArray message = QJsonDocument(launch).toJson(QJsonDocument::Compact);
  socket.write(message + '\n');
  if (!socket.waitForBytesWritten(2000)) return false;
  // The running program answers once it has taken the arguments.
  socket.waitForReadyRead(5000);
  return true;
}

Result<SingleInstance::Role> SingleInstance::claim(const QStringList& args,
                                                   const QString& startup_id) {
  if (runtime_dir().isEmpty()) return fail("no runtime directory for the single-instance lock");
  QDeadlineTimer deadline(10000);
  for (;;) {
    if (hand_over(args, startup_id)) return Role::HandedOver;
    if (lock_.tryLock(0)) {
      // Whoever listened before us is gone: its socket file is stale.
      QLocalServer::removeServer(socket_path_);
      return Role::Primary;
    }
    // Anything but "another process holds it" will not change by waiting.
    if (lock_.error() != QLockFile::LockFailedError)
      return fail("cannot create the lock file " + lock_.fileName().toStdString());
    // Another launch holds the lock and is still starting: wait for it to listen.
    if (deadline.hasExpired()) return fail("another Tessary is starting but does not answer");
    QThread::msleep(50);
  }
}

Result<void> SingleInstance::listen(
    std::function<void(const QStringList& args, const QString& startup_id)> on_second_launch) {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path_)) return fail(server_->errorString().toStdString());
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, on_second_launch] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_second_launch] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > kMaxMessage) socket->abort();
          return;
        }
        const QJsonObject launch = QJsonDocument::fromJson(socket->readLine().trimmed()).object();
        QStringList args;
        for (const auto& v : launch.value(QStringLiteral("args")).toArray()) args << v.toString();
        const QString startup_id = launch.value(QStringLiteral("startup_id")).toString();
        socket->write("ok\n");
        socket->disconnectFromServer();
        on_second_launch(args, startup_id);
      });
    }
  });
  return ok();
}

void SingleInstance::release() {
  if (server_) server_->close();
  server_.reset();
  lock_.unlock();
}

}  // namespace tessary
