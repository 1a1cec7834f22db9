// Signal queues, their signals, and the registration of outside controls.
//
// State lives in two shared cores: the queue core (pending list, waiters,
// registrations) and one core per signal. A signal core keeps its queue core alive,
// so a control may fire after the queue object has been released: the queue core is
// then closed and the fire answers 10 instead of touching freed memory.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "internal.h"
#include "isignalqueue.h"

namespace orbhost {
namespace {

struct SignalCore;

struct Registration {
  ISignalControl* control;  // one reference held
  uint32_t flags;
};

// A waiter sleeps on `changes`, a word every change it must see moves on (under
// the mutex), and is woken through it after the mutex is given up. A condition
// variable would do the same, but the mutex it hands back to a woken waiter is
// marked contended, so that every wait ended with a wake-up system call for no
// one: one a frame on each thread that waits for frames.
struct QueueCore {
  std::mutex mutex;
  std::atomic<uint32_t> changes{0};
  uint32_t sleepers = 0;            // waiters asleep on `changes`
  std::deque<SignalCore*> pending;  // fired, not yet taken
  uint32_t signals = 0;             // signal cores alive
  bool closed = false;
  std::vector<Registration> registrations;

  // With the mutex held: a change the waiters must see; true when one sleeps.
  bool Changed() {
    changes.fetch_add(1, std::memory_order_relaxed);
    return sleepers != 0;
  }
  // Without the mutex, after Changed answered true.
  void Wake(int waiters) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&changes), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr, 0);
  }
  // Gives up the mutex until a change (or a spurious wake) and takes it again.
  void Sleep(std::unique_lock<std::mutex>& lock) {
    const uint32_t seen = changes.load(std::memory_order_relaxed);
    ++sleepers;
    lock.unlock();
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&changes), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    lock.lock();
    --sleepers;
  }
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

enum class SignalState { kArmed, kPending, kTaken };

struct SignalCore {
  SignalCore(std::shared_ptr<QueueCore> q, void* c, ZUEUID i) : queue(std::move(q)), context(c), id(i) {}
  ~SignalCore() {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (state == SignalState::kPending)
        queue->pending.erase(std::find(queue->pending.begin(), queue->pending.end(), this));
      // A wait blocked on a queue whose last signal is gone would never end.
      if (--queue->signals == 0) wake = queue->Changed();
    }
    if (wake) queue->Wake(INT_MAX);
  }

  PvlResult Fire() {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->closed) return PVL_E_DETACHED;
      if (state != SignalState::kArmed) return PVL_OK;  // once until re-armed
      state = SignalState::kPending;
      queue->pending.push_back(this);
      wake = queue->Changed();
    }
    if (wake) queue->Wake(1);
    return PVL_OK;
  }

  PvlResult ReArm() {
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->closed) return PVL_E_DETACHED;
    if (state == SignalState::kPending)
      queue->pending.erase(std::find(queue->pending.begin(), queue->pending.end(), this));
    state = SignalState::kArmed;
    return PVL_OK;
  }

  const std::shared_ptr<QueueCore> queue;
  void* const context;
  const ZUEUID id;
  SignalState state = SignalState::kArmed;  // guarded by queue->mutex
};

class SignalControl final : public HostObject<ISignalControl> {
 public:
  explicit SignalControl(std::shared_ptr<SignalCore> core) : m_core(std::move(core)) {}
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    return AnswerQuery(iid, out, ZUEUID_IFACE_SIGNAL_CONTROL);
  }
  PvlResult Fire() override { return m_core->Fire(); }

 private:
  std::shared_ptr<SignalCore> m_core;
};

class Signal final : public HostObject<ISignal> {
 public:
  explicit Signal(std::shared_ptr<SignalCore> core) : m_core(std::move(core)) {}
  PvlResult QueryInterface(ZUEUID iid, void** out) override { return AnswerQuery(iid, out, ZUEUID_IFACE_SIGNAL); }
  PvlResult ReArm() override { return m_core->ReArm(); }

 private:
  std::shared_ptr<SignalCore> m_core;
};

