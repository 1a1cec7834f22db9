// The engine's 3A state record.
#include "cenginesettings.h"

#include <cstring>

#include "copyout.h"
#include "wince.h"

namespace {
// Equal only when both the Q format and the raw value match, so 1.0 as Q8 (raw 256) and 1.0 as Q7
// (raw 128) count as different, and a format change alone marks exposure changed.
bool Same(const CFixedPoint& a, const CFixedPoint& b) {
  return a.GetQ() == b.GetQ() && a.GetRawValue() == b.GetRawValue();
}
// Stores the value; true when it differs from the one before.
template <class T>
bool Change(T& field, T value) {
  // Lets setters raise a changed flag only on a real change: setting the same value twice marks
  // the state changed once.
  if (field == value) return false;
  field = value;
  return true;
}
// All three pointers are checked before any is written, so one null pointer leaves every output
// untouched.
PvlResult CopyOut(const CFixedPoint (&gains)[3], CFixedPoint* a, CFixedPoint* b, CFixedPoint* c) {
  if (!a || !b || !c) return PVL_E_NULLPTR;
  *a = gains[0];
  *b = gains[1];
  *c = gains[2];
  return PVL_OK;
}
// Builds a Q8 value from raw bits, where raw 256 is 1.0.
CFixedPoint Q8(int32_t raw) {
  CFixedPoint f(8u, 0);
  f.SetRawValue(raw);
  return f;
}
}  // namespace

// Defaults in Q8: exposure gain raw 768 is 3.0, the white-balance gains 343, 256 and 486 are about
// 1.34, 1.0 and 1.90, and gain triple B is unity; both changed flags start at 1, so the state
// reads as changed before any setter runs.
CEngineSettings::CEngineSettings()
    : m_lineCount(900),
      m_aecIndex(0),
      m_aecFlagA(0),
      m_aecPairWord(100),
      m_aecPairByte(0),
      m_flashNeeded(0),
      m_awbWordA(5),
      m_awbFlagB(0),
      m_exposureGain(Q8(768)),
      m_exposureValueB(0u, 0),
      m_wbGains{Q8(343), Q8(256), Q8(486)},
      m_hjrFrameCount(1),
      m_aecWordB(0),
      m_exposureChanged(1),
      m_vfeChanged(1),
      m_aecFlagC(0),
      m_vfeBlock{},
      m_gainTripleB{Q8(256), Q8(256), Q8(256)},
      m_flashWord(0),
      m_preSnapshotState(0) {}

