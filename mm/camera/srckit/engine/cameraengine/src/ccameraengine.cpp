// The camera engine (see the header): its creation and faces, the configurers
// it runs, its ports and lists, and the event sink that the state machine calls.
// Each of its jobs has a file of its own: start-up and shut-down
// (ccameraenginelifecycle.cpp), video and its frames (ccameraenginevideo.cpp),
// stills (ccameraenginestill.cpp), focus and the pre-flash
// (ccameraenginefocus.cpp); property application, tuning-data selection, best-shot
// modes and the plug-in set-up are in ccameraengineproperties.cpp.
#include "ccameraengineinternal.h"

// ---- Creation ----

int32_t CCameraEngine::CreateInstance(IEnv* env, ZUEUID, void*, void** out) { return Create(env, out, false); }

int32_t CCameraEngine::CreateDebugInstance(IEnv* env, ZUEUID, void*, void** out) { return Create(env, out, true); }

// Both classes share one registry entry: whichever is asked for first decides
// whether the engine runs on the services or on their simulators.
int32_t CCameraEngine::Create(IEnv* env, void** out, bool debug) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (!env) return PVL_E_NULLPTR;
  CPvlPtr<ISingletonRegistry> registry;
  PvlResult r = env->QueryInterface(ZUEUID_IFACE_SINGLETON_REGISTRY, registry.Out());
  if (r != PVL_OK) return r;
  CreatorContext context{env, debug};
  return registry->GetOrCreate(ZUEUID_CLASS_CAMERAENGINE, out, &CCameraEngine::Creator, &context);
}

PvlResult CCameraEngine::Creator(void* context, ZUEUID, void** out) {
  auto* c = static_cast<CreatorContext*>(context);
  CCameraEngine* engine = nullptr;
  PvlResult r = CreateUnregistered(c->env, c->debug, nullptr, &engine);
  if (r != PVL_OK) return r;
  *out = static_cast<ICameraEngine*>(engine->FrontEnd());
  return PVL_OK;
}

PvlResult CCameraEngine::CreateUnregistered(IEnv* env, bool debug, const char* configPath, CCameraEngine** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (!env) return PVL_E_NULLPTR;
  CPvlPtr<ISingletonRegistry> registry;
  PvlResult r = env->QueryInterface(ZUEUID_IFACE_SINGLETON_REGISTRY, registry.Out());
  if (r != PVL_OK) return r;
  auto* engine = new (std::nothrow) CCameraEngine(registry.Get(), env, debug, configPath, &r);
  if (!engine) return PVL_E_OUTOFMEMORY;
  // The first count: the registry learns the count word here.
  engine->AddRef();
  if (r == PVL_OK) r = engine->Construct();
  if (r != PVL_OK) {
    engine->Release();
    return r;
  }
  *out = engine;
  return PVL_OK;
}

// The faces, the configuration (its result first), the front end, the
// settings objects; the rest is Construct.
struct CCameraEngine::Parts {
  Parts(IEnv* env, const char* configPath, PvlResult* configResult, PvlResult* frontEndResult)
      : config(env, configPath, configResult), frontEnd(env, frontEndResult) {}
  CCameraEngineConfig config;
  CCameraEngineFrontEnd frontEnd;
  CUserData userData;
  CEngineSettings settings;
  CSensorInfoProxy proxy;
  CCameraBestShot bestShot;
};

CCameraEngine::CCameraEngine(ISingletonRegistry* registry, IEnv* env, bool debug, const char* configPath,
                             PvlResult* result)
    : m_registry(registry),
      m_env(env),
      m_debug(debug),
      m_parts(std::make_unique<Parts>(env, configPath ? configPath : CAMERA_ENGINE_CONFIG_PATH, &m_configResult,
                                      &m_frontEndResult)),
      m_config(m_parts->config),
      m_frontEnd(m_parts->frontEnd),
      m_userData(m_parts->userData),
      m_settings(m_parts->settings),
      m_proxy(m_parts->proxy),
      m_elfs(std::make_shared<CCameraELFSManager>()),
      m_bestShot(m_parts->bestShot) {
  *result = m_configResult != PVL_OK ? m_configResult : m_frontEndResult;
}

