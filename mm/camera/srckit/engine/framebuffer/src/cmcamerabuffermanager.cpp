// The frame-buffer manager (see the header for its role in the camera).
//
// Lock discipline: every list, count and flag changes under m_lock; a waiting
// GetBuffer never holds it while it sleeps; the manager's own references are
// dropped only after the lock is given up (the last one may destroy it).
#include "cmcamerabuffermanager.h"

#include <string.h>

#include <new>

#include "ccameralockguard.h"
#include "ienv.h"
#include "plindor.h"
#include "pvlheap.h"
#include "pvllog.h"

namespace {

// Above either size the contiguous memory is taken buffer by buffer.
constexpr uint32_t kLargeBuffer = 0x80000;
constexpr uint32_t kLargePool = 0x800000;
// The free list's end marker: a link word of 0 means "not on the list".
constexpr uintptr_t kListEnd = 1;

bool IsHeapSource(uint32_t source) { return source == 0 || source == ZUEUID_BUFFER_SOURCE_HEAP; }

// The registration handed out by Attach: ends it on its last Release.
class CNotifyRegistration final : public CPvlObject {
 public:
  CNotifyRegistration(IEnv* env, IPvlBase* manager, ISignalQueue* queue, ISignalControl* control)
      : CPvlObject(env), m_manager(manager), m_queue(queue), m_control(control) {}
  ~CNotifyRegistration() override { m_queue->UnregisterControl(m_control); }

 private:
  CPvlPtr<IPvlBase> m_manager;
  CPvlPtr<ISignalQueue> m_queue;
  CPvlPtr<ISignalControl> m_control;
};

}  // namespace

// A thread waiting in GetBuffer: its own queue and signal, registered once with
// the manager's notification queue.
struct CMCameraBufferManager::Waiter {
  CPvlPtr<ISignalQueue> queue;
  CPvlPtr<ISignalControl> control;
  CPvlPtr<ISignal> signal;
  Waiter* next = nullptr;
};

// The temporary reference keeps the new object alive through Construct; its Release destroys the
// object when construction or the interface lookup failed, and otherwise leaves only the reference
// QueryInterface added in *out. The argument is ignored.
PvlResult CMCameraBufferManager::CreateInstance(IEnv* env, ZUEUID clsid, void* /*argument*/, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (clsid != ZUEUID_CLASS_BUFFER_MANAGER) return PVL_E_NOTSUPPORTED;
  if (!env) return PVL_E_NULLPTR;
  CMCameraBufferManager* self = new (std::nothrow) CMCameraBufferManager(env);
  if (!self) return PVL_E_OUTOFMEMORY;
  self->CPvlObject::AddRef();
  PvlResult r = self->Construct();
  if (r == PVL_OK) r = self->QueryInterface(ZUEUID_IFACE_CAMERABUFFERMANAGER, out);
  self->CPvlObject::Release();
  return r;
}

CMCameraBufferManager::CMCameraBufferManager(IEnv* env)
    : CPvlObject(env),
      m_notifyFace(this),
      m_request{},
      m_alignedSize(0),
      m_requirementsSet(false),
      m_external(false),
      m_mayShrink(false),
      m_allocated(false),
      m_freePending(false),
      m_buffers(nullptr),
      m_built(0),
      m_freeHead(nullptr),
      m_freeCount(0),
      m_fromHeap(false),
      m_perBuffer(false),
      m_block(nullptr),
      m_perBufferMemory(nullptr),
      m_idleWaiters(nullptr) {}

// Creates the lock first and then the notification queue, stopping at the first failure;
// CreateInstance reports that failure to its caller.
PvlResult CMCameraBufferManager::Construct() {
  PvlResult r = GetEnv()->CreateInstance(ZUEUID_CLASS_LOCK, m_lock.Out());
  if (r == PVL_OK) r = GetEnv()->CreateInstance(ZUEUID_CLASS_SIGNAL_QUEUE, m_notifyQueue.Out());
  return r;
}

