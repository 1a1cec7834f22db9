// What the driver's control sets share: the copies across the client's memory,
// the engine's records of a row fetched and written, and the requests one set
// (the maker's) builds for another. Private to the sets' sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "casyncmsgqueue.h"
#include "ccameradevice.h"
#include "cpindevice.h"
#include "ienv.h"
#include "plindor.h"
#include "pvlheap.h"
#include "propertysets.h"
#include "propertytranslation.h"

namespace propsetimpl {

bool CopyIn(void* dst, const void* src, DWORD length);
bool CopyOut(void* dst, const void* src, DWORD length);
// The flags a SET may carry (one of auto, manual and the two selectors).
bool ValidFlags(uint32_t flags);

// The engine's record of a row, fetched; a refusal is logged with `failure` (the
// engine id and the result its arguments).
PvlResult FetchEngineRecord(CCameraDevice* device, const DevicePropertyRecord& row, PVLPropertyRecord* record,
                            const WCHAR* failure);
inline constexpr const WCHAR* kFetchFailed = u"Could not retrieve property from Camera Engine: PVLID=%x, result=%d\r\n";
// Camera control's reads end their lines with a comma.
inline constexpr const WCHAR* kFetchFailedForRead =
    u"Could not retrieve property from Camera Engine: PVLID=%x, result=%d,\r\n";
// A client's SET of an engine row (camera control or proc amp): the engine's record
// fetched for its current range, the client's value translated into it, written back.
DWORD SetEngineRow(CCameraDevice* device, const DevicePropertyRecord& row, const CSPROPERTY_VIDEOPROCAMP_S& request,
                   PvlResult (*translate)(PVLPropertyRecord*, const CSPROPERTY_VIDEOPROCAMP_S&,
                                          const DevicePropertyRecord&));
// The device's row of a client id (`index` in the set's table, -1 for none), or null
// with the code to answer.
DevicePropertyRecord* ServedRow(CCameraDevice* device, DevicePropertyRecord* rows, int index, uint32_t id,
                                const WCHAR* unsupported, DWORD* answer);

// Requests of the other sets, as the maker's set sends them.
DWORD SendCameraControl(CCameraDevice* device, uint32_t id, int32_t value, uint32_t flags);
DWORD SendProcAmp(CCameraDevice* device, uint32_t id, int32_t value, uint32_t flags);
// The still pin's JPEG set; refused while the still pin has no stream.
DWORD SendJpeg(CCameraDevice* device, uint32_t id, const void* value, DWORD valueSize);
DWORD SendJpegValue(CCameraDevice* device, uint32_t id, int32_t value);
DWORD SendFocusRects(CCameraDevice* device, const CPvlRect* rects, uint32_t count);
// A request for another set: a 40-byte record whose header names that set.
CSPROPERTY_VIDEOPROCAMP_S MakeRecord(const CsGuid& set, uint32_t id, uint32_t type, int32_t value, uint32_t flags);

}  // namespace propsetimpl
