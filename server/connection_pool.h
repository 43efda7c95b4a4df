#pragma once
// Database connections shared by the service's workers, for either storage. A worker
// borrows an idle connection, waiting while every one is lent out, and always gives it back,
// so the pool bounds how many connections the service holds.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessary::server {

template <class Connection>
class ConnectionPool {
 public:
  // A connection for the pool to lend; null stands for one to be opened by its borrower.
  void add(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    ready_.notify_one();
  }

  // Runs f with a borrowed connection and answers what f answers. f may open the connection
  // when it is null, or drop it (set it to null) when it broke; it comes back either way,
  // also when f throws.
  template <class F>
  auto borrow(F&& f) -> decltype(f(std::declval<std::unique_ptr<Connection>&>())) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !idle_.empty(); });
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
    struct GiveBack {
      ConnectionPool& pool;
      std::unique_ptr<Connection>& connection;
      ~GiveBack() { pool.add(std::move(connection)); }
    } give_back{*this, connection};
    return f(connection);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tessary::server
