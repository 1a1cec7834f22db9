// CStatsOutput: the pool, the VFE-held list and the owed acks of one kind of
// VFE statistics.
#include "cstatsoutput.h"

#include "ccameralockguard.h"
#include "ienv.h"
#include "pvllog.h"
#include "vfedriver.h"

// Keeps a pool of one kind of VFE statistics buffers and tracks which of them the VFE holds.
// QueueNewBuffer and QueueSpareBuffer take pool buffers and hand their addresses to the VFE,
// recording each in m_vfeHeld. When a statistics message names a filled buffer, OnMessage finds it
// by physical address, removes it from the held list, passes it to the source and counts one owed
// ack. SendPendingAcks pays each owed ack with a fresh pool buffer through the source's ack
// command. All of this shared state is guarded by the service's lock, and Start must allocate the
// pool before any buffer is queued.
PvlResult CStatsSourceBase::Ack(IPvlMediaBuffer* buffer) {
  if (!buffer) return PVL_E_NULLPTR;
  uint64_t physical = 0;
  PvlResult r = buffer->GetPhysicalAddress(&physical);
  if (r == PVL_OK) {
    // Only the low 32 bits of the physical address go into the command.
    VfeStatsAckCmd ack{static_cast<uint32_t>(physical)};
    r = m_service->SendCommand(m_ackCommand, &ack, sizeof ack);
  }
  if (r != PVL_OK) CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "%s", m_ackFailure);
  return r;
}

ISignalControl* CStatsSourceBase::GetReadySignal() { return m_service->GetAckSignal(m_readySignal); }

CStatsOutput::CStatsOutput(IVfeOutputHost* service, CStatsSource* source)
    : CPvlObject(service->GetEnv()), m_service(service), m_source(source), m_owed(0), m_started(0) {}

PvlResult CStatsOutput::Create(IVfeOutputHost* service, CStatsSource* source, CStatsOutput** out) {
  if (!source) return PVL_E_NULLPTR;
  if (!service || !out) {
    // Create owns source from entry: it deletes it here on a bad argument, and later the
    // destructor deletes it.
    delete source;
    return PVL_E_BADARG;
  }
  CStatsOutput* self = new CStatsOutput(service, source);
  // The reference is taken before Construct so that a failure can be undone by releasing the only
  // reference.
  self->AddRef();
  PvlResult r = self->Construct();
  if (r != PVL_OK) {
    self->Release();
    return r;
  }
  *out = self;
  return PVL_OK;
}

PvlResult CStatsOutput::Construct() {
  m_ready = m_source->GetReadySignal();
  PvlResult r = GetEnv()->CreateInstance(ZUEUID_CLASS_BUFFER_MANAGER, m_pool.Out());
  if (r != PVL_OK) return r;
  CPvlPtr<ICameraBufferNotify> notify;
  r = m_pool->QueryInterface(ZUEUID_IFACE_BUFFER_NOTIFY, notify.Out());
  if (r != PVL_OK) return r;
  // Without a ready signal the pool is kept but no notify registration is made.
  if (!m_ready) return PVL_OK;  // nothing to fire: the service has no signals
  return notify->Register(m_ready, &m_registration);
}

CStatsOutput::~CStatsOutput() {
  m_vfeHeld.clear();
  // The pool is freed only if Start allocated it and no successful Stop freed it since.
  if (m_started && m_pool) m_pool->Free();
  m_registration.Reset();
  m_pool.Reset();
  m_ready.Reset();
  delete m_source;
}

ILock* CStatsOutput::Lock() const { return m_service->GetLock(); }

PvlResult CStatsOutput::Start() {
  if (!m_pool) return PVL_E_NOTREADY;
  BufferRequest request{};
  PvlResult r = m_source->GetBufferRequest(&request);
  if (r != PVL_OK) return r;
  r = m_pool->InitRequirements(&request, 0, 0);
  if (r != PVL_OK) return r;
  r = m_pool->Allocate();
  if (r != PVL_OK) return r;
  m_started = 1;
  return PVL_OK;
}

