// The engine's service doubles (see the header).
#include "enginedoubles.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "image_copy.h"
#include "orbhost_test.h"

namespace enginetest {

namespace {

// The EngineDoubles set that Factory hands out. The constructor sets it and the destructor clears
// it, so a request made while no set is live answers PVL_E_NOTSUPPORTED.
EngineDoubles* g_current = nullptr;

template <class T>
PvlResult Hand(T* object, void** out) {
  object->AddRef();
  *out = object;
  return PVL_OK;
}

// Creation hook for every class the set registers. It hands out the matching double, and the
// simulator and service classes of the sensor and VFE both map to the same double.
int32_t Factory(IEnv*, ZUEUID clsid, void*, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  EngineDoubles* d = g_current;
  if (!d) return PVL_E_NOTSUPPORTED;
  // Counting comes before the failure check, so Creations also counts requests that FailCreation
  // made fail.
  ++d->creations[clsid];
  auto failure = d->creationFailures.find(clsid);
  if (failure != d->creationFailures.end()) return failure->second;
  switch (clsid) {
    case ZUEUID_CLASS_SENSOR_SIMULATOR:
    case ZUEUID_CLASS_SENSOR_SERVICE:
      return Hand(static_cast<ICameraSensorService*>(&d->sensor), out);
    case ZUEUID_CLASS_VFE_SIMULATOR:
    case ZUEUID_CLASS_VFE_SERVICE:
      return Hand(static_cast<IVfeService*>(d->vfe.get()), out);
    case ZUEUID_CLASS_FLASH_ELFS:
      return Hand(static_cast<IELFS*>(&d->flash), out);
    case ZUEUID_CLASS_TUNING_DATA:
      return Hand(static_cast<ITuningData*>(&d->tuning), out);
    case ZUEUID_CLASS_TUNINGSERVER:
      return Hand(static_cast<ITunvex*>(&d->tunvex), out);
    // Any other class is looked up among the plug-in doubles. A class that is not in plugins gets
    // PVL_E_NOTSUPPORTED.
    default: {
      auto it = d->plugins.find(clsid);
      if (it == d->plugins.end()) return PVL_E_NOTSUPPORTED;
      return Hand(static_cast<IELFS*>(it->second.get()), out);
    }
  }
}

// The constructor registers these classes and kPluginClasses with Factory through the host's test
// hook.
const ZUEUID kClasses[] = {ZUEUID_CLASS_SENSOR_SIMULATOR, ZUEUID_CLASS_SENSOR_SERVICE, ZUEUID_CLASS_VFE_SIMULATOR,
                           ZUEUID_CLASS_VFE_SERVICE,      ZUEUID_CLASS_FLASH_ELFS,     ZUEUID_CLASS_TUNING_DATA,
                           ZUEUID_CLASS_TUNINGSERVER};
// Classes the configuration files of the tests name for their plug-ins.
const ZUEUID kPluginClasses[] = {0x01046293u, 0x010460c4u, 0x01045ccfu, 0x01045cd0u};
// Paired by index with kPluginClasses, so entry i's double records calls such as "AF.Initialize".
const char* const kPluginNames[] = {"AEC", "AWB", "AF", "Other"};

}  // namespace

bool CallLog::Has(const std::string& call) const { return IndexOf(call) >= 0; }

size_t CallLog::Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

// Returns the position of the first match in recorded order. Comparing two results lets a test
// check that one call came before another.
int CallLog::IndexOf(const std::string& call) const {
  auto it = std::find(calls.begin(), calls.end(), call);
  return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

// Writes eight zero-padded lowercase hex digits, so 26 gives "0x0000001a". Failure keys in the
// call log must use this same text to match.
std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

PvlResult ConfigurerDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  // The snapshot id is answered only by configurers made with snapshotFace. Both ids hand back the
  // same object.
  if (iid == ZUEUID_IFACE_CONFIG_COMMAND || (m_snapshotFace && iid == ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND)) {
    AddRef();
    *out = static_cast<ISnapshotConfigCommand*>(this);
    return PVL_OK;
  }
  return PVL_E_NOTSUPPORTED;
}

namespace {
// The call is recorded first. If the log fails that text, its result is returned and no configurer
// is made. A new configurer starts with the caller's single reference.
PvlResult MakeConfigurer(CallLog* log, const char* owner, uint32_t id, bool snapshotFace, IConfigCommand** out) {
  if (!out) return PVL_E_NULLPTR;
  PvlResult r = log->Record(std::string(owner) + ".GetConfigurer(" + Hex(id) + ")");
  if (r != PVL_OK) return r;
  auto* c = new ConfigurerDouble(log, owner, id, snapshotFace);
  c->AddRef();
  *out = c;
  return PVL_OK;
}
}  // namespace

// ---- Sensor ----

PvlResult SensorDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (iid != ZUEUID_IFACE_SENSOR_SERVICE) return PVL_E_NOTSUPPORTED;
  AddRef();
  *out = static_cast<ICameraSensorService*>(this);
  return PVL_OK;
}

