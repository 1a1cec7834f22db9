// The six settings views. Each is a small framework object whose interface
// face forwards AddRef, Release and QueryInterface to its outer object (the
// user-data aggregate) and answers from three engine-owned records: the user
// data, the engine settings and the sensor-information proxy.
#pragma once

#include <new>

#include "camerasettings.h"
#include "cenginesettings.h"
#include "cpvlobject.h"
#include "csensorinfoproxy.h"
#include "cuserdata.h"

// The three record pointers every face method reads, plus the view that holds the face; a face
// gets its copy in the CSettingsView constructor.
struct SettingsViewContext {
  // The view object that contains this face; the forwarding macro goes through it to reach the
  // outer object.
  CPvlObject* self;
  // The records are shared by all six views, and no face keeps a copy, so a write through one view
  // (an AEC setter on the engine settings, say) is seen at once by the others.
  CUserData* ud;
  CEngineSettings* es;
  CSensorInfoProxy* sip;
};

// The largest enabled output, with the YUV-output margins (12 by 6) of a Bayer sensor.
PvlResult SettingsOutputDescription(const SettingsViewContext& c, CameraOutputDescription* out);

// Gives a face the base reference and lookup methods with no count of its own: each call goes to
// the outer object, so references on a face count against the outer object and lookups are
// answered from its table, not the face's.
#define SETTINGS_VIEW_FORWARDS                                             \
  int32_t AddRef() override { return m_ctx.self->GetOuter()->AddRef(); }   \
  int32_t Release() override { return m_ctx.self->GetOuter()->Release(); } \
  PvlResult QueryInterface(ZUEUID iid, void** out) override { return m_ctx.self->GetOuter()->QueryInterface(iid, out); }

// Face of IVfeSettings: besides client picture settings from the user data, it exposes the
// engine's 3A results and the sensor's raw records, and derives digital gain, white-balance gains
// and the illuminant from more than one record.
class CVfeSettingsFace final : public IVfeSettings {
 public:
  SETTINGS_VIEW_FORWARDS
  PvlResult GetContrast(CameraRange* out) override;
  PvlResult GetBrightness(CameraRange* out) override;
  PvlResult GetGammaCurve(CameraFloatRange* out) override;
  PvlResult GetImageEffectMode(uint32_t* out) override;
  PvlResult GetImageEffect(uint32_t* out) override;
  PvlResult GetFixedCbOffset(CameraRange* out) override;
  PvlResult GetFixedCrOffset(CameraRange* out) override;
  PvlResult GetSaturation(CameraRange* out) override;
  PvlResult GetHueAngle(CameraFloatRange* out) override;
  PvlResult GetSharpness(CameraRange* out) override;
  // Derived on each call as exposure gain over the sensor's base gain, not a stored value.
  PvlResult GetDigitalGain(CFixedPoint* out) override;
  PvlResult GetCropFactor(CFixedPoint* out) override;
  // The one setter of this face, and it writes to the user data, not to the engine settings.
  PvlResult SetMaxCropFactor(const CFixedPoint* factor) override;
  PvlResult GetReservedFlag(uint8_t* out) override;
  PvlResult GetSensorFormat(SensorOutputFormat* out) override;
  PvlResult GetSensorTiming(SensorTiming* out) override;
  PvlResult GetSensorGeometry(SensorGeometry* out) override;
  PvlResult GetSensorModeInfo(SensorModeInfo* out) override;
  PvlResult GetWhiteBalanceGains(CFixedPoint* red, CFixedPoint* green, CFixedPoint* blue) override;
  PvlResult GetWhiteBalanceIlluminant(uint32_t* out) override;
  PvlResult GetAwbFlagB(uint8_t* out) override;
  PvlResult GetAecIndex(uint32_t* out) override;
  PvlResult GetAecFlagA(uint8_t* out) override;
  PvlResult GetAecPair(uint32_t* word, uint8_t* byte) override;
  PvlResult GetFlashNeeded(uint8_t* out) override;
  PvlResult GetFocusState(uint32_t* out) override;
  PvlResult GetExposureGain(CFixedPoint* out) override;
  PvlResult GetAecWordB(uint32_t* out) override;
  // wholeFrame is required; cells and count go to the user data only when count is given, with
  // capacity passed through.
  PvlResult GetAFWindowConfig(uint8_t* wholeFrame, uint8_t* cells, int32_t capacity, int32_t* count) override;
  // The block has a fixed size, CAMERA_VFE_BLOCK_SIZE; the engine record rejects any other size on
  // set and any shorter buffer on get.
  PvlResult GetVfeBlock(void* buffer, int32_t size, uint32_t* sizeOut) override;
  PvlResult SetVfeBlock(const void* buffer, uint32_t size) override;
  PvlResult GetLumaAdaptationMode(uint32_t* out) override;
  PvlResult GetOutputDescription(CameraOutputDescription* out) override;
  PvlResult GetModeTimingWord0(uint32_t* out) override;

