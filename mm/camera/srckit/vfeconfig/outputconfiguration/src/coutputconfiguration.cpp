/*
 * Configure rebuilds the write-master payload and starts the running outputs. It zeroes the
 * payload, sets the fixed word, reads which of the raw output, OUTPUT1 and OUTPUT2 are enabled in
 * their current mode, and picks the output mode. For each running output it fills that output's
 * record with FillRecord, then PreQueue hands the output buffers until its pool runs dry. A
 * running raw output takes precedence and uses the OUTPUT2 record alone; the processed outputs are
 * then ignored.
 */
#include "coutputconfiguration.h"

#include <algorithm>

#include "icamerabuffermanager.h"

namespace {
constexpr PvlResult kNoFreeBuffer = 516;
constexpr uint32_t kFixedWord = 4;
}  // namespace

// A processed output gets luma at full size and chroma at full width but half height: 640 x 480
// gives luma 640 x 480 and chroma 640 x 240. A raw output writes only the chroma fields, at full
// size, and its luma fields stay zero from the memset.
void COutputConfiguration::FillRecord(VfeOutputPathRecord* record, VfeSize size, bool raw) {
  uint16_t w = static_cast<uint16_t>(size.width);
  uint16_t h = static_cast<uint16_t>(size.height);
  if (!raw) {
    record->lumaWidth = record->lumaWidth2 = w;
    record->lumaHeight = record->lumaHeight2 = h;
    // 4:2:0: half the lines at full byte width.
    h = static_cast<uint16_t>(size.height / 2);
  }
  record->chromaWidth = record->chromaWidth2 = w;
  record->chromaHeight = record->chromaHeight2 = h;
}

// Queues and acknowledges buffers until a call fails. Running out of buffers counts as success
// only if at least `minimum` were handed. With a minimum of 2, three buffers and then 516 give
// PVL_OK; one buffer and then 516 gives 516. Any other error is returned as it is.
PvlResult COutputConfiguration::PreQueue(IVideoOutputControl* output, VfeOutputPathRecord* record, uint32_t minimum) {
  record->fragmentCount = 1;
  IVideoOutput* face = output->GetInterface();
  if (!face) return PVL_E_NULLPTR;
  uint32_t handed = 0;
  PvlResult r = PVL_OK;
  for (;;) {
    IPvlMediaBuffer* buffer = nullptr;
    r = output->QueueNewBuffer(&buffer);
    if (r != PVL_OK) break;
    r = face->AckBuffer(buffer);
    if (r != PVL_OK) break;
    ++handed;
  }
  if (r == kNoFreeBuffer && handed >= minimum) return PVL_OK;
  return r;
}

PvlResult COutputConfiguration::Configure() {
  memset(&m_payload, 0, sizeof m_payload);
  m_payload.fixedWord = kFixedWord;
  if (!m_service) return PVL_E_NULLPTR;
  IVideoOutputControl* raw = m_service->GetRawOutput();
  IVideoOutputControl* out1 = m_service->GetCurrentOutput1();
  IVideoOutputControl* out2 = m_service->GetCurrentOutput2();
  bool rawOn = raw && raw->IsCurrentModeEnabled();
  bool on1 = out1 && out1->IsCurrentModeEnabled();
  bool on2 = out2 && out2->IsCurrentModeEnabled();

  // A zero or negative count gives a minimum of 0, so even no buffers satisfies PreQueue. A count
  // of 5 with a cap of 2 gives 2.
  auto minimumOf = [](IVideoOutputControl* output, uint32_t cap) {
    int32_t count = output->GetCurrentBufferCount();
    return std::min(count > 0 ? static_cast<uint32_t>(count) : 0u, cap);
  };

  if (rawOn) {
    m_payload.outputMode = 3;
    FillRecord(&m_payload.output2, raw->GetOutputSize(), true);
    return PreQueue(raw, &m_payload.output2, minimumOf(raw, 3));
  }
  if (!on1 && !on2) return PVL_E_FAIL;
  // 2 when both outputs run, 0 for OUTPUT1 alone, 1 for OUTPUT2 alone.
  m_payload.outputMode = on1 && on2 ? 2 : (on1 ? 0 : 1);
  if (on1) {
    FillRecord(&m_payload.output1, out1->GetOutputSize(), false);
    PvlResult r = PreQueue(out1, &m_payload.output1, minimumOf(out1, 2));
    // A failure on OUTPUT1 returns before OUTPUT2's record is filled or its buffers are handed.
    if (r != PVL_OK) return r;
  }
  if (on2) {
    FillRecord(&m_payload.output2, out2->GetOutputSize(), false);
    return PreQueue(out2, &m_payload.output2, minimumOf(out2, 2));
  }
  return PVL_OK;
}
