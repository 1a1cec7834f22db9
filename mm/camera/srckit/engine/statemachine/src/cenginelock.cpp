/*
 * Implements CEngineLock. A gate mutex and a condition variable track which thread owns the lock
 * and how deeply it has re-entered. The host lock is taken only by the new owner, after the gate
 * is released. Lock waits without condition, LockUnless checks its give-up callback before each
 * wait, and both Unlock and Wake notify all waiters.
 */
#include "cenginelock.h"

#include "ienv.h"

PvlResult CEngineLock::Create(IEnv* env, CEngineLock** out) {
  if (!env || !out) return PVL_E_NULLPTR;
  *out = nullptr;
  auto* self = new (std::nothrow) CEngineLock(env);
  if (!self) return PVL_E_OUTOFMEMORY;
  self->AddRef();
  // If the host lock cannot be created, the reference taken above is released and *out stays null.
  PvlResult r = env->CreateInstance(ZUEUID_CLASS_LOCK, self->m_host.Out());
  if (r != PVL_OK) {
    self->Release();
    return r;
  }
  *out = self;
  return PVL_OK;
}

PvlResult CEngineLock::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_BADARG;
  if (iid == ZUEUID_IFACE_LOCK) {
    *out = static_cast<ILock*>(this);
    AddRef();
    return PVL_OK;
  }
  return CPvlObject::QueryInterface(iid, out);
}

// The gate decides who owns the lock; the host lock under it is taken by the
// owner alone and so never blocks.
void CEngineLock::TakeLocked(std::unique_lock<std::mutex>& gate) {
  m_owner = std::this_thread::get_id();
  m_depth = 1;
  // The gate is released before the host call, so no other thread's Lock, Unlock, Wake or Waiting
  // stalls behind it.
  gate.unlock();
  m_host->Lock();
}

PvlResult CEngineLock::Lock() {
  std::unique_lock<std::mutex> gate(m_gate);
  // A re-entry by the owner only raises the depth; the host lock is taken once, for the outermost
  // hold.
  if (m_depth != 0 && m_owner == std::this_thread::get_id()) {
    ++m_depth;
    return PVL_OK;
  }
  ++m_waiting;
  m_changed.wait(gate, [this] { return m_depth == 0; });
  --m_waiting;
  TakeLocked(gate);
  return PVL_OK;
}

bool CEngineLock::LockUnless(GiveUp giveUp, void* context) {
  std::unique_lock<std::mutex> gate(m_gate);
  if (m_depth != 0 && m_owner == std::this_thread::get_id()) {
    ++m_depth;
    return true;
  }
  for (;;) {
    if (m_depth == 0) {
      TakeLocked(gate);
      return true;
    }
    // The callback runs while the gate is held, so it must not take this lock.
    if (giveUp && giveUp(context)) return false;
    ++m_waiting;
    // Any notify ends this wait; the loop then tries the lock before asking the callback again.
    m_changed.wait(gate);
    --m_waiting;
  }
}

PvlResult CEngineLock::Unlock() {
  std::lock_guard<std::mutex> gate(m_gate);
  // A release by a thread that does not own the lock, or when nothing is held, changes nothing.
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return PVL_E_NOTREADY;
  if (--m_depth != 0) return PVL_OK;
  // The host lock is released only at depth zero, matching the single host Lock in TakeLocked.
  m_host->Unlock();
  m_owner = std::thread::id();
  m_changed.notify_all();
  return PVL_OK;
}

void CEngineLock::Wake() {
  std::lock_guard<std::mutex> gate(m_gate);
  m_changed.notify_all();
}

uint32_t CEngineLock::Waiting() {
  std::lock_guard<std::mutex> gate(m_gate);
  return m_waiting;
}
