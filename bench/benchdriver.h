// What the benches that use the camera through its driver share: the board in a
// known state and the driver loaded from the device image.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "board_sensor.h"
#include "board_sim.h"
#include "board_vfe.h"
#include "benchboard.h"
#include "camclient.h"
#include "devmgr.h"
#include "imagecheck.h"
#include "wince_sim.h"

// Models reset, the chart under the neutral light, the board at `speedUp`.
inline void BenchResetBoard(double speedUp) {
  BoardSimReset();
  BoardVfeReset();
  BoardSceneSetIlluminant(kIlluminantNeutral);
  BoardSetSpeedUp(speedUp);
  BenchSayBoardTime();
}

// The device manager loads the image's drivers; false (why said on stderr) without CAM1:.
inline bool BenchLoadDriver(const char* tool) {
  if (DevMgrActivateBuiltIn() != 0 && DevMgrFindDevice(u"CAM1:")) return true;
  fprintf(stderr, "%s: the camera driver did not load: %s\n", tool, CameraOpenFault(ERROR_FILE_NOT_FOUND).c_str());
  return false;
}

// Opens the camera; false (why said on stderr, as camcapture says it) when it does not open.
inline bool BenchOpenCamera(camclient::Camera& camera, const char* tool) {
  const DWORD r = camera.Open();
  if (r == ERROR_SUCCESS) return true;
  fprintf(stderr, "%s: the camera CAM1: did not open (error %u): %s\n", tool, unsigned(r), CameraOpenFault(r).c_str());
  return false;
}

// Starts `pin` as the preview of w x h in `memory`, its buffers queued; the range
// taken in *range. False (said on stderr) when the pin offers no such size or
// does not start.
inline bool BenchStartPreview(const camclient::Camera& camera, camclient::Pin& pin, uint32_t w, uint32_t h,
                              camclient::BufferMemory memory, const char* tool, CS_DATARANGE_VIDEO* range) {
  if (pin.Open() != ERROR_SUCCESS || pin.Instantiate(CS_PIN_PREVIEW) != ERROR_SUCCESS) return false;
  std::vector<CS_DATARANGE_VIDEO> ranges;
  if (camera.PinDataRanges(CS_PIN_PREVIEW, &ranges) != ERROR_SUCCESS) return false;
  const CS_DATARANGE_VIDEO* found = camclient::FindRange(ranges, w, h, 0);
  if (!found) {
    fprintf(stderr, "%s: the preview pin offers no %ux%u\n", tool, w, h);
    return false;
  }
  *range = *found;
  if (pin.SetFormat(camclient::FormatOfRange(*found)) != ERROR_SUCCESS ||
      pin.SetState(CSSTATE_PAUSE) != ERROR_SUCCESS || pin.AllocateBuffers(memory) != ERROR_SUCCESS ||
      pin.SetState(CSSTATE_RUN) != ERROR_SUCCESS || pin.EnqueueAll() != ERROR_SUCCESS) {
    fprintf(stderr, "%s: the preview did not start\n", tool);
    return false;
  }
  return true;
}
