// The engine's life with the services: Initialize brings the sensor, VFE, ports
// and plug-ins up (undone in reverse on a failure), Uninitialize takes them down;
// Suspend and Resume follow the device's power; runtime tuning re-applies the
// tool's values.
#include "ccameraengineinternal.h"

// ---- Initialize and Uninitialize ----

void CCameraEngine::TakeServices(CPvlPtr<CCameraPortManager>& ports, CPvlPtr<IVfeService>& vfe) {
  std::lock_guard<std::mutex> hold(m_frameGuard);
  ports = std::move(m_portManager);
  vfe = std::move(m_vfe);
  // The plug-ins go with the ports: the next Initialize registers them anew, and
  // those a failed set-up registered are not registered twice.
  m_elfs = std::make_shared<CCameraELFSManager>();
}

void CCameraEngine::UndoInitialize(bool sensorInitialised, bool vfeInitialised) {
  if (sensorInitialised) CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "Initialize not successful. Uninitialize camera sensor!");
  if (vfeInitialised) CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "Initialize not successful. Uninitialize VFE!");
  CPvlPtr<CCameraPortManager> ports;
  CPvlPtr<IVfeService> vfe;
  TakeServices(ports, vfe);
  if (vfe) vfe->SetEventSink(nullptr);
  if (ports) ports->SetPortMode(0);
  ports.Reset();
  if (vfe && vfeInitialised) vfe->Uninitialize();
  vfe.Reset();
  if (sensorInitialised) {
    m_proxy.Unbind();
    m_sensor->Uninitialize();
    m_sensorStarted = false;
  }
  CameraDevmanSetPerfLevel(0);
  CameraDevmanDeregister();
}

PvlResult CCameraEngine::Initialize() {
  ENGINE_REQUIRE(m_sensor && !m_vfe && !m_portManager);
  CameraDevmanRegister();
  CameraDevmanSetPerfLevel(kDevmanPerfLevel);

  // Whatever a failure leaves is undone on the way out: the engine is then as
  // after Uninitialize and can be initialised again.
  bool sensorInitialised = false;
  bool vfeInitialised = false;
  ScopeGuard undo([&] { UndoInitialize(sensorInitialised, vfeInitialised); });

  PvlResult r = SelectTuningData(m_cameraId);
  if (r != PVL_OK) return r;
  r = m_sensor->Initialize(m_cameraId, static_cast<CPvlObject*>(m_aggregate.Get()));
  if (r != PVL_OK) return r;
  sensorInitialised = true;
  r = m_proxy.SetSensorService(m_sensor.Get());
  if (r != PVL_OK) return r;

  CPvlPtr<IVfeService> vfe;
  ZUEUID vfeClass = ZUEUID_CLASS_VFE_SERVICE;
  if (m_debug) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Initialize in Debug Mode. Loading VFE simulator!");
    vfeClass = ZUEUID_CLASS_VFE_SIMULATOR;
  }
  r = m_env->CreateInstance(vfeClass, vfe.Out());
  if (r != PVL_OK) return r;
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Initialzing VFE Service with device ID %d", 0);
  // Held by the engine from here, so that the undo finds it.
  {
    std::lock_guard<std::mutex> hold(m_frameGuard);
    m_vfe = vfe;
  }
  vfeInitialised = true;
  r = vfe->Initialize(0, static_cast<CPvlObject*>(m_aggregate.Get()));
  if (r != PVL_OK) return r;
  r = vfe->SetEventSink(static_cast<ICameraEngineEventSink*>(this));
  if (r != PVL_OK) return r;

  CPvlPtr<CCameraPortManager> ports;
  r = CCameraPortManager::Create(m_env.Get(), m_machine.Get(), vfe.Get(), m_sensor.Get(), &ports);
  if (r != PVL_OK) return r;
  {
    std::lock_guard<std::mutex> hold(m_frameGuard);
    m_portManager = ports;
  }
  r = SetUpElfs();
  if (r != PVL_OK) return r;

  // The tuning server is optional: without one the camera still works.
  if (!m_tuningServer) {
    CPvlPtr<ITunvex> server;
    if (m_env->CreateInstance(ZUEUID_CLASS_TUNINGSERVER, server.Out()) == PVL_OK && server) {
      server->Start();
      m_tuningServer = server;
    }
  }

  r = ports->SetPortMode(1);
  if (r != PVL_OK) return r;

  // The sensor's make and model go into the still's EXIF. Without a JPEG
  // service there is no JPEG store (the port manager answers 20): the camera
  // then has no IJPG format but works otherwise.
  CPvlPtr<IPropertyStore> jpeg;
  r = ports->GetJpegProperties(&jpeg);
  if (r == PVL_OK) {
    CExifData exif(m_env.Get(), &m_userData, &m_settings, &m_proxy);
    r = exif.GetSensorExifTags(jpeg.Get());
  } else if (r == PVL_E_UNSUPPORTED) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "No JPEG service: sensor EXIF tags not collected");
    r = PVL_OK;
  }
  if (r != PVL_OK) return r;
  undo.Dismiss();
  return PVL_OK;
}