// initialised is set only when the recorded call succeeds, so a failed Initialize leaves it false.
PvlResult SensorDouble::Initialize(uint32_t sensorClass, IPvlBase*) {
  PvlResult r = log->Record("Sensor.Initialize(" + Hex(sensorClass) + ")");
  if (r == PVL_OK) initialised = true;
  return r;
}

// initialised is cleared before recording, so it ends false even when Uninitialize is made to
// fail.
PvlResult SensorDouble::Uninitialize() {
  initialised = false;
  return log->Record("Sensor.Uninitialize");
}

PvlResult SensorDouble::GetConfigurer(uint32_t configuration, IConfigCommand** out) {
  return MakeConfigurer(log, "Sensor", configuration, false, out);
}

// Always reports one sensor. The descriptor is written only when there is room for one, so a call
// with null sensors is a pure count query.
PvlResult SensorDouble::GetSensors(CameraSensorDescriptor* sensors, uint32_t capacity, uint32_t* count) {
  if (!count) return PVL_E_NULLPTR;
  *count = 1;
  if (sensors && capacity >= 1) {
    sensors[0] = CameraSensorDescriptor{};
    sensors[0].DriverClass = kSensorClass;
    sensors[0].FullWidth = 2608;
    sensors[0].FullHeight = 1960;
  }
  return PVL_OK;
}

PvlResult SensorDouble::GetCapabilities(SensorCapabilities* out) {
  PvlResult r = log->Record("Sensor.GetCapabilities");
  // On failure the caller's record is left untouched.
  if (r == PVL_OK) *out = capabilities;
  return r;
}

namespace {
// Length becomes the text length plus its terminator, so a seven-letter name gives 8. The text is
// copied only into a buffer that holds that many bytes. Buffer carries an address as an integer,
// hence the casts.
void PutText(SensorIdentityText* slot, const char* text) {
  const uint32_t length = static_cast<uint32_t>(strlen(text)) + 1;
  slot->Length = length;
  if (slot->Buffer && slot->Capacity >= length)
    memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(slot->Buffer)), text, length);
}
}  // namespace

PvlResult SensorDouble::GetIdentity(SensorIdentity* record) {
  PutText(&record->Maker, "Samsung");
  PutText(&record->Model, "S5K3E2FX");
  return PVL_OK;
}

PvlResult SensorDouble::GetOptics(SensorOptics* out) {
  *out = SensorOptics{};
  // focusStatus is the only optics value a test sets; the rest are fixed.
  out->FocusStatus = focusStatus;
  out->FNumber = 2.8f;
  out->MaxApertureValue = 2.97f;
  return PVL_OK;
}

PvlResult SensorDouble::GetOutputFormat(SensorOutputFormat* out) {
  *out = format;
  return PVL_OK;
}

PvlResult SensorDouble::GetTiming(SensorTiming* out, uint32_t) {
  *out = SensorTiming{};
  // Both of the first timing words get 33333; the rest stay zero from the reset above.
  out->Words[0] = out->Words[1] = 33333;
  return PVL_OK;
}

// ---- VFE ----

PvlResult VfeDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (iid != ZUEUID_IFACE_VFE_SERVICE) return PVL_E_NOTSUPPORTED;
  AddRef();
  *out = static_cast<IVfeService*>(this);
  return PVL_OK;
}

PvlResult VfeDouble::Initialize(uint32_t device, IPvlBase*) {
  PvlResult r = log->Record("Vfe.Initialize(" + std::to_string(device) + ")");
  if (r == PVL_OK) initialised = true;
  return r;
}

