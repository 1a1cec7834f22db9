// Tuning parameter queries over the loaded block.
#include "ctuningparamreader.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Stored width and signedness of each integer key, which GetIntParam uses to widen the field to
// int32.
enum FieldKind : uint8_t {
  FIELD_U8,
  FIELD_U16,
  FIELD_I16,
  FIELD_I32,
  FIELD_U32,
  FIELD_F32_TRUNCATED,  // float key handed out as an integer, truncated toward zero
  FIELD_U8_LUMA,        // luma target: best-shot adjustment applies
  // Read exactly like FIELD_U16, as two bytes from the key's offset.
  FIELD_U16_WORD,       // the byte of the key with the padding byte after it
};

struct IntParam {
  TuningParamId id;
  uint32_t offset;
  FieldKind kind;
};

// Byte offset of a member in TuningParameterBlock, used by every lookup table below.
#define FIELD(member) static_cast<uint32_t>(offsetof(TuningParameterBlock, member))

// Each entry of the TUNING_INT_PARAMS list becomes one row, and its width picks the FieldKind.
#define INT_PARAM(name, id, member, width) {TUNING_ID_##name, FIELD(member), FIELD_##width},
const IntParam kIntParams[] = {TUNING_INT_PARAMS(INT_PARAM)};
#undef INT_PARAM
// The count is pinned, so adding or dropping an entry in the list stops the build here.
static_assert(sizeof(kIntParams) / sizeof(kIntParams[0]) == 69);

struct FieldRef {
  TuningParamId id;
  uint32_t offset;
};

// These two offsets are compared in GetWordParam before any Load, so they are never used as
// addresses.
constexpr uint32_t kBlueAdjust = 0xFFFFFFFF;  // marker offsets of the two computed words
constexpr uint32_t kRedAdjust = 0xFFFFFFFE;

#define FIELD_REF(name, id, member) {TUNING_ID_##name, FIELD(member)},
// The two computed words follow the macro list, whose expansion ends with a comma.
const FieldRef kWordParams[] = {
    TUNING_WORD_PARAMS(FIELD_REF){TUNING_ID_WB_RED_ADJUST, kRedAdjust},
    {TUNING_ID_WB_BLUE_ADJUST, kBlueAdjust},
};
// 28 stored words plus the 2 computed ones.
static_assert(sizeof(kWordParams) / sizeof(kWordParams[0]) == 30);

const FieldRef kBoolParams[] = {TUNING_BOOL_PARAMS(FIELD_REF)};

const FieldRef kTriggers[] = {TUNING_TRIGGERS(FIELD_REF)};

const FieldRef kModuleEnables[] = {TUNING_MODULE_ENABLES(FIELD_REF)};
#undef FIELD_REF

#undef FIELD

// Each identifier belongs to exactly one getter; triggers and enables sit in
// their module's control section.
#define ID_OF(name, id, ...) id,
// Every id served by the one-id lookups, the two computed words included; the distinctness check
// below makes sure Find returns the intended row and that no id is listed for two getters.
constexpr TuningParamId kSingleIds[] = {TUNING_INT_PARAMS(ID_OF) TUNING_WORD_PARAMS(ID_OF) TUNING_BOOL_PARAMS(ID_OF)
                                            TUNING_TRIGGERS(ID_OF) TUNING_MODULE_ENABLES(ID_OF) TUNING_ID_WB_RED_ADJUST,
                                        TUNING_ID_WB_BLUE_ADJUST};
constexpr TuningParamId kTriggerIds[] = {TUNING_TRIGGERS(ID_OF)};
constexpr TuningParamId kEnableIds[] = {TUNING_MODULE_ENABLES(ID_OF)};
#undef ID_OF
// A pairwise compile-time comparison; the lists are short enough for the quadratic cost.
template <size_t N>
constexpr bool AllDistinct(const TuningParamId (&ids)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (ids[i] == ids[j]) return false;
  return true;
}
// The mask ignores bits 20 to 23 and the low byte, and the rest must equal 0x80000F00; a trigger
// needs a zero low byte and an enable a nonzero one, so 0x80100F00 passes as a trigger and
// 0x80100F05 as an enable.
template <size_t N>
constexpr bool AllInSection(const TuningParamId (&ids)[N], bool enable) {
  for (TuningParamId id : ids)
    if ((id & 0xFF0FFF00u) != 0x80000F00u || ((id & 0xFFu) == 0) != enable) return false;
  return true;
}
static_assert(AllDistinct(kSingleIds), "an identifier named twice");
static_assert(AllInSection(kTriggerIds, false) && AllInSection(kEnableIds, true), "a control identifier outside 0F");