PvlResult CCameraEngine::Construct() {
  PvlResult r = m_frontEnd.GetPropertyStore(&m_store);
  if (r == PVL_OK) r = TuningData_GetService(&m_tuningData);
  // Without the face the passes reach the service through the environment.
  if (r == PVL_OK && m_tuningData &&
      m_tuningData->QueryInterface(ZUEUID_IFACE_TUNING_PARAMS, m_tuningParams.Out()) != PVL_OK)
    m_tuningParams.Reset();
  if (r == PVL_OK) r = CEngineStateMachine::Create(m_env.Get(), static_cast<ICameraEngineInternal*>(this), &m_machine);
  if (r == PVL_OK) m_userData.SetSources(m_store.Get(), &m_formats);
  if (r == PVL_OK) r = CUserDataAggregate::New(m_env.Get(), &m_userData, &m_settings, &m_proxy, &m_aggregate);
  if (r == PVL_OK) {
    ZUEUID sensorClass = ZUEUID_CLASS_SENSOR_SERVICE;
    if (m_debug) {
      CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Create in Debug Mode. Loading Sensor Service simulator!");
      sensorClass = ZUEUID_CLASS_SENSOR_SIMULATOR;
    }
    r = m_env->CreateInstance(sensorClass, m_sensor.Out());
  }
  if (r == PVL_OK) r = m_env->CreateInstance(ZUEUID_CLASS_FLASH_ELFS, m_flash.Out());
  if (r != PVL_OK) return r;
  m_frontEnd.SetEngine(this);
  m_machine->Start();
  return PVL_OK;
}

CCameraEngine::~CCameraEngine() {
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "CCameraEngine Destructor!");
  StopWatchdog();
  // From here no face may count the engine again.
  m_frontEnd.SetEngine(nullptr);
  m_aggregate.Reset();
  m_elfs.reset();
  m_sensor.Reset();
  m_vfe.Reset();
  m_flash.Reset();
  m_portManager.Reset();
  m_machine.Reset();
  m_proxy.Unbind();
  m_userData.SetSources(nullptr, nullptr);
  m_tuningParams.Reset();
  m_tuningData.Reset();
  m_bestShotTable.clear();
  m_store.Reset();
  m_tuningServer.Reset();
}

int32_t CCameraEngine::AddRef() { return m_registry->AdjustRefCount(ZUEUID_CLASS_CAMERAENGINE, &m_count, 1); }

int32_t CCameraEngine::Release() {
  // The registry forgets the engine in the step that takes the count to 0.
  const int32_t n = m_registry->AdjustRefCount(ZUEUID_CLASS_CAMERAENGINE, &m_count, -1);
  if (n == 0) delete this;
  return n;
}

PvlResult CCameraEngine::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  switch (iid) {
    case ZUEUID_IFACE_BASE:
    case ZUEUID_IFACE_CAMERAENGINE_INTERNAL:
      *out = static_cast<ICameraEngineInternal*>(this);
      break;
    case ZUEUID_IFACE_CAMERAENGINE_EVENTSINK:
      *out = static_cast<ICameraEngineEventSink*>(this);
      break;
    default:
      return PVL_E_UNSUPPORTED;
  }
  AddRef();
  return PVL_OK;
}

PvlResult CCameraEngine::GetStateMachine(CEngineStateMachine** machine) {
  if (!machine) return PVL_E_NULLPTR;
  if (!m_machine) return PVL_E_NOTREADY;
  *machine = m_machine.Get();
  (*machine)->AddRef();
  return PVL_OK;
}

PvlResult CCameraEngine::FormatSource::GetEnabledPortFormats(CameraPortFormat* formats, uint32_t capacity,
                                                             uint32_t* count) {
  if (!m_engine->m_machine) return PVL_E_NOTREADY;
  return m_engine->m_machine->GetEnabledPortFormats(formats, capacity, count);
}