CMCameraBufferManager::~CMCameraBufferManager() {
  // Buffers still out hold a reference on the manager, so every buffer is home.
  Clear();
  // Idle waiters are only parked here between GetBuffer calls; deleting each one drops its queue,
  // control and signal references.
  while (m_idleWaiters) {
    Waiter* w = m_idleWaiters;
    m_idleWaiters = w->next;
    delete w;
  }
}

// Both faces hand out a reference on the manager itself: the notify face is an embedded member, so
// it lives exactly as long as the manager.
PvlResult CMCameraBufferManager::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (iid == ZUEUID_IFACE_CAMERABUFFERMANAGER) {
    AddRef();
    *out = static_cast<ICameraBufferManager*>(this);
    return PVL_OK;
  }
  if (iid == ZUEUID_IFACE_BUFFER_NOTIFY) {
    AddRef();
    *out = static_cast<ICameraBufferNotify*>(&m_notifyFace);
    return PVL_OK;
  }
  return CPvlObject::QueryInterface(iid, out);
}

// Rounds size up to a multiple of 2^alignment. For example, size 1000 with alignment 4 gives mask
// 15; 1000 & 15 = 8, so the result is 992 + 16 = 1008. Exponents above 31 are refused because the
// shift would overflow, and a rounded size beyond 32 bits is refused too.
bool CMCameraBufferManager::AlignedSize(uint32_t size, uint8_t alignment, uint32_t* aligned) {
  if (alignment > 31) return false;
  const uint32_t mask = (uint32_t(1) << alignment) - 1;
  if ((size & mask) == 0) {
    *aligned = size;
    return true;
  }
  const uint64_t up = uint64_t(size & ~mask) + (uint64_t(1) << alignment);
  if (up > UINT32_MAX) return false;
  *aligned = uint32_t(up);
  return true;
}

// Checks and takes a request: a sane alignment and a pool that fits 32 bits.
PvlResult CMCameraBufferManager::TakeRequirements(const BufferRequest* request) {
  uint32_t aligned = 0;
  if (!AlignedSize(request->size, request->alignment, &aligned)) return PVL_E_BADARG;
  // Guarantees that count * aligned size cannot wrap in AllocateMemory. For example, an aligned
  // size of 0x100000 with 4096 buffers gives 2^32 and is refused.
  if (uint64_t(aligned) * request->count > UINT32_MAX) return PVL_E_BADARG;
  // The stored request changes only after both checks pass, so a refused request leaves the
  // previous requirements in force.
  m_request = *request;
  m_alignedSize = aligned;
  m_requirementsSet = true;
  return PVL_OK;
}

// Reports the aligned size rather than the size that was requested, and always clears the reserved
// words.
PvlResult CMCameraBufferManager::GetRequirements(BufferRequest* request) {
  if (!request) return PVL_E_NULLPTR;
  CCameraLockGuard guard(m_lock);
  *request = m_request;
  request->size = m_alignedSize;
  memset(request->reserved, 0, sizeof request->reserved);
  return PVL_OK;
}

PvlResult CMCameraBufferManager::SetRequirements(const BufferRequest* request) {
  CCameraLockGuard guard(m_lock);
  // AddExternalBuffer also sets m_allocated, so an external pool locks its requirements once its
  // first buffer has been added.
  if (m_allocated) return PVL_E_BUFFERSALLOCATED;
  if (!request) return PVL_E_NULLPTR;
  // Without mayShrink, a later request may not lower the buffer count or the requested size below
  // what is already set. The comparison uses the stored requested size, not the aligned one.
  if (!m_mayShrink && m_requirementsSet && (request->count < m_request.count || request->size < m_request.size))
    return PVL_E_BUFFERTOOSMALL;
  // Once initialised, the alignment stays the one given then; a manager set up
  // by SetRequirements alone takes the request's.
  BufferRequest next = *request;
  if (m_requirementsSet) next.alignment = m_request.alignment;
  memset(next.reserved, 0, sizeof next.reserved);
  PvlResult r = TakeRequirements(&next);
  if (r != PVL_OK) return r;
  CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Buffer reqs set to #B=%d, BS=%d, ABS=%d, SRC=0x%x, A=%d", int(m_request.count),
                   int(m_request.size), int(m_alignedSize), unsigned(m_request.source), int(m_request.alignment));
  return PVL_OK;
}

