/*
 * Builds the sensor service double's canned records and answers identity reads. GetConfigurer
 * hands out the one embedded command object on every call and stores the requested configuration
 * id in it, so a later Configure call appends that id to the owning service's configured list.
 */
#include "settingsdoubles.h"

#include <cstring>

namespace tuningtest {

SensorServiceDouble::SensorServiceDouble() {
  // The supported sensor's records.
  uint32_t caps[7] = {2, 2, 2, 2, 4, 2, 2};
  std::memcpy(capabilities.Words, caps, sizeof caps);
  format = SensorOutputFormat{{3, 2, 12}};
  timing = SensorTiming{{33333, 33333, 80000000, 80000000}};
  geometry = SensorGeometry{{2732, 972, 1296, 0, 0, 972, 1296, 1296, 972, 2608, 1960, 2, 2, 2}};
  modeInfo = SensorModeInfo{{1, 1, 2, 2}};
  optics = SensorOptics{1, 0, 3.2f, 3.2f, 3.2f, {0, 0, 0}};
  gainInfo = SensorGainInfo{{0, 256, 0, 0, 77}};
  frameTiming = SensorFrameTimingAnswer{{1, 994, 2732, 1296, 972, 80000000, 33945, 33945}};
  // Configure reaches the service only through this pointer, so it must be set before any
  // configurer is handed out.
  command.owner = this;
}

PvlResult SensorServiceDouble::GetConfigurer(uint32_t configuration, IConfigCommand** out) {
  // The single command is shared, so each call overwrites the id; only the most recently requested
  // configuration is recorded by the next Configure.
  command.id = configuration;
  // The count only grows here; CountedDouble::Release never deletes, which suits a command that
  // lives inside the service.
  command.AddRef();
  *out = &command;
  return PVL_OK;
}

PvlResult SensorServiceDouble::GetIdentity(SensorIdentity* record) {
  ++reads;
  record->Kind = 1;
  static const char kMaker[] = "Samsung";
  static const char kModel[] = "S5K3E2FX 5MP BAYER)";
  struct {
    SensorIdentityText* slot;
    const char* text;
    uint32_t length;
  } texts[] = {{&record->Maker, kMaker, sizeof kMaker}, {&record->Model, kModel, sizeof kModel}};
  for (auto& t : texts) {
    // Length is always reported, even when nothing is copied, so a caller with a missing or short
    // buffer learns the size it needs.
    t.slot->Length = t.length;
    // Text is copied only when a buffer is given and its capacity holds the whole text with its
    // terminator. The buffer is carried as an integer and is cast back to a pointer through
    // uintptr_t.
    if (t.slot->Buffer && t.slot->Capacity >= t.length)
      std::memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(t.slot->Buffer)), t.text, t.length);
  }
  // The configured read result is returned even though the text was already filled in, so a test
  // can make the identity read fail after the buffers are written.
  return readResult;
}

CameraPortFormat Format(uint32_t width, uint32_t height, uint32_t interval, uint8_t autoFrameRate,
                        uint32_t colorSpace) {
  // Value-initialised, so every field not set below is zero.
  CameraPortFormat f{};
  f.idColorSpace = colorSpace;
  f.Width = width;
  f.Height = height;
  f.FrameInterval = interval;
  f.AutoFrameRate = autoFrameRate;
  return f;
}

}  // namespace tuningtest