// ---- Configurers ----

PvlResult CCameraEngine::RunConfigurer(IConfigCommand* configurer) {
  return configurer ? configurer->Configure() : PVL_E_FAIL;
}

PvlResult CCameraEngine::RunSensorConfigurer(uint32_t configuration) {
  if (!m_sensor) return PVL_E_NOTREADY;
  TuningDataScope tuning(m_tuningData.Get(), m_tuningParams.Get());
  CPvlPtr<IConfigCommand> configurer;
  PvlResult r = m_sensor->GetConfigurer(configuration, &configurer);
  return r != PVL_OK ? r : RunConfigurer(configurer.Get());
}

PvlResult CCameraEngine::RunVfeConfigurer(uint32_t configuration) {
  if (!m_vfe) return PVL_E_NOTREADY;
  TuningDataScope tuning(m_tuningData.Get(), m_tuningParams.Get());
  CPvlPtr<IConfigCommand> configurer;
  PvlResult r = m_vfe->GetConfigurer(configuration, &configurer);
  return r != PVL_OK ? r : RunConfigurer(configurer.Get());
}

// A client's property comes at any moment, while the loops' per-frame update may
// still wait for the next frame start: until it lands the VFE refuses every block
// update. That refusal means "not yet": while the stream runs, the change stays
// pending and the next preview frame (which follows the update's acknowledgement)
// applies it, so the client never waits out a frame and nothing is lost.
PvlResult CCameraEngine::RunVfeConfigurerForClient(uint32_t configuration) {
  if (m_streamStarting) return PVL_OK;
  PvlResult r = RunVfeConfigurer(configuration);
  if (r != PVL_E_FAIL || !m_sensorStarted) return r;
  std::lock_guard<std::mutex> hold(m_pendingGuard);
  // Each refused configurer is run again itself: a general update does not
  // carry every block a configurer sends (the sharpness filter, for one).
  if (std::find(m_pendingConfigurations.begin(), m_pendingConfigurations.end(), configuration) ==
      m_pendingConfigurations.end())
    m_pendingConfigurations.push_back(configuration);
  m_anyPending.store(true);
  return PVL_OK;
}

// Runs the pending client configurations in the order they came; one the VFE
// still refuses stays pending for the next frame.
void CCameraEngine::ApplyPendingClientConfiguration() {
  // Nearly every frame finds nothing pending; one queued meanwhile is the next
  // frame's, as when it came just after the guard.
  if (!m_anyPending.load()) return;
  std::vector<uint32_t> pending;
  {
    std::lock_guard<std::mutex> hold(m_pendingGuard);
    pending.swap(m_pendingConfigurations);
    m_anyPending.store(false);
  }
  if (pending.empty()) return;
  std::vector<uint32_t> refused;
  for (uint32_t configuration : pending)
    if (RunVfeConfigurer(configuration) == PVL_E_FAIL) refused.push_back(configuration);
  if (refused.empty()) return;
  std::lock_guard<std::mutex> hold(m_pendingGuard);
  // Keep the order: what was refused came before anything queued meanwhile.
  for (uint32_t configuration : m_pendingConfigurations)
    if (std::find(refused.begin(), refused.end(), configuration) == refused.end()) refused.push_back(configuration);
  m_pendingConfigurations.swap(refused);
  m_anyPending.store(true);
}

PvlResult CCameraEngine::RunPictureConfigurer(uint32_t configuration) {
  return m_proxy.IsYuvSensor() ? RunSensorConfigurer(configuration) : RunVfeConfigurerForClient(configuration);
}

// ---- Ports and formats ----