// Unlike SetRequirements, this has no shrink check and takes the request's own alignment. It is
// the only place that sets the external and mayShrink flags.
PvlResult CMCameraBufferManager::InitRequirements(const BufferRequest* request, uint8_t externalMemory,
                                                  uint8_t mayShrink) {
  if (!request) return PVL_E_NULLPTR;
  CCameraLockGuard guard(m_lock);
  if (m_allocated) return PVL_E_BUFFERSALLOCATED;
  PvlResult r = TakeRequirements(request);
  if (r != PVL_OK) return r;
  m_external = externalMemory != 0;
  m_mayShrink = mayShrink != 0;
  CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Buffer reqs init'd to #B=%d, BS=%d, ABS=%d, SRC=0x%x, A=%d, AE=%d, S=%d\n",
                   int(m_request.count), int(m_request.size), int(m_alignedSize), unsigned(m_request.source),
                   int(m_request.alignment), int(m_external), int(m_mayShrink));
  return PVL_OK;
}

PvlResult CMCameraBufferManager::Allocate() {
  CCameraLockGuard guard(m_lock);
  // An external pool gets its buffers one at a time from AddExternalBuffer, so there is nothing to
  // allocate here.
  if (m_external) return PVL_OK;
  if (m_allocated) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Buffers already allocated; returning early");
    return PVL_OK;
  }
  if (!m_requirementsSet || m_request.count == 0 || m_request.size == 0) return PVL_E_BADARG;
  PvlResult r = AllocateLocked();
  // Clear undoes whatever part of the allocation succeeded and resets m_allocated.
  if (r != PVL_OK) Clear();
  return r;
}

PvlResult CMCameraBufferManager::AllocateLocked() {
  m_allocated = true;
  PvlResult r = MakeBuffers();
  if (r != PVL_OK) return r;
  r = AllocateMemory();
  if (r != PVL_OK) return r;
  // Pushing in reverse leaves buffer 0 at the head. With three buffers, the pushes go 2, 1, 0, so
  // PopFree hands them out in index order.
  for (uint32_t i = m_built; i-- > 0;) PushFree(m_buffers[i]);
  return PVL_OK;
}

// m_built counts only buffers that were actually constructed, so after a failure partway through
// the loop, Clear deletes exactly those.
PvlResult CMCameraBufferManager::MakeBuffers() {
  const uint32_t count = m_request.count;
  m_buffers =
      static_cast<CPvlMediaBuffer**>(pvlheap_Malloc(count * sizeof(CPvlMediaBuffer*), GetEnv(), __FILE__ ":buffers"));
  if (!m_buffers) return PVL_E_OUTOFMEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    CPvlMediaBuffer* b = new (std::nothrow) CPvlMediaBuffer(this, GetEnv());
    if (!b) return PVL_E_OUTOFMEMORY;
    m_buffers[m_built++] = b;
  }
  return PVL_OK;
}