PvlResult CCameraEngine::Uninitialize() {
  ENGINE_REQUIRE(m_sensor && m_vfe && m_portManager);
  StopWatchdog();
  m_vfe->SetEventSink(nullptr);
  m_portManager->SetPortMode(0);
  m_proxy.Unbind();
  CPvlPtr<CCameraPortManager> ports;
  CPvlPtr<IVfeService> vfe;
  TakeServices(ports, vfe);
  ports.Reset();
  vfe->Uninitialize();
  vfe.Reset();
  m_sensor->Uninitialize();
  m_sensorStarted = false;
  CameraDevmanSetPerfLevel(0);
  CameraDevmanDeregister();
  return PVL_OK;
}

// ---- Suspend, resume, runtime tuning, pre-snapshot flash ----

PvlResult CCameraEngine::Suspend() {
  ENGINE_REQUIRE(m_sensor && m_vfe);
  PvlResult r = m_vfe->Suspend();
  if (r != PVL_OK) return r;
  r = m_sensor->Suspend();
  if (r == PVL_OK) {
    CPvlPtr<ICameraFlashService> flash;
    r = m_flash ? m_flash->QueryInterface(ZUEUID_IFACE_FLASH_SERVICE, flash.Out()) : PVL_E_NOTREADY;
    if (r == PVL_OK) r = flash->Suspend();
    if (r == PVL_OK) return PVL_OK;
    m_sensor->Resume();
  }
  // Half a suspend would leave the engine stuck (its state thinks it runs):
  // what was suspended is resumed again.
  m_vfe->Resume();
  return r;
}

PvlResult CCameraEngine::Resume() {
  ENGINE_REQUIRE(m_sensor && m_vfe);
  CPvlPtr<ICameraFlashService> flash;
  if (m_flash && m_flash->QueryInterface(ZUEUID_IFACE_FLASH_SERVICE, flash.Out()) == PVL_OK) flash->Resume();
  PvlResult r = m_sensor->Resume();
  if (r == PVL_OK) r = m_vfe->Resume();
  return r;
}

// Values the camera cannot run on are put back to the last good ones and the
// stream goes on with those; the tool hears PVL_E_TUNING_REFUSED.
PvlResult CCameraEngine::ApplyRuntimeTuning() {
  bool refused = false;
  PvlResult r = m_elfs->Configure();
  if (r != PVL_OK && RestoreRefusedTuning(r)) {
    refused = true;
    r = m_elfs->Configure();
  }
  if (r == PVL_OK) r = OnStopVideo();
  bool again = false;
  if (r == PVL_OK) r = StartVideoOnGoodTuning(&again);
  if (r == PVL_OK && (refused || again)) return PVL_E_TUNING_REFUSED;
  return r;
}
