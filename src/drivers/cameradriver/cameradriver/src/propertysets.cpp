// Property-set dispatch and the standard sets. The client's buffers are mapped but
// still the client's: every read and write goes through CeSafeCopyMemory, and every
// size is checked before anything is touched.
#include "propertysets.h"

#include <cstring>
#include <vector>

#include "ccameradevice.h"
#include "cpindevice.h"
#include "csprotocol.h"
#include "propertytranslation.h"

namespace {

// How long a press waits for the still before it: several stills' time (the
// sensor's mode change, its settling frame, read-out and encoding).
constexpr DWORD kStillWaitMs = 10000;

// Every route's handler takes the device, the in buffer and its length, the out buffer and its
// length, and the returned-size slot.
typedef DWORD (*Handler)(CCameraDevice*, void*, DWORD, void*, DWORD, DWORD*);

// Adapts AdapterHandleVersion, which ignores the in buffer, to the route signature.
DWORD VersionRoute(CCameraDevice* d, void*, DWORD, void* out, DWORD outLength, DWORD* returned) {
  return AdapterHandleVersion(d, out, outLength, returned);
}

// Pairs a property-set GUID with its handler. kRoutes is searched in order, and the first equal
// GUID wins.
struct Route {
  const CsGuid* set;
  Handler handler;
  const WCHAR* failure;  // null: no line of its own
};

const Route kRoutes[] = {
    {&CSPROPSETID_Pin, AdapterHandlePinRequests, u"CSPROPSETID_Pin failed: %u\r\n"},
    {&CSPROPSETID_VERSION, VersionRoute, u"CSPROPSETID_VERSION failed: %u\r\n"},
    {&PROPSETID_VIDCAP_CAMERACONTROL, AdapterHandleCameraControlRequests,
     u"PROPSETID_VIDCAP_CAMERACONTROL failed: %u\r\n"},
    {&KORCSPROPSETID_EX_CAMERACONTROL_ADV, AdapterHandleCameraControlAdvRequests,
     u"KORCSPROPSETID_EX_CAMERACONTROL_ADV failed: %u\r\n"},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, AdapterHandleVideoProcAmpRequests,
     u"PROPSETID_VIDCAP_VIDEOPROCAMP failed: %u\r\n"},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, AdapterHandleVideoCompressionRequests,
     u"PROPSETID_VIDCAP_VIDEOCOMPRESSION failed: %u\r\n"},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, AdapterHandleVideoControlRequests,
     u"PROPSETID_VIDCAP_VIDEOCONTROL failed: %u\r\n"},
    {&PROPSETID_VIDCAP_DROPPEDFRAMES, AdapterHandleDroppedFramesRequests,
     u"PROPSETID_VIDCAP_DROPPEDFRAMES failed: %u\r\n"},
    {&VANTOR_PROPSETID_CAMERA, AdapterHandleVantorPropertyRequests, nullptr},
};

// Indexed by pin id. The pin-name request falls back to the first name for ids of 4 or more.
const WCHAR* const kPinNames[] = {u"Capture", u"Still", u"Preview", u"Thumbnail"};

bool CopyIn(void* dst, const void* src, DWORD length) { return src && CeSafeCopyMemory(dst, src, length); }
bool CopyOut(void* dst, const void* src, DWORD length) { return dst && CeSafeCopyMemory(dst, src, length); }

}  // namespace

// Common opening for the table-driven sets. It returns true when the caller should go on with
// *header filled, and false when the caller should return *answer at once. A null out buffer with
// a nonzero length answers ERROR_MORE_DATA and reports outLength as returned. A set-support query
// ends here with ERROR_SUCCESS.
bool AdapterOpenTableRequest(void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned, CSPROPERTY* header,
                             const WCHAR* invalidLine, const WCHAR* requestLine, DWORD* answer) {
  if (!out && outLength) {
    if (returned) *returned = outLength;
    *answer = ERROR_MORE_DATA;
    return false;
  }
  if (!in || inLength < sizeof(CSPROPERTY) || !returned) {
    NKDbgPrintfW(invalidLine);
    *answer = ERROR_INVALID_PARAMETER;
    return false;
  }
  *returned = 0;
  if (!CopyIn(header, in, sizeof *header)) {
    *answer = ERROR_INVALID_PARAMETER;
    return false;
  }
  NKDbgPrintfW(requestLine, header->Id, header->Flags);
  *answer = ERROR_SUCCESS;
  return header->Flags != CSPROPERTY_TYPE_SETSUPPORT;
}

