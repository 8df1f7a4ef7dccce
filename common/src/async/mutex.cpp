#include "common/async/mutex.hpp"


namespace common::async {

Mutex::~Mutex() {
  std::lock_guard lk(m_);
  if (!queue_.empty()) detail::fail("common::async::Mutex destroyed while tasks wait for it");
}

bool Mutex::try_lock() noexcept {
  std::lock_guard lk(m_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void Mutex::unlock() noexcept {
  detail::Completions done;
  std::lock_guard lk(m_);
  if (detail::WaiterBase* next = queue_.pop_front()) {
    done.add(next);  // ownership passes on; locked_ stays set
  } else {
    locked_ = false;
  }
}

void Mutex::cancel_waiter(detail::WaiterBase* w) {
  detail::Completions done;
  std::lock_guard lk(m_);
  if (w->is_done() || !w->linked) return;
  queue_.remove(w);
  done.add(w, true);
}

bool Mutex::is_locked() const {
  std::lock_guard lk(m_);
  return locked_;
}

std::size_t Mutex::waiting() const {
  std::lock_guard lk(m_);
  return queue_.size();
}

}  // namespace common::async
