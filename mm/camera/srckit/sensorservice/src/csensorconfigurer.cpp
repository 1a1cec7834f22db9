/*
 * Builds sensor driver commands from the sensor settings view. Each Configure gets its value
 * record from the configuration set through WithValue, reads the view, fills the record and
 * returns the result of Apply. Mode codes from the view are renumbered for the driver, and a code
 * outside the accepted set returns PVL_E_BADARG before Apply. Video and snapshot share
 * ConfigureMode, which first runs the registry's configurers for a fixed list of identifiers and
 * then sends one sensor mode record built from the output size, the Q8 gain, the line count and
 * the frame interval.
 */
#include "csensorconfigurer.h"

#include "camerasensorserviceconfigurations.h"
#include "cfixedpoint.h"

using Set = ISensorConfigurationSet;

// Any failure from the view or from the conversion is returned; on success *gain holds the gain
// scaled by 256, so a gain of 1.5 becomes 384.
PvlResult CSensorConfigurer::ReadGainQ8(int32_t* gain) {
  CFixedPoint fixed;
  RETURN_IF_FAILED(m_view->GetExposureGain(&fixed));
  // The 3A state keeps the gain at whatever precision its writer chose; the
  // driver counts in 1/256.
  return fixed.GetRawAtQ(8, gain);
}

PvlResult CSensorBrightnessConfigurer::Configure() {
  return WithValue<CSensorBrightnessValue>(&Set::GetBrightness, [&](CSensorBrightnessValue& v) {
    CameraRange s{};
    RETURN_IF_FAILED(m_view->GetBrightness(&s));
    v.MapFromRange(s);
    return v.Apply();
  });
}

PvlResult CSensorContrastConfigurer::Configure() {
  return WithValue<CSensorContrastValue>(&Set::GetContrast, [&](CSensorContrastValue& v) {
    CameraRange s{};
    RETURN_IF_FAILED(m_view->GetContrast(&s));
    // Unlike brightness, the three range fields go across unmapped: minimum, then value, then
    // maximum.
    v.SetMinimumContrast(s.Minimum);
    v.SetContrast(s.Value);
    v.SetMaximumContrast(s.Maximum);
    return v.Apply();
  });
}

PvlResult CSensorGammaConfigurer::Configure() {
  return WithValue<CSensorGammaValue>(&Set::GetGamma, [&](CSensorGammaValue& v) {
    CameraFloatRange s{};
    RETURN_IF_FAILED(m_view->GetGammaCurve(&s));
    v.MapFromRange(s);
    return v.Apply();
  });
}

PvlResult CSensorHueConfigurer::Configure() {
  return WithValue<CSensorHueValue>(&Set::GetHue, [&](CSensorHueValue& v) {
    CameraFloatRange s{};
    RETURN_IF_FAILED(m_view->GetHueAngle(&s));
    v.MapFromRange(s);
    return v.Apply();
  });
}

PvlResult CSensorImageEffectConfigurer::Configure() {
  return WithValue<CSensorImageEffectValue>(&Set::GetImageEffect, [&](CSensorImageEffectValue& v) {
    // Both codes are read before branching, so a failed effect read fails even selector 0, where
    // the effect code is otherwise unused.
    uint32_t selector = 0, kind = 0;
    RETURN_IF_FAILED(m_view->GetImageEffectMode(&selector));
    RETURN_IF_FAILED(m_view->GetImageEffect(&kind));
    if (selector == 0) {
      v.SetImageEffect(1);
    } else if (selector == 1 && kind == 0) {
      // A fixed colour: both offsets from their settings.
      CameraRange cb{}, cr{};
      RETURN_IF_FAILED(m_view->GetFixedCbOffset(&cb));
      RETURN_IF_FAILED(m_view->GetFixedCrOffset(&cr));
      v.SetImageEffect(2);
      v.MapCbOffsetFromRange(cb);
      v.MapCrOffsetFromRange(cr);
    } else if (selector == 1 && kind <= 4) {
      // Effect codes 1 to 4 become 3 to 6; for example code 3 is sent as 5.
      v.SetImageEffect(static_cast<int32_t>(kind) + 2);
    } else {
      // Any selector above 1, or selector 1 with a code above 4, sends nothing.
      return PVL_E_BADARG;
    }
    return v.Apply();
  });
}

PvlResult CSensorSaturationConfigurer::Configure() {
  return WithValue<CSensorSaturationValue>(&Set::GetSaturation, [&](CSensorSaturationValue& v) {
    CameraRange s{};
    RETURN_IF_FAILED(m_view->GetSaturation(&s));
    v.SetMinimumSaturation(s.Minimum);
    v.SetSaturation(s.Value);
    v.SetMaximumSaturation(s.Maximum);
    return v.Apply();
  });
}