PvlResult CStatsOutput::Stop() {
  if (!m_pool) return PVL_E_NOTREADY;
  Reset();
  PvlResult r = m_pool->Free();
  if (r == PVL_OK) m_started = 0;
  return r;
}

void CStatsOutput::Reset() {
  // The held buffers are swapped out under the lock and released only when `dropped` goes out of
  // scope, after the guard is gone.
  std::vector<CPvlPtr<IPvlMediaBuffer>> dropped;
  {
    CCameraLockGuard guard(Lock());
    dropped.swap(m_vfeHeld);
    m_owed = 0;
    m_sparesOwed = 0;
  }
}

PvlResult CStatsOutput::QueueNewBuffer(uint32_t* address) {
  if (!address) return PVL_E_BADARG;
  if (!m_pool) return PVL_E_NOTREADY;
  CPvlPtr<IPvlMediaBuffer> buffer;
  PvlResult r = m_pool->GetBuffer(1, &buffer);
  if (r != PVL_OK) return r;
  uint64_t physical = 0;
  uint32_t offset = 0;
  r = buffer->GetPhysicalAddress(&physical);
  if (r == PVL_OK) r = buffer->GetOffset(&offset);
  if (r != PVL_OK) return r;
  *address = static_cast<uint32_t>(physical) + offset;
  CCameraLockGuard guard(Lock());
  m_vfeHeld.push_back(buffer);
  return PVL_OK;
}

PvlResult CStatsOutput::QueueSpareBuffer(uint32_t* address) {
  PvlResult r = QueueNewBuffer(address);
  // Only an empty pool turns into a spare; any other failure is returned as is.
  if (r != CAMERA_BM_E_NO_FREE_BUFFER) return r;
  CCameraLockGuard guard(Lock());
  *address = 0;  // the VFE skips a frame's statistics until it has a spare
  ++m_sparesOwed;
  return PVL_OK;
}

PvlResult CStatsOutput::OnVfeStarted() {
  {
    CCameraLockGuard guard(Lock());
    // Spares owed while the pool was empty become owed acks, so the VFE gets a buffer for each
    // once it runs.
    m_owed += m_sparesOwed;
    m_sparesOwed = 0;
  }
  return SendPendingAcks();
}

PvlResult CStatsOutput::OnMessage(uint32_t frameCounter, uint32_t address) {
  CPvlPtr<IPvlMediaBuffer> filled;
  {
    CCameraLockGuard guard(Lock());
    // An empty held list fails, but an address matching no held buffer is only logged and reported
    // as PVL_OK.
    if (m_vfeHeld.empty()) return PVL_E_FAIL;
    for (auto it = m_vfeHeld.begin(); it != m_vfeHeld.end(); ++it) {
      uint64_t physical = 0;
      if ((*it)->GetPhysicalAddress(&physical) != PVL_OK) continue;
      if (physical == address) {
        filled = it->Get();
        m_vfeHeld.erase(it);
        ++m_owed;
        break;
      }
    }
  }
  if (!filled) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "Statistics buffer 0x%x is not the VFE's: message dropped", address);
    return PVL_OK;
  }
  m_source->OnStats(frameCounter, filled);
  filled.Reset();
  return SendPendingAcks();
}

PvlResult CStatsOutput::SendPendingAcks() {
  CCameraLockGuard guard(Lock());
  // Each call pays at most one ack: with m_owed at 2, one call sends one buffer and leaves 1.
  if (m_owed == 0) return PVL_OK;
  CPvlPtr<IPvlMediaBuffer> buffer;
  PvlResult r = m_pool->GetBuffer(1, &buffer);
  // An empty pool is not an error: the debt stays in m_owed for a later call.
  if (r == CAMERA_BM_E_NO_FREE_BUFFER) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "SendPendingAcks: all buffers are busy with VFE/APP");
    return PVL_OK;
  }
  if (r != PVL_OK) return r;
  r = m_source->Ack(buffer);
  if (r != PVL_OK) return r;
  m_vfeHeld.push_back(buffer);
  --m_owed;
  return PVL_OK;
}