  // Filled by CSettingsView's constructor and value-initialised to null pointers until then, so a
  // face is usable only inside its view.
  SettingsViewContext m_ctx{};
};

// Face of ISensorSettings: mostly user-data passthroughs, lens and focus state from the
// sensor-information proxy, and a frame interval chosen between the client's minimum and a rate
// from the engine settings.
class CSensorSettingsFace final : public ISensorSettings {
 public:
  SETTINGS_VIEW_FORWARDS
  PvlResult GetAntibandingMode(uint32_t* out) override;
  PvlResult GetAntibanding(uint32_t* out) override;
  PvlResult GetBrightness(CameraRange* out) override;
  PvlResult GetContrast(CameraRange* out) override;
  PvlResult GetExposureGain(CFixedPoint* out) override;
  PvlResult GetExposureLineCount(uint32_t* out) override;
  PvlResult GetExposureCompensation(CameraFraction* out) override;
  PvlResult GetExposureMeteringMode(uint32_t* out) override;
  PvlResult GetUnsupportedA(void* out) override;
  PvlResult GetUnsupportedB(void* out) override;
  PvlResult GetLensMoveDirection(uint32_t* out) override;
  PvlResult GetLensMoveSteps(uint32_t* out) override;
  PvlResult GetLensReset(uint8_t* out) override;
  PvlResult GetAFSearchMode(uint32_t* out) override;
  PvlResult GetFocusState(uint32_t* out) override;
  // Answers the same question as the AEC face's AreAllOutputsFlagged; both read the user data.
  PvlResult AreAllOutputsFlagged(uint8_t* out) override;
  PvlResult GetFrameInterval(uint32_t* out) override;
  PvlResult GetGammaCurve(CameraFloatRange* out) override;
  PvlResult GetHueAngle(CameraFloatRange* out) override;
  PvlResult GetImageEffectMode(uint32_t* out) override;
  PvlResult GetImageEffect(uint32_t* out) override;
  PvlResult GetFixedCbOffset(CameraRange* out) override;
  PvlResult GetFixedCrOffset(CameraRange* out) override;
  PvlResult GetISOMode(uint32_t* out) override;
  PvlResult GetISO(uint32_t* out) override;
  PvlResult GetAperture(float* out) override;
  PvlResult GetSnapshotShutterSpeed(uint32_t* out) override;
  PvlResult GetUnsupportedC(void* out) override;
  PvlResult GetOutputSize(CameraSize* out) override;
  PvlResult GetSaturation(CameraRange* out) override;
  PvlResult GetSharpness(CameraRange* out) override;
  PvlResult GetWhiteBalanceMode(uint32_t* out) override;
  PvlResult GetWhiteBalanceValue(uint32_t* out) override;

  SettingsViewContext m_ctx{};
};

// Face of IFlashSettings; SetFlashWord is its only write, and it goes to the engine settings.
class CFlashSettingsFace final : public IFlashSettings {
 public:
  SETTINGS_VIEW_FORWARDS
  PvlResult GetLampIntensity(CameraRange* out) override;
  PvlResult GetSnapshotFlashIntensity(CameraRange* out) override;
  PvlResult GetRedEyeReductionMode(uint32_t* out) override;
  PvlResult GetUnsupportedD(void* out) override;
  PvlResult GetUnsupportedE(void* out) override;
  PvlResult GetLampMode(uint32_t* out) override;
  PvlResult GetSnapshotFlashMode(uint32_t* out) override;
  PvlResult GetCurrentFlashDeviceId(uint32_t* out) override;
  // Combines the engine's flash-needed flag with the client's lamp mode, unlike GetFlashNeeded,
  // which returns the flag alone.
  PvlResult IsFlashRequired(uint8_t* out) override;
  PvlResult GetFlashNeeded(uint8_t* out) override;
  PvlResult SetFlashWord(uint32_t word) override;
  PvlResult GetPreSnapshotState(uint32_t* out) override;

  SettingsViewContext m_ctx{};
};