PvlResult CSensorSharpnessConfigurer::Configure() {
  return WithValue<CSensorSharpnessValue>(&Set::GetSharpness, [&](CSensorSharpnessValue& v) {
    CameraRange s{};
    RETURN_IF_FAILED(m_view->GetSharpness(&s));
    v.MapFromRange(s);
    return v.Apply();
  });
}

// View 0 -> 1, 2 -> 2, 3 -> 3 with the user's flicker frequency; 1 has no code.
PvlResult CSensorAntibandingConfigurer::Configure() {
  return WithValue<CSensorAntibandingValue>(&Set::GetAntibanding, [&](CSensorAntibandingValue& v) {
    uint32_t mode = 0;
    RETURN_IF_FAILED(m_view->GetAntibandingMode(&mode));
    // Mode 1 and anything above 3 are rejected before the frequency is read.
    if (mode != 0 && mode != 2 && mode != 3) return PVL_E_BADARG;
    if (mode == 3) {
      uint32_t frequency = 0;
      RETURN_IF_FAILED(m_view->GetAntibanding(&frequency));
      // Only mode 3 sets a user frequency; for modes 0 and 2 the record keeps whatever frequency
      // it already holds.
      v.SetUserFlickerFrequency(static_cast<int32_t>(frequency));
    }
    v.SetAntibandingMode(mode == 0 ? 1 : static_cast<int32_t>(mode));
    return v.Apply();
  });
}

PvlResult CSensorExposureConfigurer::Configure() {
  return WithValue<CSensorExposureValue>(&Set::GetExposure, [&](CSensorExposureValue& v) {
    int32_t gain = 0;
    uint32_t lines = 0;
    // Reads the gain and line count the same way ConfigureMode does, so both commands carry
    // matching exposure.
    RETURN_IF_FAILED(ReadGainQ8(&gain));
    RETURN_IF_FAILED(m_view->GetExposureLineCount(&lines));
    v.SetGain(gain);
    v.SetIntegrationLineCount(static_cast<int32_t>(lines));
    return v.Apply();
  });
}

PvlResult CSensorExposureCompensationConfigurer::Configure() {
  return WithValue<CSensorExposureCompensationValue>(&Set::GetExposureCompensation,
                                                     [&](CSensorExposureCompensationValue& v) {
                                                       CameraFraction f{};
                                                       RETURN_IF_FAILED(m_view->GetExposureCompensation(&f));
                                                       // Numerator and denominator are passed as read.
                                                       v.SetExposureCompensation({f.Numerator, f.Denominator});
                                                       return v.Apply();
                                                     });
}

// View m -> m + 1 for m up to 12; centre-weighted (1) also takes the centre
// rectangle and its weighting.
PvlResult CSensorExposureMeteringConfigurer::Configure() {
  return WithValue<CSensorExposureMeteringValue>(&Set::GetExposureMetering, [&](CSensorExposureMeteringValue& v) {
    uint32_t mode = 0;
    RETURN_IF_FAILED(m_view->GetExposureMeteringMode(&mode));
    // For example mode 12 is sent as 13, while 13 and above return PVL_E_BADARG.
    if (mode > 12) return PVL_E_BADARG;
    if (mode == 1) {
      SensorRect rect{};
      float weighting = 0;
      // Only centre-weighted mode reads the rectangle and weighting; other modes leave them as the
      // record holds them.
      RETURN_IF_FAILED(m_view->GetUnsupportedA(&rect));
      RETURN_IF_FAILED(m_view->GetUnsupportedB(&weighting));
      v.SetCenterRect(rect);
      v.SetCenterRectWeighting(weighting);
    }
    v.SetExposureMeteringMode(static_cast<int32_t>(mode) + 1);
    return v.Apply();
  });
}

// Directions 0 (near) and 1 (far) are the actuator's travel 1 and 2.
PvlResult CSensorFocusConfigurer::Configure() {
  return WithValue<CSensorFocusValue>(&Set::GetFocus, [&](CSensorFocusValue& v) {
    uint32_t direction = 0, steps = 0;
    uint8_t reset = 0;
    RETURN_IF_FAILED(m_view->GetLensMoveDirection(&direction));
    // The direction is checked before the step count and reset flag are read, so a bad direction
    // reads nothing more.
    if (direction > 1) return PVL_E_BADARG;
    RETURN_IF_FAILED(m_view->GetLensMoveSteps(&steps));
    RETURN_IF_FAILED(m_view->GetLensReset(&reset));
    v.SetFocusDirection(static_cast<int32_t>(direction) + 1);
    v.SetFocusSteps(static_cast<int32_t>(steps));
    // Any nonzero reset byte requests a reset.
    v.SetResetFocus(reset != 0);
    return v.Apply();
  });
}