// Linear scan that returns the first match; a null result becomes PVL_E_BADARG in the callers.
template <size_t N>
const FieldRef* Find(const FieldRef (&table)[N], TuningParamId id) {
  for (const FieldRef& f : table)
    if (f.id == id) return &f;
  return nullptr;
}

// No bounds check is made; offsets come only from the FIELD tables.
const uint8_t* At(const TuningParameterBlock* block, uint32_t offset) {
  return reinterpret_cast<const uint8_t*>(block) + offset;
}

// memcpy reads fields at any offset without alignment or aliasing problems.
template <class T>
T Load(const TuningParameterBlock* block, uint32_t offset) {
  T v;
  std::memcpy(&v, At(block, offset), sizeof v);
  return v;
}

// Float to integer truncated toward zero; out-of-range values saturate and
// NaN gives 0, where a plain conversion would be undefined.
int32_t TruncateToInt32(double v) {
  // For example 3.9 gives 3, -3.9 gives -3 and 3e9 gives INT32_MAX; the limits are exact in a
  // double.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Zero, negatives and NaN give 0 and large values give 65535: 30.9 becomes 30.
uint16_t TruncateToUint16(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(v);
}

// Raw bits, so 1.0f goes out as the word 0x3F800000.
uint32_t FloatBits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// Index II of an identifier base + II, when below count.
bool IndexOf(TuningParamId id, TuningParamId base, uint32_t count, uint32_t* index) {
  // The first test keeps the unsigned subtraction from wrapping: with count 4, base + 3 gives
  // index 3 and base + 4 is rejected.
  if (id < base || id - base >= count) return false;
  *index = id - base;
  return true;
}

}  // namespace

// Shared body of the getters that serve one struct under one id. A nonzero Precheck result is
// returned before the id is checked.
template <class T>
PvlResult CTuningParamReader::Single(TuningParamId id, TuningParamId key, T TuningParameterBlock::*field,
                                     T* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id != key) return PVL_E_BADARG;
  *out = m_block->*field;
  return PVL_OK;
}

// N is taken from the member array itself, so the accepted id range always matches the array
// length.
template <class T, size_t N>
PvlResult CTuningParamReader::Indexed(TuningParamId id, TuningParamId base, T (TuningParameterBlock::*array)[N],
                                      T* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t i;
  if (!IndexOf(id, base, N, &i)) return PVL_E_BADARG;
  *out = (m_block->*array)[i];
  return PVL_OK;
}

// Linear scan over the 69 rows; an unknown id returns PVL_E_BADARG.
PvlResult CTuningParamReader::GetIntParam(TuningParamId id, int32_t* out) const {
  if (PvlResult r = Precheck(out)) return r;
  for (const IntParam& p : kIntParams) {
    if (p.id != id) continue;
    int32_t v = 0;
    // clang-format off
    switch (p.kind) {
      case FIELD_U8: v = Load<uint8_t>(m_block, p.offset); break;
      case FIELD_U16:
      case FIELD_U16_WORD: v = Load<uint16_t>(m_block, p.offset); break;
      case FIELD_I16: v = Load<int16_t>(m_block, p.offset); break;
      case FIELD_I32: v = Load<int32_t>(m_block, p.offset); break;
      // Values above INT32_MAX come out negative.
      case FIELD_U32: v = static_cast<int32_t>(Load<uint32_t>(m_block, p.offset)); break;
      case FIELD_F32_TRUNCATED: v = TruncateToInt32(Load<float>(m_block, p.offset)); break;
      case FIELD_U8_LUMA: {
        v = Load<uint8_t>(m_block, p.offset);
        // Best-shot column 1 lowers the luma target by 20% and 2 raises it by 20%: a target of 100
        // comes out as 80 or 120. The result can exceed 255, since it is returned as int32.
        int32_t adjust = Column(BESTSHOT_COL_LUMA_TARGET);
        if (adjust == 1) v = TruncateToInt32(v * 0.8);
        else if (adjust == 2) v = TruncateToInt32(v * 1.2);
        break;
      }
    }
    // clang-format on
    *out = v;
    return PVL_OK;
  }
  return PVL_E_BADARG;
}

