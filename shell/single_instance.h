#pragma once
// One running program per user. The first launch holds a lock file and listens on a local
// socket in the user's runtime directory; a later launch sends its arguments there and
// ends. The lock closes the race of two launches at the same instant: only its holder
// listens, every other launch waits until it can hand over.

#include <QLocalServer>
#include <QLockFile>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/base/result.h"

namespace tessary {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };

  // `name` names the socket and the lock file. Needs no QCoreApplication, so a second
  // launch can hand over and end before any GUI is started.
  explicit SingleInstance(const QString& name);
  ~SingleInstance();

  // Either takes the lock (Primary) or delivers `args` and the launch's startup-notification
  // id (see x11_activation.h) to the running program (HandedOver). Fails when neither
  // happens within a few seconds.
  Result<Role> claim(const QStringList& args, const QString& startup_id = {});

  // Primary only, with the event loop's application object in place: starts accepting
  // hand-overs, each reported to `on_second_launch` on the UI thread.
  Result<void> listen(
      std::function<void(const QStringList& args, const QString& startup_id)> on_second_launch);

  // Stops listening and gives up the lock (before starting a replacement process).
  void release();

 private:
  bool hand_over(const QStringList& args, const QString& startup_id);

  QString socket_path_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace tessary
