// Camera control: exposure, focus, flash and zoom through the engine, and the
// driver's own focus, angle and power controls.
#include "camerapropertysetsinternal.h"

using namespace propsetimpl;

// Serves the camera control set, both for clients and for SendCameraControl, which passes one
// record as both buffers. The header is opened and the id's device row is found. A description
// request is answered from that row. A GET is answered from device fields or the engine. A SET is
// checked against the row's range, then given to a device field, the focus engine, the power state
// or the engine row.
DWORD AdapterHandleCameraControlRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                         DWORD* returned) {
  CSPROPERTY header;
  DWORD answer;
  // When the request cannot be opened, AdapterOpenTableRequest has already put the code to answer
  // in `answer`.
  if (!AdapterOpenTableRequest(in, inLength, out, outLength, returned, &header,
                               u"Invalid parameter for AdapterHandleCameraControlRequests()\r\n",
                               u"AdapterHandleCameraControlRequests(): Id=%d, Flags=%d\r\n", &answer))
    return answer;
  const uint32_t id = header.Id;
  // ServedRow answers ERROR_INVALID_PARAMETER for an id outside the table and ERROR_NOT_SUPPORTED
  // for a row marked unsupported, such as one the engine refused in PushPropertyDefaults.
  DevicePropertyRecord* served =
      ServedRow(device, device->m_cameraControl.data(), CameraControlRow(id), id,
                u"CAM_IOControl(%08x): Unsupported CameraControl property: Id=%d\r\n", &answer);
  if (!served) return answer;
  DevicePropertyRecord& row = *served;
  if (id == CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION) {
    // Published range and range checks follow the engine's zoom limits.
    PVLPropertyRecord zoom;
    if (FetchEngineRecord(device, row, &zoom, kFetchFailedForRead) != PVL_OK) return ERROR_INVALID_PARAMETER;
    // The engine's limits are scaled by 100 into the device row before the description reply and
    // the SET range check read it, so a limit of 2.5 becomes 250. The row keeps these values until
    // Teardown restores the table.
    row.minimum = int32_t(zoom.head.values[1].payload.f * 100.0);
    row.maximum = int32_t(zoom.head.values[2].payload.f * 100.0);
  }
  if (AdapterReplyDescription(header.Flags, out, outLength, returned, row, &answer)) return answer;
  DWORD error = 0;
  if (header.Flags == CSPROPERTY_TYPE_GET) {
    void* mapped = MapCallerBuffer(out, outLength, sizeof(CSPROPERTY_CAMERACONTROL_S), &error);
    if (!mapped) return ERROR_MORE_DATA;
    CSPROPERTY_CAMERACONTROL_S reply{};
    reply.Property = header;
    reply.Capabilities = row.capabilities;
    bool local = true;
    // These ids are answered from the device's own fields with no engine call; any other id falls
    // through to the engine record below.
    switch (id) {
      case CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL:
        reply.Value = int32_t(device->GetFocusState()), reply.Flags = 2;
        break;
      case CSPROPERTY_CAMERACONTROL_FIXED_FRAME_RATE:
        reply.Value = int32_t(device->m_fixedFrameRate), reply.Flags = 2;
        break;
      case CSPROPERTY_CAMERACONTROL_PAN_ANGLE:
      case CSPROPERTY_CAMERACONTROL_ROLL_ANGLE:
      case CSPROPERTY_CAMERACONTROL_TILT_ANGLE:
        // m_angles is indexed by the id's offset from PAN_ANGLE.
        reply.Value = int32_t(device->m_angles[id - CSPROPERTY_CAMERACONTROL_PAN_ANGLE]), reply.Flags = 1;
        break;
      case CSPROPERTY_CAMERACONTROL_POWER:
        reply.Value = int32_t(device->m_powerControl), reply.Flags = 2;
        break;
      default:
        local = false;
    }
    if (!local) {
      PVLPropertyRecord engine;
      PvlResult pr = FetchEngineRecord(device, row, &engine, kFetchFailedForRead);
      if (pr != PVL_OK) return ERROR_INVALID_PARAMETER;
      pr = TranslatePVLToCameraControl(&reply, engine, row);
      if (pr != PVL_OK) {
        NKDbgPrintfW(u"Translation from PVL to DS property failed: PVLID=%x, result=%d,\r\n", row.engineId, pr);
        return ERROR_INVALID_PARAMETER;
      }
      // Set again after translation, so the reply carries the client's header whatever the
      // translator left there.
      reply.Property = header;
      NKDbgPrintfW(u"Property successfully retrieved from Camera Engine: PVLID=%x, result=%d,\r\n", row.engineId, pr);
    }
    if (!CopyOut(mapped, &reply, sizeof reply)) return ERROR_INVALID_PARAMETER;
    *returned = sizeof reply;
    return ERROR_SUCCESS;
  }
  if (header.Flags != CSPROPERTY_TYPE_SET) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid CameraControl property request\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  CSPROPERTY_CAMERACONTROL_S request;
  if (inLength < sizeof request || !CopyIn(&request, in, sizeof request)) return ERROR_MORE_DATA;
  if (!ValidFlags(request.Flags)) return ERROR_INVALID_PARAMETER;
  // Auto clamps instead of refusing: with a range of 0 to 100, a value of 150 is stored as 100.
  // Selector 4 skips the range check, and any other flag with an out-of-range value is refused.
  if (request.Flags == CSPROPERTY_FLAGS_AUTO) {
    if (request.Value < row.minimum) request.Value = row.minimum;
    if (request.Value > row.maximum) request.Value = row.maximum;
  } else if (request.Flags != CSPROPERTY_FLAGS_SELECTOR4 &&
             (request.Value < row.minimum || request.Value > row.maximum)) {
    NKDbgPrintfW(u"Value outside CameraControl property range: Id=%d, Value=%d\r\n", id, request.Value);
    return ERROR_INVALID_PARAMETER;
  }
  switch (id) {
    case CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL: {
      ICameraEngine* control = device->EngineControl();
      FocusState state = device->GetFocusState();
      // A failed run leaves nothing running: the failed state takes a start or stop
      // like the idle one, so auto-focus is never dead until the camera is re-opened.
      bool idle = state == FocusState::Idle || state == FocusState::Failed;
      // Failed takes a start just like Idle; mode 0 is single and 1 continuous, and that is the
      // value StartFocus receives.
      if (idle && (request.Value == CS_FOCUS_CONTROL_SINGLE || request.Value == CS_FOCUS_CONTROL_CONTINUOUS)) {
        const uint8_t mode = request.Value == CS_FOCUS_CONTROL_SINGLE ? 0 : 1;
        // Running before the engine starts: its signal may fire (and the focus
        // thread set idle) before StartFocus returns.
        device->SetFocusState(FocusState::Running);
        // A missing engine control counts as a failed start. The focus signal's control goes to
        // the engine as an integer, so the engine can fire the focus thread's signal.
        PvlResult pr = control ? control->StartFocus(mode, reinterpret_cast<uintptr_t>(device->FocusSignalControl()))
                               : PVL_E_NOTREADY;
        if (pr != PVL_OK) {
          NKDbgPrintfW(u"Focusing failed\r\n");
          // A failed continuous start leaves Failed, so a later STOP is accepted; a failed single
          // start restores the state it found.
          device->SetFocusState(mode == 1 ? FocusState::Failed : state);
          return ERROR_FUNCTION_FAILED;
        }
        NKDbgPrintfW(mode == 0 ? u"Focusing started\r\n" : u"Continuous focusing started\r\n");
        return ERROR_SUCCESS;
      }
      if ((state == FocusState::Running || state == FocusState::Failed) && request.Value == CS_FOCUS_CONTROL_STOP) {
        PvlResult pr = control ? control->StopFocus() : PVL_E_NOTREADY;
        // A refused stop leaves Failed, from which both a new start and another stop are accepted.
        device->SetFocusState(pr == PVL_OK ? FocusState::Idle : FocusState::Failed);
        return pr == PVL_OK ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
      }
      // Any other pairing is refused, such as a start while Running or a stop while Idle.
      return ERROR_INVALID_OPERATION;
    }
    case CSPROPERTY_CAMERACONTROL_FIXED_FRAME_RATE:
      // Only stored: the engine is not told, and a GET returns the stored value.
      device->m_fixedFrameRate = uint32_t(request.Value);
      return ERROR_SUCCESS;
    case CSPROPERTY_CAMERACONTROL_PAN_ANGLE:
    case CSPROPERTY_CAMERACONTROL_ROLL_ANGLE:
    case CSPROPERTY_CAMERACONTROL_TILT_ANGLE:
      // The angles can be read but not set.
      return ERROR_NOT_SUPPORTED;
    case CSPROPERTY_CAMERACONTROL_POWER:
      // Stored before the power change, so a GET reports the requested value even when
      // SetPowerState fails. 0 suspends, 1 resumes, and any other in-range value is only stored.
      device->m_powerControl = uint32_t(request.Value);
      if (request.Value == 0 && !device->SetPowerState(CS_POWER_D4)) {
        NKDbgPrintfW(u"Could not set power state D4\r\n");
        return ERROR_FUNCTION_FAILED;
      }
      if (request.Value == 1 && !device->SetPowerState(CS_POWER_D0)) {
        NKDbgPrintfW(u"Could not set power state D0\r\n");
        return ERROR_FUNCTION_FAILED;
      }
      return ERROR_SUCCESS;
  }
  // Any other id goes through the engine's record, translated by TranslateCameraControlToPVL.
  return SetEngineRow(device, row, request, TranslateCameraControlToPVL);
}