PvlResult CCameraEngine::GetPorts(ICameraPort** ports, uint32_t capacity, uint32_t* count) {
  if (!count || (!ports && capacity >= 1)) return PVL_E_BADARG;
  if (!m_portManager) return PVL_E_NOTREADY;
  ICameraPort* fetched[kMaxPorts] = {};
  uint32_t n = 0;
  PvlResult r = m_portManager->GetPorts(fetched, kMaxPorts, &n);
  if (n > kMaxPorts) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "ERROR, More ports: %d than MAX: %d", static_cast<int>(n),
                     static_cast<int>(kMaxPorts));
    n = kMaxPorts;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (!fetched[i]) continue;
    if (i < capacity) ports[i] = fetched[i]->GetProxy();  // counted
    fetched[i]->Release();
  }
  *count = n;
  return r;
}

PvlResult CCameraEngine::GetEnabledPortFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) {
  ENGINE_REQUIRE(m_portManager);
  return m_portManager->GetEnabledVideoFormats(formats, capacity, count);
}

PvlResult CCameraEngine::GetCurrentPortFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) {
  ENGINE_REQUIRE(m_portManager);
  return m_portManager->GetEnabledSnapshotFormats(formats, capacity, count);
}

// ---- Lists ----

PvlResult CCameraEngine::GetCameras(CameraSensorDescriptor* cameras, uint32_t capacity, uint32_t* count) {
  if (!m_sensor) return PVL_E_NOTREADY;
  return m_sensor->GetSensors(cameras, capacity, count);
}

PvlResult CCameraEngine::GetFlashDevices(CameraFlashDevice* devices, uint32_t capacity, uint32_t* count) {
  if (!m_flash) return PVL_E_NOTREADY;
  CPvlPtr<ICameraFlashService> flash;
  PvlResult r = m_flash->QueryInterface(ZUEUID_IFACE_FLASH_SERVICE, flash.Out());
  if (r != PVL_OK) return r;
  return flash->GetFlashDevices(devices, static_cast<int32_t>(capacity), count);
}

// ---- Event sink ----

PvlResult CCameraEngine::OnEvent(uint32_t kind, uint32_t argument, IPvlBase* object) {
  // Not counted: events come between Initialize's SetEventSink and the one
  // that forgets the sink, and the engine holds its machine all that time.
  CEngineStateMachine* machine = m_machine.Get();
  if (!machine) return PVL_E_NOTREADY;
  // Each of these follows a start of frame at the VFE: the sensor still sends.
  if (kind == EVENT_OUTPUT || kind == EVENT_STATS_AVAILABLE || kind == EVENT_OUTPUT_LOST) m_watchdog.NoteSign();
  switch (kind) {
    case EVENT_OUTPUT: {
      if (!object) return PVL_E_NULLPTR;
      CPvlPtr<IPvlMediaBuffer> frame;
      PvlResult r = object->QueryInterface(ZUEUID_IFACE_MEDIA_BUFFER, frame.Out());
      if (r != PVL_OK) return r;
      return machine->FrameAvailable(argument, frame.Get());
    }
    case EVENT_STATS_AVAILABLE: {
      // The plug-ins and the per-frame update read tuning throughout.
      TuningDataScope tuning(m_tuningData.Get(), m_tuningParams.Get());
      return machine->StatsAvailable(argument, object);
    }
    case EVENT_SNAPSHOT_DONE:
      CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Got Snapshot done Event");
      return machine->CaptureComplete();
    case EVENT_OUTPUT_LOST: {
      // Only a streaming port has a reader waiting for the frame; a still's lost
      // images reach its port with the end of the capture. Read without the
      // machine's lock: the event holding it may be closing the VFE service,
      // which waits for this thread.
      if (machine->CurrentStateIdHeld() != ENGINE_STATE_VIDEO) return PVL_OK;
      CPvlPtr<CCameraPortManager> ports;
      std::shared_ptr<CCameraELFSManager> elfs;
      uint32_t preview = 0;
      FramePath(ports, elfs, preview);
      return ports ? ports->VideoFrameLost(argument) : PVL_E_NOTREADY;
    }
    default:
      return PVL_E_UNSUPPORTED;
  }
}