PvlResult CMCameraBufferManager::AllocateMemory() {
  const uint32_t count = m_request.count;
  const uint32_t abs = m_alignedSize;
  const uint32_t total = count * abs;  // checked to fit when the requirements were taken
  // Records the source so that Clear later frees the block with the matching call.
  m_fromHeap = IsHeapSource(m_request.source);
  if (m_fromHeap) {
    PvlResult r = Heap_AllocBlock(GetEnv(), total, &m_block);
    if (r != PVL_OK) return r;
    for (uint32_t i = 0; i < count; ++i)
      m_buffers[i]->SetMemory(uintptr_t(m_block) + uint64_t(i) * abs, 0, false, m_request.size);
    return PVL_OK;
  }
  CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Allocating %d buffers of size %d (actual aligned size %d) from heap id 0x%x\n",
                   int(count), int(m_request.size), int(abs), unsigned(m_request.source));
  // Over either limit, memory is taken one buffer at a time. For example, 16 buffers of 0x80000
  // total exactly 0x800000 and stay contiguous; a 17th buffer pushes the total over the limit and
  // switches to per-buffer memory.
  if (abs > kLargeBuffer || total > kLargePool) {
    m_perBuffer = true;
    m_perBufferMemory = static_cast<void**>(pvlheap_Malloc(count * sizeof(void*), GetEnv(), __FILE__ ":memory"));
    if (!m_perBufferMemory) return PVL_E_OUTOFMEMORY;
    // Zeroed so that Clear frees only the slots that really received memory.
    memset(m_perBufferMemory, 0, count * sizeof(void*));
    for (uint32_t i = 0; i < count; ++i) {
      void* p = CameraPMEMMalloc(abs);
      if (!p) {
        CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "CameraPMEMMalloc failed: size=%d", int(abs));
        return PVL_E_OUTOFMEMORY;
      }
      m_perBufferMemory[i] = p;
      // Two buffers of one pool over the same memory would overwrite each
      // other's frames: refuse rather than alias.
      for (uint32_t j = 0; j < i; ++j) {
        if (m_perBufferMemory[j] == p) {
          // The slot is cleared because slot j already holds the same pointer; otherwise Clear
          // would free it twice.
          m_perBufferMemory[i] = nullptr;
          CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "CameraPMEMMalloc failed: size=%d", int(abs));
          return PVL_E_OUTOFMEMORY;
        }
      }
      const uint32_t phys = CameraPMEMGetPhysicalAddress(p);
      CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL,
                       "CameraPMEMMalloc succeeded for buffer %d: virt addr=0x%x, phys addr=0x%x, size=%d\n", int(i),
                       unsigned(uintptr_t(p)), unsigned(phys), int(abs));
      m_buffers[i]->SetMemory(uintptr_t(p), phys, true, m_request.size);
    }
    return PVL_OK;
  }
  // A single block whose physical addresses are taken as consecutive from the block's base.
  m_block = CameraPMEMMalloc(total);
  if (!m_block) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "CameraPMEMMalloc failed: block size=%d", int(total));
    return PVL_E_OUTOFMEMORY;
  }
  CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "CameraPMEMMalloc succeeded: block size=%d\n", int(total));
  const uint32_t phys = CameraPMEMGetPhysicalAddress(m_block);
  for (uint32_t i = 0; i < count; ++i) {
    const uintptr_t virt = reinterpret_cast<uintptr_t>(m_block) + i * abs;
    CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Buffer %d: virt addr=0x%x, phys addr=0x%x, size=%d\n", int(i), unsigned(virt),
                     unsigned(phys + i * abs), int(abs));
    // For example, with abs = 0x1000 and a block at physical address P, buffer 2 gets virtual
    // block+0x2000 and physical P+0x2000.
    m_buffers[i]->SetMemory(virt, phys + i * abs, true, m_request.size);
  }
  return PVL_OK;
}

// Callers hold m_lock. Buffers are deleted directly, not released. The requirements and the
// external flag survive, so the pool can be allocated again.
void CMCameraBufferManager::Clear() {
  for (uint32_t i = 0; i < m_built; ++i) delete m_buffers[i];
  m_built = 0;
  pvlheap_Free(m_buffers);
  m_buffers = nullptr;
  m_freeHead = nullptr;
  m_freeCount = 0;
  if (m_perBufferMemory) {
    for (uint32_t i = 0; i < m_request.count; ++i)
      if (m_perBufferMemory[i]) CameraPMEMFree(m_perBufferMemory[i]);
    pvlheap_Free(m_perBufferMemory);
    m_perBufferMemory = nullptr;
  }
  if (m_block) {
    if (m_fromHeap)
      Heap_FreeBlock(GetEnv(), &m_block);
    else
      CameraPMEMFree(m_block);
    m_block = nullptr;
  }
  m_perBuffer = false;
  m_allocated = false;
  m_freePending = false;
}