PvlResult VfeDouble::Uninitialize() {
  initialised = false;
  return log->Record("Vfe.Uninitialize");
}

PvlResult VfeDouble::GetConfigurer(uint32_t configuration, IConfigCommand** out) {
  // Only the snapshot configuration gets a configurer that answers the snapshot interface.
  return MakeConfigurer(log, "Vfe", configuration, configuration == ZUEUID_CONFIG_SNAPSHOT, out);
}

PvlResult VfeDouble::GetOutputs(IVideoOutput** out, int32_t capacity, uint32_t* count) {
  if (!count) return PVL_E_BADARG;
  // The log text tells a count-only call (null out) from a fetch.
  PvlResult r = log->Record(out ? "Vfe.GetOutputs" : "Vfe.CountOutputs");
  if (r != PVL_OK) return r;
  *count = static_cast<uint32_t>(outputs.size());
  // count is always the full number of outputs; at most capacity entries are filled, each with a
  // new reference. With three outputs and capacity 2, count is 3 and only out[0] and out[1] are
  // set.
  for (int32_t i = 0; out && i < capacity && i < static_cast<int32_t>(outputs.size()); ++i) {
    outputs[i]->AddRef();
    out[i] = outputs[i];
  }
  return PVL_OK;
}

PvlResult VfeDouble::SetEventSink(ICameraEngineEventSink* s) {
  PvlResult r = log->Record(s ? "Vfe.SetEventSink(engine)" : "Vfe.SetEventSink(null)");
  // The sink is kept only on success; passing null clears it.
  if (r == PVL_OK) sink = s;
  return r;
}

// ---- Flash plug-in, plug-ins, tuning data, tuning server ----

PvlResult FlashDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  // Both interfaces hand out this one object. FlashDouble's AddRef forwards to the IELFS counter,
  // so both faces share one count.
  if (iid == ZUEUID_IFACE_ELFS) {
    *out = static_cast<IELFS*>(this);
  } else if (iid == ZUEUID_IFACE_FLASH_SERVICE) {
    *out = static_cast<ICameraFlashService*>(this);
  } else {
    return PVL_E_NOTSUPPORTED;
  }
  AddRef();
  return PVL_OK;
}

PvlResult FlashDouble::Initialize(IPvlBase* client) {
  if (!client) return PVL_E_NULLPTR;
  return log->Record("Flash.Initialize");
}

PvlResult FlashDouble::GetFlashDevices(CameraFlashDevice* devices, int32_t capacity, uint32_t* count) {
  if (!count) return PVL_E_NULLPTR;
  *count = 1;
  if (devices && capacity >= 1) devices[0] = CameraFlashDevice{};
  // The device is filled before recording, so even a failed call reports one device.
  return log->Record("Flash.GetFlashDevices");
}

PvlResult PluginDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (iid != ZUEUID_IFACE_ELFS) return PVL_E_NOTSUPPORTED;
  AddRef();
  *out = static_cast<IELFS*>(this);
  return PVL_OK;
}

PvlResult TuningDataDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  // The best-shot face forwards AddRef to this object, so handing it out adds to tuning's own
  // count.
  if (iid == ZUEUID_IFACE_BESTSHOT_TUNING) {
    AddRef();
    *out = static_cast<IBestShotTuning*>(&bestShot);
    return PVL_OK;
  }
  if (iid != ZUEUID_IFACE_TUNING_DATA) return PVL_E_NOTSUPPORTED;
  AddRef();
  *out = static_cast<ITuningData*>(this);
  return PVL_OK;
}

PvlResult TunvexDouble::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (iid != ZUEUID_ITUNVEX) return PVL_E_NOTSUPPORTED;
  AddRef();
  *out = static_cast<ITunvex*>(this);
  return PVL_OK;
}

PvlResult TunvexDouble::SendDataToJPEG(char* buffer, uint32_t size, uint32_t* needed, uint32_t* written) {
  // needed is 10, the text plus its terminator. At most size - 1 characters are copied, always
  // terminated. Size 4 gives "Tun" with written 4; size 1 gives "" with written 1; size 0 writes
  // nothing.
  static const char kText[] = "Tuning=1\n";
  if (needed) *needed = sizeof kText;
  if (buffer && size) {
    uint32_t n = std::min<uint32_t>(size - 1, sizeof kText - 1);
    memcpy(buffer, kText, n);
    buffer[n] = 0;
    if (written) *written = n + 1;
  }
  return PVL_OK;
}

