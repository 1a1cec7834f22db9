// The re-entrant lock and the millisecond clock.
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "iclock.h"
#include "ilock.h"
#include "internal.h"
#include "wince.h"

namespace orbhost {
namespace {

// The mutex is held exactly while a thread owns the lock; the owner and the
// depth are written by the owner alone, so a thread that reads itself as the
// owner holds the mutex, and any other reads someone else (or no one). A free
// lock costs one atomic operation to take and one to give back: the stack takes
// its locks dozens of times a frame.
class HostLock final : public HostObject<ILock> {
 public:
  PvlResult QueryInterface(ZUEUID iid, void** out) override { return AnswerQuery(iid, out, ZUEUID_IFACE_LOCK); }

  PvlResult Lock() override {
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return PVL_OK;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return PVL_OK;
  }

  PvlResult Unlock() override {
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return PVL_E_NOTREADY;
    if (--m_depth == 0) {
      m_owner.store(std::thread::id(), std::memory_order_relaxed);
      m_mutex.unlock();
    }
    return PVL_OK;
  }

 private:
  std::mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  uint32_t m_depth = 0;
};

class Clock final : public HostObject<IClock> {
 public:
  PvlResult QueryInterface(ZUEUID iid, void** out) override { return AnswerQuery(iid, out, ZUEUID_IFACE_CLOCK); }
  PvlResult GetTime(uint32_t* milliseconds) override {
    if (!milliseconds) return PVL_E_NULLPTR;
    *milliseconds = GetTickCount();
    return PVL_OK;
  }
};

template <class T>
PvlResult Make(void** out) {
  T* object = new (std::nothrow) T;
  if (!object) return PVL_E_OUTOFMEMORY;
  *out = static_cast<typename T::Interface*>(object);
  return PVL_OK;
}

}  // namespace

PvlResult CreateLock(void** out) { return Make<HostLock>(out); }
PvlResult CreateClock(void** out) { return Make<Clock>(out); }

}  // namespace orbhost