// Line count, AEC index and exposure gain are compared before they are stored; only a different
// value marks the state changed.
PvlResult CEngineSettings::SetExposureLineCount(uint32_t lines) {
  if (Change(m_lineCount, lines)) m_exposureChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetExposureLineCount(uint32_t* out) const { return CopyOut(out, m_lineCount); }
// A new AEC index marks both exposure and VFE state changed.
PvlResult CEngineSettings::SetAecIndex(uint32_t index) {
  if (Change(m_aecIndex, index)) {
    m_exposureChanged = 1;
    m_vfeChanged = 1;
  }
  return PVL_OK;
}
PvlResult CEngineSettings::GetAecIndex(uint32_t* out) const { return CopyOut(out, m_aecIndex); }
// Unlike the compared setters, flag A marks the VFE state changed on every call, even with the
// same value.
PvlResult CEngineSettings::SetAecFlagA(uint8_t flag) {
  m_aecFlagA = flag;
  m_vfeChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetAecFlagA(uint8_t* out) const { return CopyOut(out, m_aecFlagA); }
PvlResult CEngineSettings::SetAecPair(uint32_t word, uint8_t byte) {
  m_aecPairWord = word;
  m_aecPairByte = byte;
  return PVL_OK;
}
PvlResult CEngineSettings::GetAecPair(uint32_t* word, uint8_t* byte) const {
  if (!word || !byte) return PVL_E_NULLPTR;
  *word = m_aecPairWord;
  *byte = m_aecPairByte;
  return PVL_OK;
}
PvlResult CEngineSettings::SetFlashNeeded(uint8_t needed) {
  m_flashNeeded = needed;
  return PVL_OK;
}
PvlResult CEngineSettings::GetFlashNeeded(uint8_t* out) const { return CopyOut(out, m_flashNeeded); }
PvlResult CEngineSettings::SetAwbWordA(uint32_t word) {
  if (Change(m_awbWordA, word)) m_vfeChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetAwbWordA(uint32_t* out) const { return CopyOut(out, m_awbWordA); }
PvlResult CEngineSettings::SetAwbFlagB(uint8_t flag) {
  if (Change(m_awbFlagB, flag)) m_vfeChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetAwbFlagB(uint8_t* out) const { return CopyOut(out, m_awbFlagB); }
PvlResult CEngineSettings::SetExposureGain(const CFixedPoint& gain) {
  if (!Same(gain, m_exposureGain)) {
    m_exposureGain = gain;
    m_exposureChanged = 1;
  }
  return PVL_OK;
}
PvlResult CEngineSettings::GetExposureGain(CFixedPoint* out) const { return CopyOut(out, m_exposureGain); }
// Value B is stored with no comparison and always marks exposure changed.
PvlResult CEngineSettings::SetExposureValueB(const CFixedPoint& value) {
  m_exposureValueB = value;
  m_exposureChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetExposureValueB(CFixedPoint* out) const { return CopyOut(out, m_exposureValueB); }
PvlResult CEngineSettings::SetWhiteBalanceGains(const CFixedPoint& r, const CFixedPoint& g, const CFixedPoint& b) {
  m_wbGains[0] = r;
  m_wbGains[1] = g;
  m_wbGains[2] = b;
  // The gains are stored with no comparison and always mark VFE state changed.
  m_vfeChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetWhiteBalanceGains(CFixedPoint* r, CFixedPoint* g, CFixedPoint* b) const {
  return CopyOut(m_wbGains, r, g, b);
}
PvlResult CEngineSettings::SetHJRFrameCount(uint32_t count) {
  m_hjrFrameCount = count;
  return PVL_OK;
}
PvlResult CEngineSettings::GetHJRFrameCount(uint32_t* out) const { return CopyOut(out, m_hjrFrameCount); }
PvlResult CEngineSettings::SetAecWordB(uint32_t word) {
  if (Change(m_aecWordB, word)) m_vfeChanged = 1;
  return PVL_OK;
}
PvlResult CEngineSettings::GetAecWordB(uint32_t* out) const { return CopyOut(out, m_aecWordB); }
PvlResult CEngineSettings::SetAecFlagC(uint8_t flag) {
  m_aecFlagC = flag;
  return PVL_OK;
}
PvlResult CEngineSettings::GetAecFlagC(uint8_t* out) const { return CopyOut(out, m_aecFlagC); }
PvlResult CEngineSettings::SetVfeBlock(const void* buffer, uint32_t size) {
  // The size must equal CAMERA_VFE_BLOCK_SIZE exactly; the size test runs before the null test, so
  // a wrong size with a null buffer reports PVL_E_BADARG.
  if (size != CAMERA_VFE_BLOCK_SIZE) return PVL_E_BADARG;
  if (!buffer) return PVL_E_NULLPTR;
  std::memcpy(m_vfeBlock, buffer, sizeof m_vfeBlock);
  return PVL_OK;
}
PvlResult CEngineSettings::GetVfeBlock(void* buffer, int32_t size, uint32_t* sizeOut) const {
  // A null buffer with a size of 0 or less is a size query: it only reports CAMERA_VFE_BLOCK_SIZE
  // through sizeOut.
  if (!buffer && size > 0) return PVL_E_NULLPTR;
  // A buffer shorter than the block fails before sizeOut is written.
  if (buffer && size < static_cast<int32_t>(CAMERA_VFE_BLOCK_SIZE)) return PVL_E_BUFFERTOOSMALL;
  if (sizeOut) *sizeOut = CAMERA_VFE_BLOCK_SIZE;
  if (buffer) std::memcpy(buffer, m_vfeBlock, sizeof m_vfeBlock);
  return PVL_OK;
}
PvlResult CEngineSettings::SetGainTripleB(const CFixedPoint& a, const CFixedPoint& b, const CFixedPoint& c) {
  m_gainTripleB[0] = a;
  m_gainTripleB[1] = b;
  m_gainTripleB[2] = c;
  return PVL_OK;
}
PvlResult CEngineSettings::GetGainTripleB(CFixedPoint* a, CFixedPoint* b, CFixedPoint* c) const {
  return CopyOut(m_gainTripleB, a, b, c);
}
PvlResult CEngineSettings::SetFlashWord(uint32_t word) {
  m_flashWord = word;
  return PVL_OK;
}
PvlResult CEngineSettings::GetFlashWord(uint32_t* out) const { return CopyOut(out, m_flashWord); }
// The new state is stored first; three states are then replaced at once, so a reader never sees 5,
// 7 or 9 after this call: 5 becomes 10, 7 becomes 8 and 9 becomes 4.
PvlResult CEngineSettings::SetPreSnapshotState(uint32_t state) {
  m_preSnapshotState = state;
  switch (state) {
    case 5:
      CeConsolePrintf("PRESNAPSHOT_STATE_LED_OFF_AEC_STATS_RECEIVED\n");
      m_preSnapshotState = 10;
      // Only the step from 5 to 10 notifies the listener, when one is set, and by then the state
      // already reads 10.
      if (m_listener) m_listener->Notify();
      break;
    case 7:
      CeConsolePrintf("PRESNAPSHOT_STATE_LED_ON_AEC_STATS_RECEIVED\n");
      m_preSnapshotState = 8;
      break;
    case 9:
      CeConsolePrintf("PRESNAPSHOT_STATE_LED_ON_AWB_DECISION_RECEIVED\n");
      m_preSnapshotState = 4;
      break;
    default:
      break;
  }
  return PVL_OK;
}
PvlResult CEngineSettings::GetPreSnapshotState(uint32_t* out) const { return CopyOut(out, m_preSnapshotState); }
