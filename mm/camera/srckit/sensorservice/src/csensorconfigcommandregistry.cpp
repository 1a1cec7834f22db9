/*
 * Maps configuration identifiers to configurer slots and builds configurers for the slots the
 * driver supports. SlotOf takes an identifier's offset from ZUEUID_CONFIG_BASE and looks it up in
 * kSlotOfOffset. MakeConfigurers walks kMakers in slot order, asks the configuration set for each
 * value, and has the base registry make a configurer only for supported values, then always makes
 * video and snapshot. The first failing call ends the build with its result.
 */
#include "csensorconfigcommandregistry.h"

#include "csensorconfigurer.h"

namespace {

using Registry = CSensorConfigCommandRegistry;
using Accessor = PvlResult (ISensorConfigurationSet::*)(ISensorConfiguration**);

// Configuration identifier ZUEUID_CONFIG_BASE + k to its slot.
constexpr int kSlotOfOffset[30] = {
    // clang-format off
    Registry::kAntibanding, Registry::kExposure,   Registry::kExposureCompensation, Registry::kExposureMetering,
    Registry::kFocus,       Registry::kFocusMode, Registry::kFocusState,         Registry::kFrameInterval,
    Registry::kIso,         Registry::kApertureShutter, Registry::kOpticalZoom,  Registry::kWhiteBalance,
    -1, -1, -1,
    Registry::kBrightness,  Registry::kContrast,  Registry::kGamma,              -1,
    Registry::kHue,         -1, -1,               Registry::kImageEffect,        -1,
    Registry::kSaturation,  -1,                   Registry::kSharpness,          -1,
    Registry::kVideo,       Registry::kSnapshot,
    // clang-format on
};

// Pairs the set accessor for one slot with the factory that builds its configurer; an entry's
// position in kMakers is its slot number.
struct SlotMaker {
  Accessor value;  // whose support decides whether the slot is made
  Registry::Factory create;
};

// Slots 0-18 in order; each made only when its value is supported.
const SlotMaker kMakers[Registry::kVideo] = {
    {&ISensorConfigurationSet::GetBrightness, &CSensorBrightnessConfigurer::Create},
    {&ISensorConfigurationSet::GetContrast, &CSensorContrastConfigurer::Create},
    {&ISensorConfigurationSet::GetGamma, &CSensorGammaConfigurer::Create},
    {&ISensorConfigurationSet::GetHue, &CSensorHueConfigurer::Create},
    {&ISensorConfigurationSet::GetImageEffect, &CSensorImageEffectConfigurer::Create},
    {&ISensorConfigurationSet::GetSaturation, &CSensorSaturationConfigurer::Create},
    {&ISensorConfigurationSet::GetSharpness, &CSensorSharpnessConfigurer::Create},
    {&ISensorConfigurationSet::GetAntibanding, &CSensorAntibandingConfigurer::Create},
    {&ISensorConfigurationSet::GetExposure, &CSensorExposureConfigurer::Create},
    {&ISensorConfigurationSet::GetExposureCompensation, &CSensorExposureCompensationConfigurer::Create},
    {&ISensorConfigurationSet::GetExposureMetering, &CSensorExposureMeteringConfigurer::Create},
    {&ISensorConfigurationSet::GetFocus, &CSensorFocusConfigurer::Create},
    {&ISensorConfigurationSet::GetFocusMode, &CSensorFocusModeConfigurer::Create},
    {&ISensorConfigurationSet::GetFocusState, &CSensorFocusStateConfigurer::Create},
    {&ISensorConfigurationSet::GetFrameInterval, &CSensorFrameIntervalConfigurer::Create},
    {&ISensorConfigurationSet::GetIso, &CSensorIsoConfigurer::Create},
    {&ISensorConfigurationSet::GetApertureShutter, &CSensorApertureShutterConfigurer::Create},
    {&ISensorConfigurationSet::GetOpticalZoom, &CSensorOpticalZoomConfigurer::Create},
    {&ISensorConfigurationSet::GetWhiteBalance, &CSensorWhiteBalanceConfigurer::Create},
};

}  // namespace

// Offsets 12 to 14, 18, 20, 21, 23, 25 and 27 map to -1, as does any offset from 30 up. For
// example ZUEUID_CONFIG_BASE + 4 gives kFocus, and ZUEUID_CONFIG_BASE - 1 wraps to 0xFFFFFFFF and
// gives -1.
int CSensorConfigCommandRegistry::SlotOf(uint32_t configuration) const {
  const uint32_t offset = configuration - ZUEUID_CONFIG_BASE;  // below the base wraps to a large number
  return offset < 30 ? kSlotOfOffset[offset] : -1;
}

PvlResult CSensorConfigCommandRegistry::MakeConfigurers() {
  // Counts alongside kMakers, so kMakers must stay in the order of the Slot enum.
  size_t slot = 0;
  for (const SlotMaker& maker : kMakers) {
    CPvlPtr<ISensorConfiguration> value;
    // An accessor failure aborts the whole build rather than skipping the slot.
    PvlResult r = (GetSet()->*maker.value)(&value);
    if (r != PVL_OK) return r;
    // A null value or one the driver does not support leaves the slot without a configurer.
    if (value && value->IsSupported()) {
      r = Make(slot, maker.create);
      if (r != PVL_OK) return r;
    }
    // Advances even for an unmade slot, so later entries keep their enum numbers.
    ++slot;
  }
  // The two modes exist whatever the driver supports.
  PvlResult r = Make(kVideo, &CSensorVideoConfigurer::Create);
  if (r != PVL_OK) return r;
  return Make(kSnapshot, &CSensorSnapshotConfigurer::Create);
}