PvlResult CTuningParamReader::GetWordParam(TuningParamId id, uint32_t* out) const {
  if (PvlResult r = Precheck(out)) return r;
  const FieldRef* f = Find(kWordParams, id);
  if (!f) return PVL_E_BADARG;
  // The red adjustment is always 1.0.
  if (f->offset == kRedAdjust) {
    *out = FloatBits(1.0f);
  } else if (f->offset == kBlueAdjust) {
    // The blue adjustment follows the best-shot column: 1 gives the snow gain, 2 the beach gain,
    // and anything else 1.0.
    int32_t column = Column(BESTSHOT_COL_BLUE_GAIN);
    if (column == 1)
      *out = FloatBits(m_block->AWBSnowBlueGainAdj);
    else if (column == 2)
      *out = FloatBits(m_block->AWBBeachBlueGainAdj);
    else
      *out = FloatBits(1.0f);
  } else {
    *out = Load<uint32_t>(m_block, f->offset);
  }
  return PVL_OK;
}

PvlResult CTuningParamReader::GetBoolParam(TuningParamId id, uint8_t* out) const {
  if (PvlResult r = Precheck(out)) return r;
  const FieldRef* f = Find(kBoolParams, id);
  if (!f) return PVL_E_BADARG;
  *out = Load<uint8_t>(m_block, f->offset);
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAwbRefPoint(TuningParamId id, TuningAwbRefPoint* out) const {
  return Indexed(id, TUNING_ID_AWB_REFPOINT_BASE, &TuningParameterBlock::AWBRefPoints, out);
}

PvlResult CTuningParamReader::GetAwbExtGains(TuningParamId id, TuningGainTriple* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id == TUNING_ID_AWBEXT_MIN_GAINS)
    *out = m_block->AWBExtMinGains;
  else if (id == TUNING_ID_AWBEXT_MAX_GAINS)
    *out = m_block->AWBExtMaxGains;
  else
    return PVL_E_BADARG;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAwbExtSampleInfluence(TuningParamId id, TuningSampleInfluence* out) const {
  return Single(id, TUNING_ID_AWBEXT_SAMPLE_INFLUENCE, &TuningParameterBlock::AWBExtSampleInfluence, out);
}

PvlResult CTuningParamReader::GetAwbExtWeightVector(TuningParamId id, TuningWeightVector* out) const {
  return Indexed(id, TUNING_ID_AWBEXT_WEIGHT_VECTOR_BASE, &TuningParameterBlock::AWBExtWeightVector, out);
}

// Copies min(capacity, valid) entries but reports the full valid count, so capacity 0 with null
// entries only asks for the size; with capacity 10 and 40 valid entries, 10 are copied and 40 is
// reported.
PvlResult CTuningParamReader::GetExposureTable(TuningParamId id, TuningExposureEntry* entries, int32_t capacity,
                                               uint32_t* count) const {
  // The array output is checked here directly instead of through Precheck.
  if (!m_block) return PVL_E_NOTREADY;
  if (!count || (!entries && capacity >= 1)) return PVL_E_NULLPTR;
  if (id != TUNING_ID_AEC_EXPOSURE_TABLE) return PVL_E_BADARG;
  // The valid-entry count is writable from the tuning tool: never read past the
  // table, whatever it says.
  uint32_t valid = m_block->AECTableValidEntries;
  if (valid > TUNING_EXPOSURE_TABLE_ENTRIES) valid = TUNING_EXPOSURE_TABLE_ENTRIES;
  // A negative capacity copies nothing.
  uint32_t n = capacity > 0 ? static_cast<uint32_t>(capacity) : 0;
  if (n > valid) n = valid;
  for (uint32_t i = 0; i < n; ++i) entries[i] = m_block->AECExposureTable[i];
  *count = valid;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetBrightRegion(TuningParamId id, TuningBrightRegion* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id != TUNING_ID_AEC_BRIGHT_REGION) return PVL_E_BADARG;
  out->Supported = m_block->AECBrightRegionSupported;
  out->Reduction = m_block->AECBrightRegionReduction;
  out->ThreshLo = m_block->AECBrightRegionThreshLo;
  out->ThreshHi = m_block->AECBrightRegionThreshHi;
  out->DiscardRatio = m_block->AECBrightRegionDiscardRatio;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetDarkRegion(TuningParamId id, TuningDarkRegion* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id != TUNING_ID_AEC_DARK_REGION) return PVL_E_BADARG;
  out->Supported = m_block->AECDarkRegionSupported;
  out->ThreshLo = m_block->AECDarkRegionThreshLo;
  out->ThreshHi = m_block->AECDarkRegionThreshHi;
  out->DiscardRatio = m_block->AECDarkRegionDiscardRatio;
  out->Reduction0 = m_block->AECDarkRegionReduction[0];
  out->Reduction1 = m_block->AECDarkRegionReduction[1];
  out->Reduction2 = m_block->AECDarkRegionReduction[2];
  out->Reduction3 = m_block->AECDarkRegionReduction[3];
  return PVL_OK;
}

PvlResult CTuningParamReader::GetExposureStretch(TuningParamId id, TuningExposureStretch* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id != TUNING_ID_AEC_EXPOSURE_STRETCH) return PVL_E_BADARG;
  // The stretch comes from m_stretch, not from the block, so a wrong id gives PVL_E_BADARG before
  // its absence gives PVL_E_NOTREADY.
  if (!m_stretch) return PVL_E_NOTREADY;
  *out = *m_stretch;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAfdParams(TuningParamId id, TuningAfdParams* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id != TUNING_ID_AFD_PARAMS) return PVL_E_BADARG;
  out->StdThresh = m_block->AFDDetectionDataStdThresh;
  out->PctThresh = m_block->AFDDetectionDataPctThresh;
  out->DiffThresh = m_block->AFDDetectionDataDiffThresh;
  out->FrameCtThresh = m_block->AFDDetectionDataFrameCtThresh;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetHjrKTable(TuningParamId id, TuningHjrKTable* out) const {
  return Single(id, TUNING_ID_HJR_KTABLE, &TuningParameterBlock::HJRKTable, out);
}

PvlResult CTuningParamReader::GetAfrTable(TuningParamId id, TuningAfrEntry* entries, int32_t capacity,
                                          uint32_t* count) const {
  // *count is always TUNING_AFR_ENTRIES, however many entries were copied.
  if (!m_block) return PVL_E_NOTREADY;
  if (!count || (!entries && capacity >= 1)) return PVL_E_NULLPTR;
  if (id != TUNING_ID_AFR_TABLE) return PVL_E_BADARG;
  uint32_t n = capacity > 0 ? static_cast<uint32_t>(capacity) : 0;
  if (n > TUNING_AFR_ENTRIES) n = TUNING_AFR_ENTRIES;
  for (uint32_t i = 0; i < n; ++i) {
    const TuningAfrStored& s = m_block->AFR[i];
    TuningAfrEntry e{};
    // The stored float FPS is truncated and clamped to 0..65535, and only the first reserved byte
    // is passed on.
    e.FPS = TruncateToUint16(s.FPS);
    e.UseInAutoFrameRate = s.UseInAutoFrameRate;
    e.Reserved = s.Reserved[0];
    e.FasterFPSGainTrigger = s.FasterFPSGainTrigger;
    e.SlowerFPSGainTrigger = s.SlowerFPSGainTrigger;
    e.FasterExpTableIndexMod = s.FasterExpTableIndexMod;
    e.SlowerExpTableIndexMod = s.SlowerExpTableIndexMod;
    entries[i] = e;
  }
  *count = TUNING_AFR_ENTRIES;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetModuleEnable(TuningParamId id, uint32_t* out) const {
  if (PvlResult r = Precheck(out)) return r;
  const FieldRef* f = Find(kModuleEnables, id);
  if (!f) return PVL_E_BADARG;
  *out = Load<uint8_t>(m_block, f->offset) != 0 ? 1u : 0u;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetTrigger(TuningParamId id, TuningTrigger* out) const {
  if (PvlResult r = Precheck(out)) return r;
  const FieldRef* f = Find(kTriggers, id);
  if (!f) return PVL_E_BADARG;
  // The trigger is copied byte for byte from its offset.
  std::memcpy(out, At(m_block, f->offset), sizeof *out);
  return PVL_OK;
}

PvlResult CTuningParamReader::GetColorCorrMatrix(TuningParamId id, TuningColorCorrMatrix* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t i;
  // The four ids map in order to preview default, preview low light, snapshot default and snapshot
  // low light; best-shot column 1 sets the low bit, so index 0 becomes 1 and 2 becomes 3.
  if (!IndexOf(id, TUNING_ID_COLORCORR_BASE, 4, &i)) return PVL_E_BADARG;
  if (Column(BESTSHOT_COL_COLOR_CORRECTION) == 1) i |= 1;  // the low-light matrix of the same kind
  const TuningColorCorrMatrix* m[4] = {&m_block->ColorCorrPreviewDefault, &m_block->ColorCorrPreviewLowLight,
                                       &m_block->ColorCorrSnapshotDefault, &m_block->ColorCorrSnapshotLowLight};
  *out = *m[i];
  return PVL_OK;
}

PvlResult CTuningParamReader::GetColorConvMatrix(TuningParamId id, TuningColorConvMatrix* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t i;
  // The ids cover the CCONV_COUNT regular matrices first, then the BSM_COUNT best-shot matrices.
  if (!IndexOf(id, TUNING_ID_COLORCONV_BASE, uint32_t(CCONV_COUNT) + uint32_t(BSM_COUNT), &i)) return PVL_E_BADARG;
  const TuningColorConvMatrix* m = i < CCONV_COUNT ? &m_block->ColorConv[i] : &m_block->BSMColorConv[i - CCONV_COUNT];
  float saturation = 1.0f;
  // The best-shot column overrides the pick: 1 uses the sunset matrix for every id, 2 uses the
  // skin matrix for A or D65 and the TL84 one for any other id, and 3 keeps the matrix but scales
  // its chroma terms.
  switch (Column(BESTSHOT_COL_COLOR_CONVERSION)) {
    case 1:
      m = &m_block->BSMColorConv[BSM_SUNSET];
      break;
    case 2:
      if (id == TUNING_ID_COLORCONV_BASE + CCONV_A)
        m = &m_block->BSMColorConv[BSM_SKIN_A];
      else if (id == TUNING_ID_COLORCONV_BASE + CCONV_D65)
        m = &m_block->BSMColorConv[BSM_SKIN_D65];
      else
        m = &m_block->BSMColorConv[BSM_SKIN_TL84];
      break;
    case 3:
      saturation = m_block->BSMColorConvSatFactor;
      break;
    default:
      break;
  }
  // Scaling works on a copy, so the block is never changed, and a factor of 1 returns the matrix
  // unchanged.
  TuningColorConvMatrix r = *m;
  r.CbScalingNegative_am *= saturation;
  r.CbScalingPositive_ap *= saturation;
  r.CrScalingNegative_cm *= saturation;
  r.CrScalingPositive_cp *= saturation;
  *out = r;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetMwbGains(TuningParamId id, TuningMwbGains* out) const {
  return Indexed(id, TUNING_ID_MWB_BASE, &TuningParameterBlock::MWB, out);
}

PvlResult CTuningParamReader::GetChannelGains(TuningParamId id, TuningChannelGains* out) const {
  return Single(id, TUNING_ID_CHANNEL_GAINS, &TuningParameterBlock::AWBChannelGain, out);
}

PvlResult CTuningParamReader::GetAwbStatConfig(TuningParamId id, TuningAwbStatConfig* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t i;
  if (!IndexOf(id, TUNING_ID_AWB_STAT_CONFIG_BASE, STATCFG_COUNT, &i)) return PVL_E_BADARG;
  // Copied field by field, because the stored and the returned layouts differ.
  const TuningAwbStatConfigStored& s = m_block->AWBStatConfig[i];
  out->LumaMin = s.LumaMin;
  out->LumaMax = s.LumaMax;
  out->Slope1 = s.Slope1;
  out->Slope2 = s.Slope2;
  out->Slope3 = s.Slope3;
  out->Slope4 = s.Slope4;
  out->CbOffset1 = s.CbOffset1;
  out->CrOffset2 = s.CrOffset2;
  out->CbOffset3 = s.CbOffset3;
  out->CrOffset4 = s.CrOffset4;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAfWindow(TuningParamId id, TuningAfWindow* out) const {
  return Single(id, TUNING_ID_AF_WINDOW, &TuningParameterBlock::AFConfig, out);
}

PvlResult CTuningParamReader::GetAfHpf(TuningParamId id, TuningAfHpf* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id != TUNING_ID_AF_HPF) return PVL_E_BADARG;
  const int8_t* h = m_block->AFVfeHpf;
  *out = TuningAfHpf{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
  return PVL_OK;
}

PvlResult CTuningParamReader::GetGammaTable(TuningParamId id, TuningGammaTable* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t i;
  bool preview;
  // Preview takes four ids and snapshot three. The best-shot column then replaces the index, and
  // case 3 switches snapshot ids to the preview backlight table as well.
  if (IndexOf(id, TUNING_ID_GAMMA_PREVIEW_BASE, 4, &i))
    preview = true;
  else if (IndexOf(id, TUNING_ID_GAMMA_SNAPSHOT_BASE, 3, &i))
    preview = false;
  else
    return PVL_E_BADARG;
  // clang-format off
  switch (Column(BESTSHOT_COL_GAMMA)) {
    case 1: i = GAMMA_OUTDOOR; break;
    case 2: i = GAMMA_LOWLIGHT; break;
    case 3: i = GAMMA_BACKLIGHT; preview = true; break;  // the preview backlight table for both kinds
    default: break;
  }
  // clang-format on
  const TuningGammaStored& g = preview ? m_block->GammaPreview[i] : m_block->GammaSnapshot[i];
  out->Mode = g.Mode;
  std::memcpy(out->Table, g.Table, sizeof out->Table);
  return PVL_OK;
}

PvlResult CTuningParamReader::GetBlackLevelOffsets(TuningParamId id, TuningBlackLevelOffsets* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id == TUNING_ID_BLACKLEVEL_PREVIEW_OFFSETS)
    *out = m_block->BlackLevelPreview.NormalLightOffset;
  else if (id == TUNING_ID_BLACKLEVEL_SNAPSHOT_OFFSETS)
    *out = m_block->BlackLevelSnapshot.NormalLightOffset;
  else
    return PVL_E_BADARG;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetBlackLevel4Channel(TuningParamId id, TuningBlackLevel4Channel* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id == TUNING_ID_BLACKLEVEL_PREVIEW_4CHANNEL)
    *out = m_block->BlackLevelPreview.NormalLight4Channel;
  else if (id == TUNING_ID_BLACKLEVEL_SNAPSHOT_4CHANNEL)
    *out = m_block->BlackLevelSnapshot.NormalLight4Channel;
  else
    return PVL_E_BADARG;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetRolloffTable(TuningParamId id, TuningRolloffTable* out) const {
  return Indexed(id, TUNING_ID_ROLLOFF_TABLE_BASE, &TuningParameterBlock::RolloffTable, out);
}

PvlResult CTuningParamReader::GetRolloffMesh(TuningParamId id, TuningRolloffMesh* out) const {
  return Indexed(id, TUNING_ID_ROLLOFF_MESH_BASE, &TuningParameterBlock::RolloffMesh, out);
}

PvlResult CTuningParamReader::GetAsf3x3Filter(TuningParamId id, TuningAsf3x3Filter* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t i;
  if (!IndexOf(id, TUNING_ID_ASF3X3_REGULAR, 2, &i)) return PVL_E_BADARG;
  const TuningAsf3x3FilterStored& s = m_block->Asf3x3[i];
  TuningAsf3x3Filter f{};
  std::memcpy(f.EdgeA, s.EdgeA, sizeof f.EdgeA);
  std::memcpy(f.NoiseA, s.NoiseA, sizeof f.NoiseA);
  f.EdgeThresh = s.EdgeThresh;
  f.NoiseThresh = s.NoiseThresh;
  f.Reserved[0] = s.Reserved[0];
  f.Reserved[1] = s.Reserved[1];
  f.EdgeFlag = s.EdgeFlag;
  *out = f;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAsf5x5Filter(TuningParamId id, TuningAsf5x5Filter* out) const {
  if (PvlResult r = Precheck(out)) return r;
  bool snapshot;
  if (id == TUNING_ID_ASF5X5_SNAPSHOT_FILTER)
    snapshot = true;
  else if (id == TUNING_ID_ASF5X5_PREVIEW_FILTER)
    snapshot = false;
  else
    return PVL_E_BADARG;
  // The stored filter is converted field by field to the returned layout.
  const TuningAsf5x5FilterStored& s = snapshot ? m_block->Asf5x5SnapshotFilter : m_block->Asf5x5PreviewFilter;
  TuningAsf5x5Filter f{};
  f.FilterMode = static_cast<int32_t>(s.FilterMode);
  // Both 3x3 kernels have nine coefficients.
  for (int k = 0; k < 9; ++k) {
    f.SmoothFltr[k] = s.SmoothFltr[k];
    f.LapFltr[k] = s.LapFltr[k];
  }
  f.Normal1 = s.Normal1;
  f.Normal2 = s.Normal2;
  std::memcpy(f.Filter1, s.Filter1, sizeof f.Filter1);
  std::memcpy(f.Filter2, s.Filter2, sizeof f.Filter2);
  // Signed for the snapshot filter, unsigned for the preview filter.
  f.ExtrFactor =
      snapshot ? static_cast<int16_t>(static_cast<int8_t>(s.ExtrFactor)) : static_cast<int16_t>(s.ExtrFactor);
  *out = f;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAsf5x5Setting(TuningParamId id, TuningAsf5x5Setting* out) const {
  if (PvlResult r = Precheck(out)) return r;
  uint32_t ss;
  const TuningAsf5x5FilterStored* filter;
  // The settings start one past each base: base + 1 to base + 3 give rows 0 to 2, and the base id
  // itself is rejected.
  if (IndexOf(id, TUNING_ID_ASF5X5_SNAPSHOT_SETTING_BASE + 1, 3, &ss))
    filter = &m_block->Asf5x5SnapshotFilter;
  else if (IndexOf(id, TUNING_ID_ASF5X5_PREVIEW_SETTING_BASE + 1, 3, &ss))
    filter = &m_block->Asf5x5PreviewFilter;
  else
    return PVL_E_BADARG;
  const TuningAsf5x5SettingStored& s = filter->Setting[ss];
  // Soft focus scales both sharpening amounts: a degree of 0.5 turns SharpAmtF1 2.0 into 1.0.
  float softFocus = Column(BESTSHOT_COL_SOFT_FOCUS) == 1 ? m_block->Asf5x5SoftFocusDegree : 1.0f;
  TuningAsf5x5Setting r{};
  r.LowThresh = s.LowThresh;
  r.UpThresh = s.UpThresh;
  r.NegThresh = s.NegThresh;
  r.UpThreshF2 = s.UpThreshF2;
  r.NegThreshF2 = s.NegThreshF2;
  r.SharpAmtF1 = s.SharpAmtF1 * softFocus;
  r.SharpAmtF2 = s.SharpAmtF2 * softFocus;
  r.SmoothPct = s.SmoothPct;
  *out = r;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetAbfFilterData(TuningParamId id, TuningAbfFilterData* out) const {
  if (PvlResult r = Precheck(out)) return r;
  if (id == TUNING_ID_ABF_SNAPSHOT_FILTER)
    *out = m_block->ABFSnapshotFilterData;
  else if (id == TUNING_ID_ABF_PREVIEW_FILTER)
    *out = m_block->ABFPreviewFilterData;
  else
    return PVL_E_BADARG;
  return PVL_OK;
}

PvlResult CTuningParamReader::GetBpcThresholds(TuningParamId id, TuningBpcThresholds* out) const {
  if (PvlResult r = Precheck(out)) return r;
  // clang-format off
  switch (id) {
    case TUNING_ID_BPC_PREVIEW_NORMAL: *out = m_block->BPCPreview.Normal; break;
    case TUNING_ID_BPC_PREVIEW_LOW_LIGHT: *out = m_block->BPCPreview.LowLight; break;
    case TUNING_ID_BPC_SNAPSHOT_NORMAL: *out = m_block->BPCSnapshot.Normal; break;
    case TUNING_ID_BPC_SNAPSHOT_LOW_LIGHT: *out = m_block->BPCSnapshot.LowLight; break;
    default: return PVL_E_BADARG;
  }
  // clang-format on
  return PVL_OK;
}

PvlResult CTuningParamReader::GetChromaSupp(TuningParamId id, TuningChromaSupp* out) const {
  if (PvlResult r = Precheck(out)) return r;
  // clang-format off
  switch (id) {
    case TUNING_ID_CHROMASUPP_PREVIEW_NORMAL: *out = m_block->ChromaSuppPreviewNormalLight; break;
    case TUNING_ID_CHROMASUPP_PREVIEW_LOW_LIGHT: *out = m_block->ChromaSuppPreviewLowLight; break;
    case TUNING_ID_CHROMASUPP_SNAPSHOT_NORMAL: *out = m_block->ChromaSuppSnapshotNormalLight; break;
    case TUNING_ID_CHROMASUPP_SNAPSHOT_LOW_LIGHT: *out = m_block->ChromaSuppSnapshotLowLight; break;
    default: return PVL_E_BADARG;
  }
  // clang-format on
  return PVL_OK;
}