class SignalQueue final : public HostObject<ISignalQueue> {
 public:
  SignalQueue() : m_core(std::make_shared<QueueCore>()) {}

  PvlResult QueryInterface(ZUEUID iid, void** out) override { return AnswerQuery(iid, out, ZUEUID_IFACE_SIGNAL_QUEUE); }

  PvlResult Wait(PvlSignalWaitRecord* record) override {
    if (!record) return PVL_E_NULLPTR;
    // The core, not this object, carries the wait: a wait still blocked when the
    // owner releases the queue ends with 10 on a core that outlives the object.
    std::shared_ptr<QueueCore> core = m_core;
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
      if (core->closed) return PVL_E_DETACHED;
      if (!core->pending.empty()) {
        SignalCore* signal = core->pending.front();
        core->pending.pop_front();
        signal->state = SignalState::kTaken;
        record->context = signal->context;
        record->id = signal->id;
        return PVL_OK;
      }
      if (core->signals == 0) return PVL_E_NOTREADY;  // nothing could ever fire
      core->Sleep(lock);
    }
  }

  PvlResult CreateSignal(void* context, ZUEUID id, ISignalControl** control, ISignal** signal) override {
    if (!control || !signal) return PVL_E_NULLPTR;
    *control = nullptr;
    *signal = nullptr;
    std::shared_ptr<SignalCore> core;
    SignalControl* c = nullptr;
    Signal* s = nullptr;
    try {
      {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->signals++;  // undone by the core's destructor
      }
      core = std::make_shared<SignalCore>(m_core, context, id);
      c = new SignalControl(core);
      s = new Signal(core);
    } catch (const std::bad_alloc&) {
      if (c) c->Release();
      if (!core) {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->signals--;
      }
      return PVL_E_OUTOFMEMORY;
    }
    *control = c;
    *signal = s;
    return PVL_OK;
  }

  PvlResult FireRegistered() override {
    std::vector<ISignalControl*> fire;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      auto& regs = m_core->registrations;
      for (const Registration& r : regs) {
        r.control->AddRef();
        fire.push_back(r.control);
      }
      for (auto it = regs.begin(); it != regs.end();) {
        if (it->flags & PVL_SIGNAL_REGISTER_ONCE) {
          it->control->Release();  // `fire` still holds one
          it = regs.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Fired outside the lock: a control may belong to this very queue.
    for (ISignalControl* control : fire) {
      control->Fire();
      control->Release();
    }
    return PVL_OK;
  }

  PvlResult Reserved6() override { return PVL_E_UNSUPPORTED; }

  PvlResult RegisterControl(ISignalControl* control, uint32_t flags) override {
    if (!control) return PVL_E_NULLPTR;
    if (flags & ~PVL_SIGNAL_REGISTER_ONCE) return PVL_E_BADARG;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->registrations.push_back(Registration{control, flags});
    control->AddRef();
    return PVL_OK;
  }

  PvlResult UnregisterControl(ISignalControl* control) override {
    ISignalControl* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      auto& regs = m_core->registrations;
      auto it = std::find_if(regs.begin(), regs.end(), [&](const Registration& r) { return r.control == control; });
      if (it == regs.end()) return PVL_E_BADARG;
      found = it->control;
      regs.erase(it);
    }
    found->Release();
    return PVL_OK;
  }

 protected:
  ~SignalQueue() override {
    std::vector<Registration> regs;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      m_core->closed = true;
      regs.swap(m_core->registrations);
      wake = m_core->Changed();
    }
    if (wake) m_core->Wake(INT_MAX);
    for (const Registration& r : regs) r.control->Release();
  }

 private:
  std::shared_ptr<QueueCore> m_core;
};

}  // namespace

PvlResult CreateSignalQueue(void** out) {
  try {
    *out = static_cast<ISignalQueue*>(new SignalQueue);
  } catch (const std::bad_alloc&) {
    return PVL_E_OUTOFMEMORY;
  }
  return PVL_OK;
}

}  // namespace orbhost
