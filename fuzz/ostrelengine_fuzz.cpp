// The camera's property values as a capture application sets them, through the device
// manager and the driver into the real engine on the board, while the preview streams:
// any id of the camera-control, advanced camera-control, picture (video proc-amp) and
// maker sets, values at and past each range's ends, inside it or anything, manual or
// automatic. Afterwards the camera must still answer and the preview still bring
// frames: a value the stack takes may change the picture, never stop it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "boardcamera.h"
#include "fuzzinput.h"
#include "wince_sim.h"

namespace {

const CsGuid* const kSets[] = {&PROPSETID_VIDCAP_CAMERACONTROL, &KORCSPROPSETID_EX_CAMERACONTROL_ADV,
                               &PROPSETID_VIDCAP_VIDEOPROCAMP};

int32_t AValue(camera::fuzz::Input& in, const camclient::Camera& camera, const CsGuid& set, uint32_t id) {
  uint8_t pick = in.Take<uint8_t>();
  int32_t lo = 0, hi = 0, def = 0;
  bool ranged = camera.Range(set, id, &lo, &hi, &def) == ERROR_SUCCESS;
  if (!ranged || pick >= 0xC0) return in.Take<int32_t>();
  // clang-format off
  switch (pick % 8) {
    case 0: return lo;
    case 1: return hi;
    case 2: return def;
    case 3: return int32_t(int64_t(lo) - 1);
    case 4: return int32_t(int64_t(hi) + 1);
    case 5: return int32_t((int64_t(lo) + hi) / 2);
    default: {
      // Anywhere inside.
      uint64_t span = uint64_t(int64_t(hi) - lo) + 1;
      return int32_t(int64_t(lo) + int64_t(in.Take<uint32_t>() % span));
    }
  }
  // clang-format on
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CeSimDebugSetQuiet(getenv("OSTRELENGINE_VERBOSE") ? FALSE : TRUE);
  camera::fuzz::BoardCamera::Up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  camera::fuzz::BoardCamera& board = camera::fuzz::BoardCamera::Up();
  const camclient::Camera& camera = board.Camera();
  camera::fuzz::Input in(data, size);
  for (int n = 0; n < 8 && in.Left(); ++n) {
    uint8_t which = in.Take<uint8_t>();
    uint32_t id = in.Take<uint8_t>() % 40;
    if (which % 4 == 3) {
      // The maker's set: its ids and their neighbours, small values mostly.
      uint32_t maker = 0x1000 + in.Take<uint8_t>() % 0x30;
      uint8_t pick = in.Take<uint8_t>();
      camera.MakerSet(maker, pick < 0xE0 ? pick % 16 : in.Take<uint32_t>());
      continue;
    }
    const CsGuid& set = *kSets[which % 3];
    int32_t value = AValue(in, camera, set, id);
    uint32_t flags = which & 0x80 ? CSPROPERTY_FLAGS_AUTO : CSPROPERTY_FLAGS_MANUAL;
    camera.SetValue(set, id, value, flags);
    int32_t back = 0;
    camera.GetValue(set, id, &back);
  }
  if (!board.Answers()) {
    std::fprintf(stderr, "ostrelengine: the camera no longer answers\n");
    std::abort();
  }
  if (!board.FramesFlow(20000)) {
    std::fprintf(stderr, "ostrelengine: the preview stopped\n");
    std::abort();
  }
  return 0;
}
