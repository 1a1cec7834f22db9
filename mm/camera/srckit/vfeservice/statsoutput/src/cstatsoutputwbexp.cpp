// CStatsOutputWBExp and its statistics object CWBExpStats.
#include "cstatsoutputwbexp.h"

#include <algorithm>

#include "pvllog.h"
#include "vfedriver.h"

// ---- The statistics object ----

PvlResult CWBExpStats::QueryInterface(ZUEUID iid, void** out) {
  // The base and WB_EXP_STATS ids give the IWBExpStats view, and STATS2 gives the IWBExpStats2
  // view of the same object. Each success adds one reference; an unknown id adds none.
  if (!out) return PVL_E_BADARG;
  switch (iid) {
    case ZUEUID_IFACE_BASE:
    case ZUEUID_IFACE_WB_EXP_STATS:
      *out = static_cast<IWBExpStats*>(this);
      break;
    case ZUEUID_IFACE_WB_EXP_STATS2:
      *out = static_cast<IWBExpStats2*>(this);
      break;
    default:
      return PVL_E_UNSUPPORTED;
  }
  AddRef();
  return PVL_OK;
}

// The region count is stored here because the base Fill takes only the frame, grids and buffer.
void CWBExpStats::Fill(uint32_t frame, uint32_t regions, uint32_t gridA, uint32_t gridB, IPvlMediaBuffer* buffer) {
  m_regions = regions;
  CStatsObject::Fill(frame, gridA, gridB, buffer);
}

PvlResult CWBExpStats::GetRegionCount(uint32_t* count) {
  if (!count) return PVL_E_NULLPTR;
  *count = m_regions;
  return PVL_OK;
}

PvlResult CWBExpStats::GetPixelsPerRegion(uint32_t* pixels) {
  if (!pixels) return PVL_E_NULLPTR;
  *pixels = m_regions ? (m_gridA * m_gridB) / m_regions : 0;
  return PVL_OK;
}

// After a one-word header, each region takes 8 words. word picks one of them, so region i is read
// from data[1 + word + 8*i], and mask keeps the wanted bits.
PvlResult CWBExpStats::RegionValues(uint32_t word, uint32_t mask, uint32_t* values, int32_t capacity, uint32_t* count) {
  if ((capacity >= 1 && !values) || !count) return PVL_E_NULLPTR;
  if (!m_buffer) return PVL_E_FAIL;
  uint64_t address = 0;
  PvlResult r = m_buffer->GetVirtualAddress(&address);
  if (r != PVL_OK) return r;
  if (address == 0) return PVL_E_FAIL;
  uint32_t bytes = 0;
  r = m_buffer->GetCapacity(&bytes);
  if (r != PVL_OK) return r;
  const uint32_t* data = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
  *count = m_regions;
  // Never past the buffer, whatever the region count claims: the regions that
  // fit are copied, and a region beyond the buffer's end fails the read.
  const uint32_t words = bytes / 4;
  // wanted is min(capacity, region count), and a capacity of 0 or less copies nothing.
  const uint32_t wanted = capacity > 0 ? std::min(static_cast<uint32_t>(capacity), m_regions) : 0;
  // Counts regions whose word lies inside the buffer. With 0x2004 bytes (2049 words) and word 3,
  // (2049-1-3+7)/8 = 256. If word reaches the last word or beyond, fit is 0.
  const uint32_t fit = words > 1 + word ? (words - 1 - word + 7) / 8 : 0;
  const uint32_t n = std::min(wanted, fit);
  const uint32_t* from = data + 1 + word;
  for (uint32_t i = 0; i < n; ++i) values[i] = from[8 * i] & mask;
  // The regions that fit are copied even when PVL_E_BUFFERTOOSMALL is returned, and count still
  // reports the full region count.
  return n < wanted ? PVL_E_BUFFERTOOSMALL : PVL_OK;
}

// ---- The source ----

CStatsOutputWBExp::CStatsOutputWBExp(IVfeOutputHost* service)
    : CStatsSourceBase(service, VFE_CMD_ACK_STATS_WB_EXP, ZUEUID_SIGNAL_ACK_WB_EXP_STATS,
                       "***!!! ERROR ACKING AWB EXP STATS !!!***"),
      m_stats(this) {}

// While a reader still holds the object, the buffer is skipped. Otherwise the object is refilled
// with m_statsCount as its region count and raised with argument 0, with a reference held across
// the call.
PvlResult CStatsOutputWBExp::OnStats(uint32_t frameCounter, IPvlMediaBuffer* buffer) {
  if (m_stats.InUse()) return PVL_OK;  // a reader still holds the last ones: these are lost
  m_stats.Fill(frameCounter, m_statsCount, m_gridA, m_gridB, buffer);
  IWBExpStats* view = &m_stats;
  view->AddRef();
  PvlResult r = m_service->RaiseEvent(EVENT_STATS_AVAILABLE, 0, view);
  view->Release();
  return r;
}

PvlResult CStatsOutputWBExp::GetBufferRequest(BufferRequest* request) {
  if (!request) return PVL_E_NULLPTR;
  *request = BufferRequest{};
  request->count = 3;
  // A fixed size of 0x2004 bytes is 2049 words: the header word plus 8 words for each of 256
  // regions.
  request->size = 0x2004;
  request->source = ZUEUID_BUFFER_SOURCE_CONTIGUOUS;
  request->alignment = 8;
  return PVL_OK;
}