PvlResult CSensorFocusModeConfigurer::Configure() {
  return WithValue<CSensorFocusModeValue>(&Set::GetFocusMode, [&](CSensorFocusModeValue& v) {
    uint32_t mode = 0;
    RETURN_IF_FAILED(m_view->GetAFSearchMode(&mode));
    if (mode > 1) return PVL_E_BADARG;
    // Search mode 0 is sent as 1 and 1 as 2; higher values are rejected.
    v.SetFocusMode(static_cast<int32_t>(mode) + 1);
    return v.Apply();
  });
}

// States 1 and 2 are the same to the driver.
PvlResult CSensorFocusStateConfigurer::Configure() {
  return WithValue<CSensorFocusStateValue>(&Set::GetFocusState, [&](CSensorFocusStateValue& v) {
    uint32_t state = 0;
    RETURN_IF_FAILED(m_view->GetFocusState(&state));
    // States above 2 are rejected before anything is written to the record.
    if (state > 2) return PVL_E_BADARG;
    v.SetFocusState(state == 0 ? 1 : 2);
    return v.Apply();
  });
}

PvlResult CSensorFrameIntervalConfigurer::Configure() {
  return WithValue<CSensorFrameIntervalValue>(&Set::GetFrameInterval, [&](CSensorFrameIntervalValue& v) {
    uint8_t automatic = 0;
    uint32_t interval = 0;
    RETURN_IF_FAILED(m_view->AreAllOutputsFlagged(&automatic));
    RETURN_IF_FAILED(m_view->GetFrameInterval(&interval));
    // The automatic flag comes from AreAllOutputsFlagged, any nonzero byte meaning true, and the
    // interval is sent alongside it either way.
    v.SetAutoFrameInterval(automatic != 0);
    v.SetFrameInterval(static_cast<int32_t>(interval));
    return v.Apply();
  });
}

// View 2 -> 1 (automatic), 3 -> 2 with the ISO value.
PvlResult CSensorIsoConfigurer::Configure() {
  return WithValue<CSensorIsoValue>(&Set::GetIso, [&](CSensorIsoValue& v) {
    uint32_t mode = 0;
    RETURN_IF_FAILED(m_view->GetISOMode(&mode));
    // Modes 0, 1 and anything above 3 are rejected; the ISO value is read and set only in mode 3.
    if (mode != 2 && mode != 3) return PVL_E_BADARG;
    if (mode == 3) {
      uint32_t value = 0;
      RETURN_IF_FAILED(m_view->GetISO(&value));
      v.SetISOValue(static_cast<int32_t>(value));
    }
    v.SetISOMode(mode == 2 ? 1 : 2);
    return v.Apply();
  });
}

PvlResult CSensorApertureShutterConfigurer::Configure() {
  return WithValue<CSensorApertureShutterValue>(&Set::GetApertureShutter, [&](CSensorApertureShutterValue& v) {
    float aperture = 0;
    uint32_t shutter = 0;
    RETURN_IF_FAILED(m_view->GetAperture(&aperture));
    RETURN_IF_FAILED(m_view->GetSnapshotShutterSpeed(&shutter));
    v.SetApertureStop(aperture);
    // Aperture goes across as a float stop and shutter speed as a signed count, both as read.
    v.SetShutterTime(static_cast<int32_t>(shutter));
    return v.Apply();
  });
}

PvlResult CSensorOpticalZoomConfigurer::Configure() {
  return WithValue<CSensorOpticalZoomValue>(&Set::GetOpticalZoom, [&](CSensorOpticalZoomValue& v) {
    CameraRange s{};
    RETURN_IF_FAILED(m_view->GetUnsupportedC(&s));
    // The range's minimum, value and maximum are passed in that order for the value to map into a
    // zoom step.
    v.MapZoomStepFromRange({s.Minimum, s.Value, s.Maximum});
    return v.Apply();
  });
}

// View 2 -> 1 (automatic), 3 -> 2 with the manual value.
PvlResult CSensorWhiteBalanceConfigurer::Configure() {
  return WithValue<CSensorWhiteBalanceValue>(&Set::GetWhiteBalance, [&](CSensorWhiteBalanceValue& v) {
    uint32_t mode = 0;
    RETURN_IF_FAILED(m_view->GetWhiteBalanceMode(&mode));
    // Modes other than 2 and 3 are rejected; only mode 3 reads and sets the manual value, so
    // automatic mode leaves the record's value untouched.
    if (mode != 2 && mode != 3) return PVL_E_BADARG;
    if (mode == 3) {
      uint32_t value = 0;
      RETURN_IF_FAILED(m_view->GetWhiteBalanceValue(&value));
      v.SetWhiteBalanceValue(static_cast<int32_t>(value));
    }
    v.SetWhiteBalance(mode == 2 ? 1 : 2);
    return v.Apply();
  });
}

