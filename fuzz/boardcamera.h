// The whole road for the fuzz targets that reach the real engine: a private copy of the
// build's device image, the device manager loading the driver from it, the board (its
// sensor's chart at four times its speed) and a preview streaming into the client's
// heap buffers, taken and given back by a thread of its own, as an application does.
#pragma once

#include <stdint.h>

#include <string>

#include "camclient.h"

namespace camera::fuzz {

class BoardCamera {
 public:
  // Brings the camera up with the preview running; aborts the process when it cannot
  // (a target that fuzzes nothing should say so). `beforeOpen` runs on the private
  // image before the driver is loaded (e.g. to enable the tuning server).
  static BoardCamera& Up(void (*beforeOpen)(const std::string& imageRoot) = nullptr);

  const camclient::Camera& Camera() const { return camera_; }
  // True when the preview delivers a frame after this call within `ms` (board time
  // runs at four times real time, so a stall shows quickly).
  bool FramesFlow(uint32_t ms) const;
  // True when the camera still answers a plain request.
  bool Answers() const;

 private:
  BoardCamera() = default;
  camclient::Camera camera_;
};

// A copy of the build's image in a temporary directory (its Windows/ linked, not
// copied), made the stack's image root.
std::string CopyBuildImage();

}  // namespace camera::fuzz
