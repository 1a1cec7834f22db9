// CVideoOutput1. Output 1: NV21 frames of at most 1024 x 768 (the preview and video path).
#include "cvideooutput.h"
#include "vfedriver.h"

namespace {
// Positional traits set apart from output 2's only by the first and last numbers, the
// VFE_CMD_ACK_OUTPUT_MODE1 acknowledgement command, the second flag being true and the
// ZUEUID_SIGNAL_ACK_OUTPUT1 signal.
constexpr VideoOutputTraits kTraits{1,
                                    1,
                                    ZUEUID_COLORSPACE_YUV,
                                    CAMERA_FOURCC_NV21,
                                    12,
                                    2,
                                    VFE_CMD_ACK_OUTPUT_MODE1,
                                    true,
                                    true,
                                    ZUEUID_SIGNAL_ACK_OUTPUT1,
                                    1};
}  // namespace

// Everything particular to output 1 is in kTraits; the constructor only forwards the host and
// result pointer to CVideoOutput.
CVideoOutput1::CVideoOutput1(IVfeOutputHost* service, PvlResult* result) : CVideoOutput(service, kTraits, result) {}

// Hands construction to CreateAs, the same way the raw output and output 2 do.
PvlResult CVideoOutput1::Create(IVfeOutputHost* service, CVideoOutput** out) {
  return CreateAs<CVideoOutput1>(service, out);
}