// Reads the set GUID from the start of the in buffer and passes the whole request to the first
// route with the same GUID. An unknown set logs the GUID's first field and answers
// ERROR_NOT_SUPPORTED.
DWORD AdapterDispatchPropertyRequest(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                     DWORD* returned) {
  CsGuid set;
  if (!CopyIn(&set, in, sizeof set)) return ERROR_INVALID_PARAMETER;
  for (const Route& route : kRoutes) {
    if (!CsGuidEqual(set, *route.set)) continue;
    DWORD r = route.handler(device, in, inLength, out, outLength, returned);
    // A failure is logged with the route's own line when it has one; the handler's code is
    // returned unchanged either way.
    if (r != ERROR_SUCCESS && route.failure) NKDbgPrintfW(route.failure, r);
    return r;
  }
  NKDbgPrintfW(u"CAM_IOControl(): Context=0x%08x: Unsupported PropertySet Request: %u\r\n", device, set.Data1);
  return ERROR_NOT_SUPPORTED;
}

// Reports version 1. *returned is set before the copy, so it stays at 4 even if the copy faults.
DWORD AdapterHandleVersion(CCameraDevice*, void* out, DWORD outLength, DWORD* returned) {
  if (outLength < sizeof(uint32_t)) return ERROR_INSUFFICIENT_BUFFER;
  if (!returned) return ERROR_INVALID_PARAMETER;
  *returned = sizeof(uint32_t);
  uint32_t version = 1;
  return CopyOut(out, &version, sizeof version) ? ERROR_SUCCESS : ERROR_INVALID_USER_BUFFER;
}

