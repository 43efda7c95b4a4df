#pragma once
// The updater as the page reaches it, published beside the vault on the same QWebChannel:
// check, download, install and release a found update, and restart the program. Answers
// are the vault bridge's envelopes; the network work runs on the bridge's own threads.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

namespace tessary {

class Updater;

class UpdaterBridge : public QObject {
  Q_OBJECT
  // The running program's version, for the page's About section.
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  // restart is called on the bridge's thread once the page asks for it.
  UpdaterBridge(Updater& updater, std::function<void()> restart, QObject* parent = nullptr);
  ~UpdaterBridge() override;

  // {"ok":null} or {"ok":{"handle":..,"version":..,..}}; see Updater::check.
  Q_INVOKABLE QFuture<QString> check(int timeoutMs);
  Q_INVOKABLE QFuture<QString> download(qint64 handle);
  Q_INVOKABLE QFuture<QString> install(qint64 handle);
  Q_INVOKABLE QFuture<QString> release(qint64 handle);
  Q_INVOKABLE QString restart();

  QString version() const;

  void wait_for_invocations();

 private:
  // Runs operation on the bridge's threads and answers its result's envelope.
  template <class Operation>
  QFuture<QString> on_pool(Operation operation);

  Updater& updater_;
  std::function<void()> restart_;
  QThreadPool pool_;
};

}  // namespace tessary