void CMCameraBufferManager::LogFreeing(const char* what) {
  CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "%s freeing %d buffers of size %d (actual aligned size %d) from heap id 0x%x\n",
                   what, int(m_request.count), int(m_request.size), int(m_alignedSize), unsigned(m_request.source));
}

// If every built buffer is home, the pool is freed at once. Otherwise the free is only marked
// pending, and whichever return or removal brings the last buffer home completes it.
PvlResult CMCameraBufferManager::Free() {
  LogFreeing("Starting");
  {
    CCameraLockGuard guard(m_lock);
    if (!m_allocated) return PVL_OK;
    m_freePending = true;
    if (m_freeCount == m_built) {
      Clear();
      LogFreeing("Completed");
      return PVL_OK;
    }
  }
  // Waiting takers see the pending free and give up.
  m_notifyQueue->FireRegistered();
  return PVL_OK;
}

// Link word encoding: 0 means off the list, kListEnd marks the tail, and anything else is the next
// buffer's address. The tail therefore never reads as "not on the list".
void CMCameraBufferManager::PushFree(CPvlMediaBuffer* buffer) {
  buffer->SetLink(m_freeHead ? reinterpret_cast<uintptr_t>(m_freeHead) : kListEnd);
  m_freeHead = buffer;
  ++m_freeCount;
}

CPvlMediaBuffer* CMCameraBufferManager::PopFree() {
  CPvlMediaBuffer* b = m_freeHead;
  if (!b) return nullptr;
  const uintptr_t link = b->GetLink();
  m_freeHead = link == kListEnd ? nullptr : reinterpret_cast<CPvlMediaBuffer*>(link);
  // Clearing the link marks the buffer as out. BufferReturned and RemoveExternalBuffer rely on
  // this to tell an outstanding buffer from a free one.
  b->SetLink(0);
  --m_freeCount;
  return b;
}

// A linear scan over the built buffers only; buffers parked in m_removed are not found.
bool CMCameraBufferManager::Owns(CPvlMediaBuffer* buffer) const {
  for (uint32_t i = 0; i < m_built; ++i)
    if (m_buffers[i] == buffer) return true;
  return false;
}

PvlResult CMCameraBufferManager::GetBuffer(uint8_t noWait, IPvlMediaBuffer** buffer) {
  if (!buffer) return PVL_E_NULLPTR;
  *buffer = nullptr;
  // A manager with no requirements refuses at once, before the lock is taken.
  if (!m_requirementsSet) return PVL_E_OUTERREFUSED;
  CCameraLockGuard guard(m_lock);
  for (;;) {
    // A pending free refuses buffers, so a producer that keeps cycling them
    // cannot hold the free off.
    if (!m_allocated || m_freePending) return CAMERA_BM_E_NOT_ALLOCATED;
    CPvlMediaBuffer* b = PopFree();
    if (b) {
      // Each outstanding buffer holds one manager reference, which BufferReturned gives back; this
      // also keeps the manager alive while any buffer is out.
      CPvlObject::AddRef();  // held for the buffer while it is out
      b->AddRef();
      *buffer = b;
      return PVL_OK;
    }
    if (noWait) return CAMERA_BM_E_NO_FREE_BUFFER;

    // Waiters are reused between calls, so a queue and a signal are created only when no idle
    // waiter is available.
    Waiter* w = m_idleWaiters;
    if (w) {
      m_idleWaiters = w->next;
    } else {
      w = new (std::nothrow) Waiter;
      if (!w) return PVL_E_OUTOFMEMORY;
      PvlResult r = GetEnv()->CreateInstance(ZUEUID_CLASS_SIGNAL_QUEUE, w->queue.Out());
      if (r == PVL_OK) r = w->queue->CreateSignal(nullptr, 0, &w->control, &w->signal);
      if (r != PVL_OK) {
        delete w;
        return r;
      }
    }
    // A once-only registration is consumed by a fire, so every pass of the loop registers again.
    PvlResult r = m_notifyQueue->RegisterControl(w->control, PVL_SIGNAL_REGISTER_ONCE);
    if (r == PVL_OK) {
      // The lock is released during the wait so that BufferReturned and Free can take it and fire
      // the queue.
      guard.Unlock();
      PvlSignalWaitRecord record;
      r = w->queue->Wait(&record);
      // Re-arming the signal makes the next wait on this waiter block again instead of returning
      // at once.
      if (r == PVL_OK) r = w->signal->ReArm();
      guard.Lock();
      // A fire that was not taken (the wait failed) leaves the registration behind.
      if (r != PVL_OK) m_notifyQueue->UnregisterControl(w->control);
    }
    // The waiter goes back to the idle pool whether or not the wait succeeded. After a successful
    // wake the loop retries PopFree, and because another taker may have won the buffer first, it
    // may wait again.
    w->next = m_idleWaiters;
    m_idleWaiters = w;
    if (r != PVL_OK) return r;
  }
}