DWORD AdapterHandlePinRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                               DWORD* returned) {
  if (!in || (!out && outLength) || !returned) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid parameter for AdapterHandlePinRequests()\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  CSPROPERTY header;
  if (inLength < sizeof header || !CopyIn(&header, in, sizeof header)) return ERROR_INVALID_PARAMETER;
  *returned = 0;
  // Only GET requests are served on the pin set.
  if (header.Flags != CSPROPERTY_TYPE_GET) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid property request: %d\r\n", device, header.Flags);
    return ERROR_INVALID_PARAMETER;
  }
  if (header.Id > CSPROPERTY_PIN_DEVICENAME) return ERROR_INVALID_PARAMETER;

  CSP_PIN request{};
  // Instance counts, ranges, intersection, category and name each refer to one pin and need a full
  // CSP_PIN. The type count and device name do not, and for them pin stays 0 from the zeroed
  // request.
  bool namesPin = header.Id != CSPROPERTY_PIN_CTYPES && header.Id != CSPROPERTY_PIN_DEVICENAME;
  if (namesPin) {
    DWORD error = 0;
    void* mapped = MapCallerBuffer(in, inLength, sizeof request, &error);
    if (!mapped || !CopyIn(&request, mapped, sizeof request)) return ERROR_MORE_DATA;
    if (!device->IsValidPin(request.PinId)) return ERROR_INVALID_PARAMETER;
  }
  const uint32_t pin = request.PinId;

  switch (header.Id) {
    case CSPROPERTY_PIN_CINSTANCES: {
      *returned = sizeof(CSPIN_CINSTANCES);
      // *returned was set to the needed size first, so a short buffer tells the client how much to
      // pass.
      if (outLength < sizeof(CSPIN_CINSTANCES)) return ERROR_MORE_DATA;
      CSPIN_CINSTANCES reply{1, device->Pin(pin).instances};
      return CopyOut(out, &reply, sizeof reply) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    case CSPROPERTY_PIN_CTYPES: {
      *returned = sizeof(uint32_t);
      if (outLength < sizeof(uint32_t)) return ERROR_MORE_DATA;
      // The hidden thumbnail pin is never offered as a type.
      uint32_t count = device->PinCount() < 3 ? device->PinCount() : 3;
      // Example: a device with 4 pins reports 3, and one with 2 pins reports 2.
      return CopyOut(out, &count, sizeof count) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    case CSPROPERTY_PIN_DATARANGES: {
      const std::vector<CS_DATARANGE_VIDEO>& ranges = device->Pin(pin).ranges;
      // The reply is a list header followed by every range back to back. It is sized in 64 bits so
      // a huge range count cannot wrap, and the header's size field holds the whole reply's size.
      // Example: 2 ranges need sizeof(CSMULTIPLE_ITEM) + 2 * sizeof(CS_DATARANGE_VIDEO) bytes.
      uint64_t bytes = uint64_t(ranges.size()) * sizeof(CS_DATARANGE_VIDEO) + sizeof(CSMULTIPLE_ITEM);
      if (bytes > 0xFFFFFFFFu) return ERROR_ARITHMETIC_OVERFLOW;
      *returned = DWORD(bytes);
      if (outLength < bytes) return ERROR_MORE_DATA;
      CSMULTIPLE_ITEM item{DWORD(bytes), DWORD(ranges.size())};
      if (!CopyOut(out, &item, sizeof item)) return ERROR_INVALID_PARAMETER;
      // With no ranges, only the header is written.
      if (!ranges.empty() &&
          !CopyOut(static_cast<uint8_t*>(out) + sizeof item, ranges.data(), DWORD(bytes - sizeof item)))
        return ERROR_INVALID_PARAMETER;
      return ERROR_SUCCESS;
    }
    case CSPROPERTY_PIN_DATAINTERSECTION: {
      // The offered ranges follow the pin request: a list header, then count items
      // of the client's item size, each at least one whole data range.
      CSMULTIPLE_ITEM item{};
      if (inLength < sizeof request + sizeof item ||
          !CopyIn(&item, static_cast<uint8_t*>(in) + sizeof request, sizeof item))
        return ERROR_MORE_DATA;
      // Computed in 64 bits: a count of 0x10000 with items of 0x10000 bytes is 2^32, which would
      // wrap to 0 in 32 bits and pass the length check.
      uint64_t listBytes = uint64_t(item.Count) * item.Size;
      // An item smaller than a data range is refused, since each item is read as one whole range.
      if (item.Count && item.Size < sizeof(CS_DATARANGE_VIDEO)) return ERROR_INVALID_PARAMETER;
      if (sizeof request + sizeof item + listBytes > inLength) return ERROR_MORE_DATA;
      *returned = sizeof(CS_DATAFORMAT_VIDEOINFOHEADER);
      if (outLength < sizeof(CS_DATAFORMAT_VIDEOINFOHEADER)) return ERROR_MORE_DATA;
      const uint8_t* offered = static_cast<uint8_t*>(in) + sizeof request + sizeof item;
      // Items are stepped by the client's item size, but only the leading data range of each is
      // read. The first offered range the pin matches is answered, and the rest are ignored.
      for (uint32_t i = 0; i < item.Count; ++i) {
        CS_DATARANGE_VIDEO range;
        if (!CopyIn(&range, offered + uint64_t(i) * item.Size, sizeof range)) return ERROR_INVALID_PARAMETER;
        const CS_DATARANGE_VIDEO* match = nullptr;
        if (!device->MatchDataRange(pin, range, &match, true)) continue;
        CS_DATAFORMAT_VIDEOINFOHEADER answer;
        answer.DataFormat = match->DataRange;
        // The size field is overwritten with the answer's own size, whatever the stored range
        // held.
        answer.DataFormat.FormatSize = sizeof answer;
        answer.VideoInfoHeader = match->VideoInfoHeader;
        return CopyOut(out, &answer, sizeof answer) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
      }
      // None of the offered ranges matched, including the case of an empty list.
      return ERROR_INVALID_PARAMETER;
    }
    case CSPROPERTY_PIN_CATEGORY: {
      *returned = sizeof(CsGuid);
      if (outLength < sizeof(CsGuid)) return ERROR_MORE_DATA;
      return CopyOut(out, &device->Pin(pin).category, sizeof(CsGuid)) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    case CSPROPERTY_PIN_NAME:
    case CSPROPERTY_PIN_DEVICENAME: {
      // The device name is the pin device this camera activated.
      const WCHAR* name = header.Id == CSPROPERTY_PIN_NAME ? kPinNames[pin < 4 ? pin : 0]
                          : device->CameraIndex() == 0     ? u"PIN1:"
                                                           : u"PIN2:";
      // The byte count includes the terminator: u"Still" is 6 WCHARs, or 12 bytes, and u"PIN1:" is
      // also 12.
      DWORD bytes = DWORD((wcslen(name) + 1) * sizeof(WCHAR));
      *returned = bytes;
      if (outLength < bytes) return ERROR_MORE_DATA;
      return CopyOut(out, name, bytes) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

// Serves only a GET of the current counts, read from the capture pin. A device without an
// instantiated capture pin answers ERROR_INVALID_PARAMETER.
DWORD AdapterHandleDroppedFramesRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                         DWORD* returned) {
  CSPROPERTY header;
  if (!returned || !in || inLength < sizeof header) return ERROR_INVALID_PARAMETER;
  *returned = 0;
  if (!CopyIn(&header, in, sizeof header)) return ERROR_INVALID_PARAMETER;
  if (header.Id != CSPROPERTY_DROPPEDFRAMES_CURRENT || header.Flags != CSPROPERTY_TYPE_GET)
    return ERROR_INVALID_PARAMETER;
  *returned = sizeof(CSPROPERTY_DROPPEDFRAMES_CURRENT_S);
  if (outLength < sizeof(CSPROPERTY_DROPPEDFRAMES_CURRENT_S)) return ERROR_MORE_DATA;
  const CPinDevice* capture = device->PinCount() > CS_PIN_CAPTURE ? device->Pin(CS_PIN_CAPTURE).pin : nullptr;
  if (!capture) return ERROR_INVALID_PARAMETER;
  CSPROPERTY_DROPPEDFRAMES_CURRENT_S reply{};
  reply.Property = header;
  reply.PictureNumber = capture->PictureNumber();
  reply.DropCount = capture->DropCount();
  reply.AverageFrameSize = capture->AverageFrameSize();
  return CopyOut(out, &reply, sizeof reply) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Serves the caps and mode ids for one stream. Caps are read or set per pin. A mode set with the
// trigger flag puts the pin into RUN and, on the still pin, takes one snapshot.
DWORD AdapterHandleVideoControlRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                        DWORD* returned) {
  CSPROPERTY header;
  DWORD answer;
  if (!AdapterOpenTableRequest(in, inLength, out, outLength, returned, &header,
                               u"Invalid parameter for AdapterHandleVideoControlRequests()\r\n",
                               u"AdapterHandleVideoControlRequests(): Id=%d, Flags=%d\r\n", &answer))
    return answer;
  // Ids above MODE are refused here with their own log line; the next check narrows the rest to
  // CAPS and MODE.
  if (header.Id > CSPROPERTY_VIDEOCONTROL_MODE) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid Property: Id=%d\r\n", device, header.Id);
    return ERROR_INVALID_PARAMETER;
  }
  if (header.Id != CSPROPERTY_VIDEOCONTROL_CAPS && header.Id != CSPROPERTY_VIDEOCONTROL_MODE) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid VideoControl property\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  CSPROPERTY_VIDEOCONTROL_S request;
  DWORD error = 0;
  void* mapped = MapCallerBuffer(in, inLength, sizeof request, &error);
  if (!mapped || !CopyIn(&request, mapped, sizeof request)) return ERROR_MORE_DATA;
  if (!device->IsValidPin(request.StreamIndex)) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid pin: Id=%d\r\n", device, request.StreamIndex);
    return ERROR_INVALID_PARAMETER;
  }
  const uint32_t pin = request.StreamIndex;

  if (header.Id == CSPROPERTY_VIDEOCONTROL_CAPS) {
    if (header.Flags == CSPROPERTY_TYPE_SET) {
      // Only the low four flag bits are accepted. Example: 0x5 is stored, and 0x10 is refused.
      if (request.Value & ~0xFu) {
        NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid flag specified for VideoControl Caps\r\n", device);
        return ERROR_INVALID_PARAMETER;
      }
      device->SetVideoControlCaps(pin, request.Value);
      return ERROR_SUCCESS;
    }
    // A default-values request answers with the pin's current caps, the same as a get.
    if (header.Flags == CSPROPERTY_TYPE_GET || header.Flags == CSPROPERTY_TYPE_DEFAULTVALUES) {
      *returned = sizeof(CSPROPERTY_VIDEOCONTROL_S);
      if (outLength < sizeof(CSPROPERTY_VIDEOCONTROL_S)) return ERROR_MORE_DATA;
      CSPROPERTY_VIDEOCONTROL_S reply{header, pin, device->VideoControlCaps(pin)};
      return CopyOut(out, &reply, sizeof reply) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid VideoControl property request\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }

  // Mode: only the trigger, and only on an instantiated capture or still pin.
  if (header.Flags != CSPROPERTY_TYPE_SET) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid property request\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  if (request.Value != CS_VIDEOCONTROL_FLAG_TRIGGER) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid flag specified for VideoControl Mode\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  CPinDevice* pinDevice = device->Pin(pin).pin;
  if ((pin != CS_PIN_CAPTURE && pin != CS_PIN_STILL) || !pinDevice) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid pin for trigger\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  NKDbgPrintfW(u"CAM_IOControl(%08x): Setting Pin %d state to CSSTATE_RUN\r\n", device, pin);
  // Both pins are put into RUN. For the still pin a failure is only logged, and the snapshot path
  // still runs.
  DWORD state = pinDevice->SetRunState();
  if (state != ERROR_SUCCESS)
    NKDbgPrintfW(u"CAM_IOControl(%08x): Could not set Pin %d to CSSTATE_RUN\r\n", device, pin);
  // A trigger on the capture pin ends here with the run state's result.
  if (pin == CS_PIN_CAPTURE) return state;
  NKDbgPrintfW(u"CAM_IOControl(%08x): Triggering snapshot...\r\n", device);
  // A press while a still is on its way: the engine would drop that still to begin
  // this one. This one waits for it (the capture thread never takes the device
  // lock), then takes its own still into a buffer the client has queued.
  if (pinDevice->IsStillTriggerAllowed() && !pinDevice->WaitForStillInFlight(kStillWaitMs)) {
    NKDbgPrintfW(u"The still before never came; snapshot dropped\r\n");
    pinDevice->CountDroppedStill();
    // Answered 0: the client, waiting for a still, must hear of the loss now.
    pinDevice->GiveBackDroppedStill();
    return ERROR_SUCCESS;
  }
  // A press with no client buffer queued is dropped and still answered ERROR_SUCCESS.
  if (pinDevice->IsStillTriggerAllowed() && pinDevice->DropStillWithoutBuffer()) {
    NKDbgPrintfW(u"No buffer from the client; snapshot dropped\r\n");
    return ERROR_SUCCESS;
  }
  // IsStillTriggerAllowed is asked again before each step. A pin that stops allowing triggers
  // skips the rest and answers ERROR_FUNCTION_FAILED.
  if (pinDevice->IsStillTriggerAllowed()) {
    // BeginStill comes before StartStill, and a failed start is followed by EndStill, so the pin's
    // begin and end calls stay paired.
    pinDevice->BeginStill();
    if (device->StartStill()) {
      NKDbgPrintfW(u"Snapshot triggered\r\n");
      return ERROR_SUCCESS;
    }
    pinDevice->EndStill();
  }
  NKDbgPrintfW(u"Cannot trigger snapshot\r\n");
  return ERROR_FUNCTION_FAILED;
}
