// The still zoom of the JPEG manager: a part of an NV21 frame brought up to the
// whole frame's size, in the frame's own memory.
#pragma once

#include <stdint.h>

#include "cpvlvariant.h"

// Whether `crop` (inclusive) names a part of a width x height frame smaller than
// the whole: only then is there something to zoom.
bool Nv21ZoomWanted(const CPvlRect& crop, uint32_t width, uint32_t height);

// Scales the `crop` part of the packed NV21 (or NV12) frame at `frame` up to the
// whole frame, bilinear, sample centres to sample centres. False (the frame
// untouched) when the crop is not a part of the frame or memory runs out.
bool Nv21ZoomInPlace(uint8_t* frame, uint32_t width, uint32_t height, const CPvlRect& crop);
