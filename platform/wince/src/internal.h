// Shared internals of the operating-system stand-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wince.h"
#include "wince_sim.h"

namespace cesim {

// A thread's means of being woken from a kernel wait: one per thread, for all its
// waits (a thread waits for one thing at a time). Shared, so that a wake told after
// the kernel lock is let go still finds it when the thread has left its wait, or ended.
struct Waiter : std::enable_shared_from_this<Waiter> {
  std::condition_variable cv;
};
Waiter& ThisThreadsWaiter();

// The threads waiting for a change of some kernel state, each by its own waiter. A
// change wakes only the threads that wait for what changed: with one condition for
// the whole process every thread that waits on anything would wake, re-check and
// sleep again at every change anywhere. Used under KernelLock().
class WakeList {
 public:
  void Add(Waiter* w) { waiters_.push_back(w); }
  void Remove(Waiter* w) {
    for (size_t i = 0; i < waiters_.size(); ++i) {
      if (waiters_[i] == w) {
        waiters_[i] = waiters_.back();
        waiters_.pop_back();
        return;
      }
    }
  }
  // Wakes the waiters: once the lock is let go when the change is made under a
  // KernelHold, else at once.
  void Changed() const;

 private:
  std::vector<Waiter*> waiters_;
};

// Kernel objects behind handles. Every change of a waitable object's state happens under
// KernelLock() and is followed by Changed() on the object's wake list.
enum class Kind { Event, Mutex, Thread, QueueEnd, File, Device, Key };

struct KObject {
  explicit KObject(Kind k) : kind(k) {}
  virtual ~KObject() = default;
  const Kind kind;
  virtual bool Waitable() const { return false; }
  // Called under the kernel lock.
  virtual bool Signaled() const { return false; }
  virtual void Acquire() {}   // a successful wait consumes (auto-reset, mutex)
  virtual void Closed() {}    // the handle was closed (under the kernel lock)
  int waiters = 0;            // threads waiting on the object now
  virtual void WaitLeft() {}  // a waiter has stopped waiting (under the kernel lock)
  // Who to wake when the object's state changes; objects sharing state share the list.
  virtual WakeList& Wakes() { return wakes_; }
  void Changed() { Wakes().Changed(); }

 private:
  WakeList wakes_;
};

std::mutex& KernelLock();

// The kernel lock for one scope, whose wakes are told after it is let go. A thread
// woken while its waker still held the lock would only block on the lock again (and,
// woken on the waker's processor, take it over twice: once for the wake, once for the
// lock's release); told afterwards, it finds the lock free.
class KernelHold {
 public:
  KernelHold();
  ~KernelHold() { Unlock(); }
  KernelHold(const KernelHold&) = delete;
  KernelHold& operator=(const KernelHold&) = delete;
  std::unique_lock<std::mutex>& Lock() { return lk_; }
  // Lets the lock go early and tells the wakes owed so far.
  void Unlock();

 private:
  std::unique_lock<std::mutex> lk_;
};
// Tells the wakes this thread owes under its hold, with the lock still held (before
// a wait of its own lets the lock go: they must not wait for its end).
void TellOwedWakesLocked();

// Copies between the caller's memory and the kernel's under the fault guard (as
// CeSafeCopyMemory, without its injected faults); false when either range faults,
// and then a target that was bad from the start is left as it was.
bool CopyGuarded(void* dst, const void* src, size_t length);

// The system's clock in nanoseconds (CeSimSetSystemClock): the monotonic clock, or
// the one a board model supplies. Never faster than real time.
int64_t SystemNowNs();

HANDLE AddHandle(std::shared_ptr<KObject> obj);  // takes the kernel lock
HANDLE AddHandleLocked(std::shared_ptr<KObject> obj);
std::shared_ptr<KObject> FindHandle(HANDLE h);  // takes the kernel lock
std::shared_ptr<KObject> FindHandleLocked(HANDLE h);
std::shared_ptr<KObject> RemoveHandleLocked(HANDLE h);

template <typename T>
std::shared_ptr<T> FindAs(HANDLE h, Kind k) {
  auto o = FindHandle(h);
  if (!o || o->kind != k) return nullptr;
  return std::static_pointer_cast<T>(o);
}
template <typename T>
std::shared_ptr<T> FindAsLocked(HANDLE h, Kind k) {
  auto o = FindHandleLocked(h);
  if (!o || o->kind != k) return nullptr;
  return std::static_pointer_cast<T>(o);
}

// Waits under the held kernel lock until pred() or the time-out; false on time-out.
// The wait wakes when one of `lists` is told of a change (or at the time-out): every
// state pred() reads must be covered by them.
template <typename Lists, typename Pred>
bool WaitLocked(std::unique_lock<std::mutex>& lk, DWORD ms, const Lists& lists, Pred pred) {
  if (pred()) return true;
  if (ms == 0) return false;
  TellOwedWakesLocked();
  Waiter& w = ThisThreadsWaiter();
  std::condition_variable& cv = w.cv;
  for (WakeList* l : lists) l->Add(&w);
  bool ok = true;
  if (ms == INFINITE) {
    cv.wait(lk, pred);
  } else {
    // The time-out counts the system's clock: real time runs at least as fast, so a
    // wait that ends while the clock stood looks again at what is left.
    const int64_t deadline = SystemNowNs() + int64_t(ms) * 1000000;
    for (;;) {
      const int64_t left = deadline - SystemNowNs();
      if (left <= 0) {
        ok = pred();
        break;
      }
      if (cv.wait_for(lk, std::chrono::nanoseconds(left), pred)) break;
    }
  }
  for (WakeList* l : lists) l->Remove(&w);
  return ok;
}
template <typename Pred>
bool WaitLocked(std::unique_lock<std::mutex>& lk, DWORD ms, WakeList& list, Pred pred) {
  WakeList* lists[] = {&list};
  return WaitLocked(lk, ms, lists, pred);
}

// Events (for interrupts).
struct EventObj;
std::shared_ptr<EventObj> FindEvent(HANDLE h);
void SetEventObjLocked(EventObj& e);

// Handle-kind close hooks for CloseHandle.
BOOL CloseFileLike(HANDLE h, const std::shared_ptr<KObject>& obj);  // files and devices
LONG CloseKeyHandle(HKEY h);

// Wide text.
std::u16string VFormat(const char16_t* format, va_list args);
std::string Narrow(std::u16string_view s);
std::u16string Widen(std::string_view s);
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
std::u16string LowerCase(std::u16string_view s);
std::string LowerCaseAscii(std::string_view s);

// Debug output.
void DebugLine(std::string_view utf8);  // one line, no line end
bool DebugHeard();                      // false while quiet and nothing captures: a line would go nowhere

// The image.
std::string ImageRoot();
void RegistryImageChanged();
// Finds `name` in host directory `dir`, exactly or else without regard to case; "" when absent.
std::string FindNoCase(const std::string& dir, const std::string& name);

}  // namespace cesim