// ---- The set ----

EngineDoubles::EngineDoubles(uint32_t extraYuv) {
  // Each output's id equals its index: raw 0, YUV 1 and 2, then extra 320 x 240 YUV outputs from
  // id 3.
  outputs.push_back(std::make_unique<FakeVideoOutput>(0, BayerFormat(2592, 1944)));
  outputs.push_back(std::make_unique<FakeVideoOutput>(1, Nv21Format(1296, 972, kFrameIntervalUs)));
  outputs.push_back(std::make_unique<FakeVideoOutput>(2, Nv21Format(640, 480, kFrameIntervalUs)));
  for (uint32_t i = 0; i < extraYuv; ++i)
    outputs.push_back(std::make_unique<FakeVideoOutput>(3 + i, Nv21Format(320, 240, kFrameIntervalUs)));
  // The VFE double gets plain pointers. outputs owns the objects and, being declared before vfe,
  // is destroyed after it.
  std::vector<FakeVideoOutput*> raw;
  for (auto& o : outputs) raw.push_back(o.get());
  vfe = std::make_unique<VfeDouble>(&log, raw);
  for (size_t i = 0; i < sizeof kPluginClasses / sizeof kPluginClasses[0]; ++i)
    plugins[kPluginClasses[i]] = std::make_unique<PluginDouble>(&log, kPluginNames[i]);
  // g_current is set before registering, so the first request that reaches Factory already finds
  // this set.
  g_current = this;
  for (ZUEUID clsid : kClasses) OrbhostTest_RegisterClass(clsid, &Factory);
  for (ZUEUID clsid : kPluginClasses) OrbhostTest_RegisterClass(clsid, &Factory);
}

EngineDoubles::~EngineDoubles() {
  // Registrations are dropped first. Clearing g_current then makes Factory answer
  // PVL_E_NOTSUPPORTED to any later request.
  OrbhostTest_UnregisterAllClasses();
  g_current = nullptr;
}

// A class that was never asked for has no entry and counts 0; find adds no entry.
uint32_t EngineDoubles::Creations(ZUEUID clsid) const {
  auto it = creations.find(clsid);
  return it == creations.end() ? 0 : it->second;
}

int32_t EngineDoubles::HeldReferences() const {
  // Sums the counts of every double, every plug-in and every output.
  int32_t n = sensor.refs + vfe->refs + flash.refs + tuning.refs + tunvex.refs;
  for (auto& p : plugins) n += p.second->refs;
  for (auto& o : outputs) n += o->refs;
  return n;
}

std::string WriteEngineConfig(const char* name, uint32_t sensorClass, uint32_t defaultTuning,
                              const std::vector<std::pair<uint32_t, uint32_t>>& bestShots,
                              const std::vector<ElfsLine>& elfs) {
  // Every class id goes in through Hex. Each pair becomes one BestShotConfig, so {2, 0x10} gives
  // Index="2" ClassID="0x00000010", and each ElfsLine becomes one Plugin with OfflineProc FALSE.
  std::string xml = "<?xml version=\"1.0\"?>\n<CameraEngineConfig>\n";
  xml += "  <SensorConfig ClassID=\"" + Hex(sensorClass) + "\">\n";
  xml += "    <DefaultTuningData ClassID=\"" + Hex(defaultTuning) + "\"/>\n";
  for (auto& b : bestShots)
    xml += "    <BestShotConfig Name=\"Set\" Index=\"" + std::to_string(b.first) + "\" ClassID=\"" + Hex(b.second) +
           "\"/>\n";
  xml += "  </SensorConfig>\n  <ELFS>\n";
  for (auto& e : elfs)
    xml += "    <Plugin ClassID=\"" + Hex(e.classId) + "\" Role=\"" + e.role + "\" OfflineProc=\"FALSE\"/>\n";
  xml += "  </ELFS>\n</CameraEngineConfig>\n";
  // The file is written under its image path "fs/...", and the engine is given the "fs:/" form of
  // the same directory and name.
  std::string relative = std::string("fs/~0x01061a6f/") + name;
  camera::test::WriteImageFile(relative, xml);
  return std::string("fs:/~0x01061a6f/") + name;
}

}  // namespace enginetest