// Runs each listed configurer in list order before building the mode record, so the picture
// settings reach the driver ahead of the mode command.
PvlResult CSensorConfigurer::ConfigureMode(const uint32_t* reapply, size_t count) {
  // Made without a registry, a mode configurer cannot re-apply the picture.
  if (!m_registry) return PVL_E_NOTREADY;
  for (size_t i = 0; i < count; ++i) {
    CPvlPtr<IConfigCommand> configurer;
    PvlResult r = m_registry->GetConfigurer(reapply[i], &configurer);
    if (r == PVL_OK) r = configurer->Configure();
    // PVL_E_UNSUPPORTED from either the lookup or the configurer skips that identifier; any other
    // failure returns at once and the mode is never sent.
    if (r != PVL_OK && r != PVL_E_UNSUPPORTED) return r;
  }
  return WithValue<CSensorModeValue>(&Set::GetSensorMode, [&](CSensorModeValue& v) {
    CameraSize size{};
    RETURN_IF_FAILED(m_view->GetOutputSize(&size));
    v.SetResolution({static_cast<int32_t>(size.Width), static_cast<int32_t>(size.Height)});
    // Decimation is always sent as 1 in each of its three fields.
    v.SetDecimation({1, 1, 1});
    int32_t gain = 0;
    uint32_t lines = 0;
    RETURN_IF_FAILED(ReadGainQ8(&gain));
    RETURN_IF_FAILED(m_view->GetExposureLineCount(&lines));
    // The exposure pair carries the same Q8 gain and line count the exposure configurer sends.
    v.SetExposureConfig({gain, static_cast<int32_t>(lines)});
    uint8_t automatic = 0;
    uint32_t interval = 0;
    RETURN_IF_FAILED(m_view->AreAllOutputsFlagged(&automatic));
    RETURN_IF_FAILED(m_view->GetFrameInterval(&interval));
    SensorFrameIntervalRecord frame{};
    // Any nonzero flag byte is normalised to 1 in the record.
    frame.bAutoFrameInterval.value = automatic ? 1 : 0;
    frame.nFrameInterval = static_cast<int32_t>(interval);
    v.SetFrameIntervalConfig(frame);
    return v.Apply();
  });
}

namespace {
// Twelve identifiers, each run in this order; exposure, focus, frame interval and zoom are absent,
// and the mode record itself carries exposure and frame interval.
const uint32_t kVideoReapply[] = {
    // clang-format off
    ZUEUID_CONFIG_ANTIBANDING, ZUEUID_CONFIG_BRIGHTNESS, ZUEUID_CONFIG_CONTRAST, ZUEUID_CONFIG_EXPOSURE_COMPENSATION,
    ZUEUID_CONFIG_EXPOSURE_METERING, ZUEUID_CONFIG_GAMMA, ZUEUID_CONFIG_HUE, ZUEUID_CONFIG_IMAGE_EFFECT,
    ZUEUID_CONFIG_ISO, ZUEUID_CONFIG_SATURATION, ZUEUID_CONFIG_SHARPNESS, ZUEUID_CONFIG_WHITE_BALANCE,
    // clang-format on
};
// A still also takes the aperture and shutter, between ISO and saturation.
const uint32_t kSnapshotReapply[] = {
    // clang-format off
    ZUEUID_CONFIG_ANTIBANDING, ZUEUID_CONFIG_BRIGHTNESS, ZUEUID_CONFIG_CONTRAST, ZUEUID_CONFIG_EXPOSURE_COMPENSATION,
    ZUEUID_CONFIG_EXPOSURE_METERING, ZUEUID_CONFIG_GAMMA, ZUEUID_CONFIG_HUE, ZUEUID_CONFIG_IMAGE_EFFECT,
    ZUEUID_CONFIG_ISO, ZUEUID_CONFIG_APERTURE_SHUTTER, ZUEUID_CONFIG_SATURATION, ZUEUID_CONFIG_SHARPNESS,
    ZUEUID_CONFIG_WHITE_BALANCE,
    // clang-format on
};
}  // namespace

PvlResult CSensorVideoConfigurer::Configure() {
  // The count comes from the array's size, so editing either list needs no other change.
  return ConfigureMode(kVideoReapply, sizeof kVideoReapply / sizeof kVideoReapply[0]);
}
PvlResult CSensorSnapshotConfigurer::Configure() {
  return ConfigureMode(kSnapshotReapply, sizeof kSnapshotReapply / sizeof kSnapshotReapply[0]);
}