// Precondition: the buffer is on the free list. Either the head moves, or the predecessor takes
// over the removed buffer's link. Removing the tail therefore passes kListEnd to its predecessor.
void CMCameraBufferManager::UnlinkFree(CPvlMediaBuffer* buffer) {
  const uintptr_t next = buffer->GetLink();
  if (m_freeHead == buffer) {
    m_freeHead = next == kListEnd ? nullptr : reinterpret_cast<CPvlMediaBuffer*>(next);
  } else {
    for (CPvlMediaBuffer* b = m_freeHead; b;) {
      const uintptr_t link = b->GetLink();
      if (link == reinterpret_cast<uintptr_t>(buffer)) {
        b->SetLink(next);
        break;
      }
      b = link == kListEnd ? nullptr : reinterpret_cast<CPvlMediaBuffer*>(link);
    }
  }
  buffer->SetLink(0);
  --m_freeCount;
}

PvlResult CMCameraBufferManager::RemoveExternalBuffer(IPvlMediaBuffer* buffer) {
  if (!buffer) return PVL_E_NULLPTR;
  CPvlMediaBuffer* gone = nullptr;
  bool freed = false;
  {
    CCameraLockGuard guard(m_lock);
    if (!m_external) return PVL_E_NOTREADY;
    uint32_t i = 0;
    while (i < m_built && static_cast<IPvlMediaBuffer*>(m_buffers[i]) != buffer) ++i;
    if (i == m_built) return PVL_E_BADARG;
    CPvlMediaBuffer* b = m_buffers[i];
    // The last entry fills the gap, so the order of m_buffers changes after a removal.
    m_buffers[i] = m_buffers[--m_built];
    // The client's memory is no longer the pool's: never handed out again.
    if (b->GetLink() != 0) {
      UnlinkFree(b);
      gone = b;
    } else {
      m_removed.push_back(b);
    }
    // Removing a buffer lowers m_built and can complete a pending free. For example, with 3 built
    // and 2 free, removing the outstanding one leaves 2 built and 2 free, so the pool is cleared.
    if (m_freePending && m_freeCount == m_built) {
      Clear();
      LogFreeing("Completed");
      freed = true;
    }
  }
  delete gone;
  if (freed) m_notifyQueue->FireRegistered();
  return PVL_OK;
}

void CMCameraBufferManager::BufferReturned(CPvlMediaBuffer* buffer) {
  {
    CCameraLockGuard guard(m_lock);
    // Removed buffers are checked first, because Owns no longer finds them.
    for (size_t i = 0; buffer && i < m_removed.size(); ++i) {
      if (m_removed[i] != buffer) continue;
      // A client buffer taken out of the pool while out: it ends here.
      m_removed[i] = m_removed.back();
      m_removed.pop_back();
      delete buffer;
      buffer = nullptr;
      if (m_freePending && m_freeCount == m_built) {
        Clear();
        LogFreeing("Completed");
      }
      guard.Unlock();
      CPvlObject::Release();  // the reference held for this buffer; may be the last
      return;
    }
    // A link other than 0 means the buffer is already on the free list, so a second return is
    // refused.
    if (!buffer || !Owns(buffer) || buffer->GetLink() != 0) {
      // Not one of ours, or already home: refused, nothing changes.
      PvlAssertBreak(uintptr_t(buffer));
      return;
    }
    // The buffer is reset before it goes back on the free list, ready for its next taker.
    buffer->Reset();
    PushFree(buffer);
    // The last buffer to come home completes a pending Free.
    if (m_freePending && m_freeCount == m_built) {
      Clear();
      LogFreeing("Completed");
    }
  }
  // The fire happens outside the lock. It wakes GetBuffer waiters and every control registered
  // through Attach.
  m_notifyQueue->FireRegistered();
  CPvlObject::Release();  // the reference held for this buffer; may be the last
}

