// Doubles for the settings' neighbours: the sensor service with its
// configurations, the engine's enabled output formats and a listener.
#pragma once

#include <atomic>
#include <vector>

#include "icameraportformatsource.h"
#include "camerasettings.h"
#include "icamerasensorservice.h"

namespace tuningtest {

// Gives any interface a reference count that only counts: AddRef and Release step refs from zero
// and Release never deletes. This lets the doubles live on the stack or as members. QueryInterface
// nulls a non-null output and refuses every interface.
template <class Iface>
class CountedDouble : public Iface {
 public:
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  PvlResult QueryInterface(ZUEUID, void** out) override {
    if (out) *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  std::atomic<int32_t> refs{0};
};

// Each record getter counts one read in reads, copies its stored record and returns readResult, so
// a test can set a record or make all reads fail at once. Geometry has its own result, and on
// failure it leaves the output untouched.
class SensorServiceDouble final : public CountedDouble<ICameraSensorService> {
 public:
  // The configurer handed out by GetConfigurer; Configure logs id into the owner's configured list
  // and returns the owner's configureResult.
  class Command final : public CountedDouble<IConfigCommand> {
   public:
    PvlResult Configure() override {
      owner->configured.push_back(id);
      return owner->configureResult;
    }
    SensorServiceDouble* owner = nullptr;
    uint32_t id = 0;
  };

  SensorServiceDouble();
  PvlResult Initialize(uint32_t, IPvlBase*) override { return PVL_OK; }
  PvlResult Uninitialize() override { return PVL_OK; }
  PvlResult Start() override { return PVL_OK; }
  PvlResult Stop() override { return PVL_OK; }
  PvlResult Reset() override { return PVL_OK; }
  PvlResult GetConfigurer(uint32_t configuration, IConfigCommand** out) override;
  PvlResult Suspend() override { return PVL_OK; }
  PvlResult Resume() override { return PVL_OK; }
  // Sensor enumeration is refused.
  PvlResult GetSensors(CameraSensorDescriptor*, uint32_t, uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetCapabilities(SensorCapabilities* out) override {
    ++reads;
    *out = capabilities;
    return readResult;
  }
  PvlResult GetIdentity(SensorIdentity* record) override;
  PvlResult GetOptics(SensorOptics* out) override {
    ++reads;
    *out = optics;
    return readResult;
  }
  PvlResult GetExtraInfo(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetOutputFormat(SensorOutputFormat* out) override {
    ++reads;
    *out = format;
    return readResult;
  }
  PvlResult GetTiming(SensorTiming* out, uint32_t) override {
    ++reads;
    *out = timing;
    return readResult;
  }
  PvlResult GetGeometry(SensorGeometry* out) override {
    ++reads;
    // The record is copied only on success, so a failed geometry read leaves the caller's buffer
    // as it was.
    if (geometryResult == PVL_OK) *out = geometry;
    return geometryResult;
  }
  PvlResult GetModeInfo(SensorModeInfo* out) override {
    ++reads;
    *out = modeInfo;
    return readResult;
  }
  PvlResult GetGainInfo(SensorGainInfo* out) override {
    ++reads;
    *out = gainInfo;
    return readResult;
  }
  PvlResult GetFrameTiming(const SensorFrameTimingRequest* request, SensorFrameTimingAnswer* out) override {
    ++reads;
    // The request is dereferenced unconditionally, so callers must pass one. The last one is kept
    // for tests to inspect.
    lastRequest = *request;
    *out = frameTiming;
    return readResult;
  }
  PvlResult CheckPresence() override { return PVL_OK; }

  SensorCapabilities capabilities{};
  SensorOptics optics{};
  SensorOutputFormat format{};
  SensorTiming timing{};
  SensorGeometry geometry{};
  SensorModeInfo modeInfo{};
  SensorGainInfo gainInfo{};
  SensorFrameTimingAnswer frameTiming{};
  SensorFrameTimingRequest lastRequest{};
  PvlResult readResult = PVL_OK;
  PvlResult geometryResult = PVL_OK;
  // Returned by Command::Configure for every configuration.
  PvlResult configureResult = PVL_OK;
  std::vector<uint32_t> configured;
  // Counts only the record getters, not lifecycle calls such as Start or Reset.
  int reads = 0;
  Command command;
};

class PortFormatsDouble final : public CountedDouble<ICameraPortFormatSource> {
 public:
  PvlResult GetEnabledPortFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) override {
    // At most capacity formats are copied, while count always reports the full enabled size. A
    // caller can therefore detect truncation, or pass capacity 0 to learn the size first.
    for (uint32_t i = 0; i < capacity && i < enabled.size(); ++i) formats[i] = enabled[i];
    *count = static_cast<uint32_t>(enabled.size());
    return PVL_OK;
  }
  std::vector<CameraPortFormat> enabled;
};

class ListenerDouble final : public CountedDouble<ICameraSettingsListener> {
 public:
  // Only counts notifications, so tests can check how many times settings changes were reported.
  PvlResult Notify() override {
    ++notified;
    return PVL_OK;
  }
  int notified = 0;
};

// The colour space defaults to YUV when omitted.
CameraPortFormat Format(uint32_t width, uint32_t height, uint32_t interval, uint8_t autoFrameRate,
                        uint32_t colorSpace = ZUEUID_COLORSPACE_YUV);

}  // namespace tuningtest
