// camcapture's entry: the command line is read first, so that --help and a usage
// error stand alone; then the device manager loads the drivers of the image (as
// the phone does at boot), the tool runs, the drivers are unloaded. The stack's
// debug lines stay off stderr unless --debug asks for them.
#include <cstdio>

#include "camcapture.h"
#include "devmgr.h"
#include "wince_sim.h"

int main(int argc, char** argv) {
  bool debug = false;
  const int early = CheckCamCaptureArguments(argc, argv, stdout, stderr, &debug);
  if (early != kCamCaptureRun) return early;
  CeSimDebugForTool(debug);
  DevMgrActivateBuiltIn();
  int result = RunCamCapture(argc, argv, stdout, stderr);
  DevMgrDeactivateAll();
  return result;
}
