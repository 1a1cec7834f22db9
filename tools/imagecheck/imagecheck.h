// What of the device image a program needs is missing or damaged, said in one sentence
// that names the file and where it was looked for. A program that could not bring the
// camera up asks it for its first line of stderr: the stack's own reasons are debug
// lines, which a user does not see.
#pragma once

#include <string>

// The parts of the image a program uses.
enum CameraImagePart : unsigned {
  kImageDriver = 1,         // the driver's registry key and its file (with the libraries it needs)
  kImagePlatform = 2,       // the platform library, Plindor.dll
  kImageHost = 4,           // the framework host Orbhost.dll
  kImageModules = 8,        // the host's start-up script device.cs, its module directory and the
                            // modules the camera engine is made of (.mif and .dll)
  kImageEngineConfig = 16,  // the engine's configuration file, without which it is not built
  kImageCamera = kImageDriver | kImagePlatform | kImageHost | kImageModules | kImageEngineConfig,
};

// "" when every part asked for is there and whole; else why not, e.g. "the module Corvane
// is not in the device image: /img/Windows/Corvane.dll is missing".
std::string CameraImageFault(unsigned parts);

// Why the camera's open failed with `error`: another program holds it, a part of the
// image missing or damaged, the sensor the driver's probe did not find, a driver that did
// not start or could not bring the camera up (then --debug shows the stack's lines).
std::string CameraOpenFault(unsigned long error);