// Face of IAwbSettings: it writes the engine's white-balance gains, word A and flag B, each of
// which can mark the VFE state changed.
class CAwbSettingsFace final : public IAwbSettings {
 public:
  SETTINGS_VIEW_FORWARDS
  PvlResult GetWhiteBalanceMode(uint32_t* out) override;
  PvlResult GetAecIndex(uint32_t* out) override;
  PvlResult SetAwbWordA(uint32_t word) override;
  PvlResult SetWhiteBalanceGains(const CFixedPoint* red, const CFixedPoint* green, const CFixedPoint* blue) override;
  PvlResult SetAwbFlagB(uint8_t flag) override;
  PvlResult GetAecFlagC(uint8_t* out) override;
  PvlResult GetFlashWord(uint32_t* out) override;
  PvlResult GetGainTripleB(CFixedPoint* a, CFixedPoint* b, CFixedPoint* c) override;
  PvlResult GetPreSnapshotState(uint32_t* out) override;
  // Goes to the engine record, which rewrites some states on arrival, so a later get can read a
  // different value than the one set.
  PvlResult SetPreSnapshotState(uint32_t state) override;
  PvlResult IsAwbSupported(uint32_t* out) override;

  SettingsViewContext m_ctx{};
};

// Face of IAfSettings; its writes (SetFocusState, MoveLens) go to the sensor-information proxy,
// which may run sensor configurations.
class CAfSettingsFace final : public IAfSettings {
 public:
  SETTINGS_VIEW_FORWARDS
  PvlResult GetFocusMode(uint32_t* out) override;
  PvlResult GetFocusState(uint32_t* out) override;
  PvlResult GetLensPosition(uint32_t* out) override;
  PvlResult GetLensReset(uint8_t* out) override;
  PvlResult GetOnSensorFocusResult(uint32_t* out) override;
  PvlResult GetFrameRateA(CFixedPoint* out) override;
  PvlResult GetAecFlagA(uint8_t* out) override;
  PvlResult GetAecPair(uint32_t* word, uint8_t* byte) override;
  PvlResult SetFocusState(uint32_t state) override;
  // Moves the lens through the proxy, then copies the resulting position into the user data as the
  // focus step.
  PvlResult MoveLens(uint32_t direction, uint32_t steps, uint8_t reset) override;
  PvlResult GetPreSnapshotState(uint32_t* out) override;
  PvlResult SetPreSnapshotState(uint32_t state) override;
  PvlResult GetSensorGeometry(SensorGeometry* out) override;
  PvlResult GetAecIndex(uint32_t* out) override;

  SettingsViewContext m_ctx{};
};

// Face of IAecSettings, the widest view: it writes most of the engine's exposure state and reads
// the sensor's timing, gain and frame-timing answers for the largest enabled output.
class CAecSettingsFace final : public IAecSettings {
 public:
  SETTINGS_VIEW_FORWARDS
  PvlResult GetAntibandingMode(uint32_t* out) override;
  PvlResult GetAntibanding(uint32_t* out) override;
  PvlResult GetExposureMeteringMode(uint32_t* out) override;
  PvlResult GetExposureCompensation(CameraFraction* out) override;
  PvlResult AreAllOutputsFlagged(uint8_t* out) override;
  PvlResult GetUnityFactor(CFixedPoint* out) override;
  PvlResult GetMaxFrameRate(CFixedPoint* out) override;
  PvlResult GetFrameRateB(CFixedPoint* out) override;
  PvlResult GetISOMode(uint32_t* out) override;
  PvlResult GetISO(uint32_t* out) override;
  PvlResult GetSnapshotHJRMode(uint32_t* out) override;
  PvlResult GetFrameRateA(CFixedPoint* out) override;
  PvlResult GetPixelClock(uint32_t* out) override;
  PvlResult GetLineLength(uint32_t* out) override;
  PvlResult GetGainInfoWord4(uint32_t* out) override;
  PvlResult GetModeFrameRateA(CFixedPoint* out) override;
  PvlResult GetModeFrameRateB(CFixedPoint* out) override;
  PvlResult GetModeTimingWord5(uint32_t* out) override;
  PvlResult GetModeTimingWord2(uint32_t* out) override;
  PvlResult GetModeTimingWord1(uint32_t* out) override;
  PvlResult GetOutputDescription(CameraOutputDescription* out) override;
  PvlResult GetUnsupportedF(void* out) override;
  PvlResult GetFixedCount(uint32_t* out) override;
  // Exposure setters can mark the engine's exposure state changed; SetAecIndex can also mark the
  // VFE state changed.
  PvlResult SetExposureGain(const CFixedPoint* gain) override;
  PvlResult SetExposureLineCount(uint32_t lines) override;
  PvlResult SetExposureValueB(const CFixedPoint* value) override;
  PvlResult SetAecIndex(uint32_t index) override;
  PvlResult SetAecFlagA(uint8_t flag) override;
  PvlResult SetAecPair(uint32_t word, uint8_t byte) override;
  PvlResult SetFlashNeeded(uint8_t needed) override;
  PvlResult SetAecWordB(uint32_t word) override;
  PvlResult GetAecWordB(uint32_t* out) override;
  PvlResult SetHJRFrameCount(uint32_t count) override;
  PvlResult GetHJRFrameCount(uint32_t* out) override;
  // The only AEC setter that writes to the user data rather than to the engine settings.
  PvlResult SetExposureCompensationRange(uint32_t denominator, uint32_t step, uint32_t minimum,
                                         uint32_t maximum) override;
  PvlResult SetAecFlagC(uint8_t flag) override;
  PvlResult GetAecFlagC(uint8_t* out) override;
  PvlResult IsBurstWithoutHJR(uint8_t* out) override;
  PvlResult SetGainTripleB(const CFixedPoint* a, const CFixedPoint* b, const CFixedPoint* c) override;
  PvlResult GetFlashWord(uint32_t* out) override;
  PvlResult GetPreSnapshotState(uint32_t* out) override;
  PvlResult SetPreSnapshotState(uint32_t state) override;
  PvlResult IsAwbSupported(uint32_t* out) override;
  PvlResult GetLampMode(uint32_t* out) override;
  PvlResult GetLensPosition(uint32_t* out) override;