// The control is registered without the once flag, so it fires on every notification until the
// registration's last Release unregisters it.
PvlResult CMCameraBufferManager::Attach(ISignalControl* control, IPvlBase** registration) {
  if (!control || !registration) return PVL_E_NULLPTR;
  *registration = nullptr;
  PvlResult r = m_notifyQueue->RegisterControl(control, 0);
  if (r != PVL_OK) return r;
  CNotifyRegistration* handle = new (std::nothrow)
      CNotifyRegistration(GetEnv(), static_cast<ICameraBufferManager*>(this), m_notifyQueue, control);
  if (!handle) {
    m_notifyQueue->UnregisterControl(control);
    return PVL_E_OUTOFMEMORY;
  }
  // The caller holds the registration's only reference.
  handle->AddRef();
  *registration = handle;
  return PVL_OK;
}

PvlResult CMCameraBufferManager::AddExternalBuffer(uintptr_t virtualAddress, uint32_t physicalAddress,
                                                   uint8_t physicalValid, uint32_t capacity, IPvlMediaBuffer** buffer) {
  // A buffer that claims a valid physical address must supply a nonzero one.
  if (!virtualAddress || !buffer || (physicalValid && physicalAddress == 0)) return PVL_E_NULLPTR;
  *buffer = nullptr;
  CCameraLockGuard guard(m_lock);
  if (!m_external || !m_requirementsSet) return PVL_E_NOTREADY;
  // A capacity of 0 means "take the requested size"; any other value must equal it exactly.
  if (capacity != 0 && capacity != m_request.size) return PVL_E_BADARG;
  // The requested count caps how many external buffers can be added.
  if (m_built >= m_request.count) return PVL_E_NOTREADY;
  // The buffer array is created on the first add, sized for the full requested count.
  if (!m_buffers) {
    m_buffers = static_cast<CPvlMediaBuffer**>(
        pvlheap_Malloc(m_request.count * sizeof(CPvlMediaBuffer*), GetEnv(), __FILE__ ":buffers"));
    if (!m_buffers) return PVL_E_OUTOFMEMORY;
  }
  CPvlMediaBuffer* b = new (std::nothrow) CPvlMediaBuffer(this, GetEnv());
  if (!b) return PVL_E_OUTOFMEMORY;
  b->SetMemory(virtualAddress, physicalAddress, physicalValid != 0, m_request.size);
  m_buffers[m_built++] = b;
  // Marking the pool allocated locks the requirements and lets Free and GetBuffer treat it as
  // live.
  m_allocated = true;
  // A new external buffer goes straight to the caller, not onto the free list. It joins the free
  // list on its first return through BufferReturned.
  CPvlObject::AddRef();
  b->AddRef();
  *buffer = b;
  return PVL_OK;
}

// The reference taken here is on the manager, since the notify face is embedded in it.
PvlResult CMCameraBufferManager::GetNotify(ICameraBufferNotify** notify) {
  if (!notify) return PVL_E_NULLPTR;
  AddRef();
  *notify = &m_notifyFace;
  return PVL_OK;
}

// total is m_built: the full count once allocated, or the number of external buffers currently
// added.
PvlResult CMCameraBufferManager::GetCounts(uint32_t* total, uint32_t* free) {
  if (!total || !free) return PVL_E_NULLPTR;
  CCameraLockGuard guard(m_lock);
  *total = m_built;
  *free = m_freeCount;
  return PVL_OK;
}
