#pragma once
// Objects that keep their buffers from one use to the next (a parser, a scratch string),
// lent to one caller at a time. In place of thread_local objects: a thread_local object
// with a destructor corrupts the heap when a thread ends under MinGW's winpthreads, and a
// thread that comes and goes would leak one left without its destructor.

#include <memory>
#include <mutex>
#include <vector>

namespace tessary {

template <class T>
class ReusePool {
 public:
  class Lease {
   public:
    Lease(ReusePool& pool, std::unique_ptr<T> object) : pool_(pool), object_(std::move(object)) {}
    ~Lease() { pool_.give_back(std::move(object_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    ReusePool& pool_;
    std::unique_ptr<T> object_;
  };

  // One object no other caller holds: a kept one, or a new one when all are lent.
  Lease take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> object = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(object));
      }
    }
    return Lease(*this, std::make_unique<T>());
  }

 private:
  void give_back(std::unique_ptr<T> object) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(object));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;  // as many as were ever lent at once
};

// A pool that lives as long as the process and is never destroyed, so that a thread still
// at work during exit can give its object back.
template <class T>
ReusePool<T>& process_pool() {
  static ReusePool<T>* pool = new ReusePool<T>();
  return *pool;
}

}  // namespace tessary