  SettingsViewContext m_ctx{};
};

// A view object: the base object and its one interface face.
template <class Face, ZUEUID kIid>
class CSettingsView final : public CPvlObject {
 public:
  // 29 without an environment, 2 out of memory; else the view with one reference.
  static PvlResult New(IEnv* env, CUserData* ud, CEngineSettings* es, CSensorInfoProxy* sip, CPvlObject** out) {
    // The out check comes first and out is then cleared, so every later failure leaves it null.
    if (!out) return PVL_E_NULLPTR;
    *out = nullptr;
    if (!env) return PVL_E_NULLPTR;
    // The nothrow form of new turns an allocation failure into a null pointer, reported as
    // PVL_E_OUTOFMEMORY instead of an exception.
    CSettingsView* view = new (std::nothrow) CSettingsView(env, ud, es, sip);
    if (!view) return PVL_E_OUTOFMEMORY;
    // The caller's first reference is taken through the delegate, as QueryInterface below does for
    // the face.
    view->GetDelegate()->AddRef();
    *out = view;
    return PVL_OK;
  }

  // Only kIid yields the face; any other identifier is answered by the base object.
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (iid != kIid) return CPvlObject::QueryInterface(iid, out);
    // The null check follows the identifier test, so the base object applies its own rules to
    // other identifiers.
    if (!out) return PVL_E_NULLPTR;
    *out = static_cast<IPvlBase*>(&m_face);
    // The reference for the returned face pointer is taken on the view's delegate, since the face
    // has no count of its own.
    GetDelegate()->AddRef();
    return PVL_OK;
  }

  // Returns the face without adding a reference; the caller must hold the view while it uses the
  // pointer.
  Face* GetFace() { return &m_face; }

 private:
  // Private, so views are made only through New, which adds the first reference.
  CSettingsView(IEnv* env, CUserData* ud, CEngineSettings* es, CSensorInfoProxy* sip) : CPvlObject(env) {
    // self is this view; the three records are stored as given, and the face methods dereference
    // them without a check, so callers must pass non-null records.
    m_face.m_ctx = SettingsViewContext{this, ud, es, sip};
  }
  ~CSettingsView() override = default;

  // Held by value, so the face's address stays fixed for the view's lifetime and can be handed out
  // by QueryInterface.
  Face m_face;
};

using CVfeSettings = CSettingsView<CVfeSettingsFace, ZUEUID_VFE_SETTINGS>;
using CSensorSettings = CSettingsView<CSensorSettingsFace, ZUEUID_SENSOR_SETTINGS>;
using CFlashSettings = CSettingsView<CFlashSettingsFace, ZUEUID_FLASH_SETTINGS>;
using CAwbSettings = CSettingsView<CAwbSettingsFace, ZUEUID_AWB_SETTINGS>;
using CAfSettings = CSettingsView<CAfSettingsFace, ZUEUID_AF_SETTINGS>;
using CAecSettings = CSettingsView<CAecSettingsFace, ZUEUID_AEC_SETTINGS>;
