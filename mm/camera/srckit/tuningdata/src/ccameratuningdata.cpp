// The tuning-data service.
#include "ccameratuningdata.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pvllog.h"
#include "tuningdatakeys.h"

namespace {

// Converters of the exposure-table keys: the entries are 8 bytes apart, the
// gain at +0 and the line count at +4. Each call formats into its own buffer.
template <class T, uint32_t kFieldOffset>
int32_t ExposureEntryToText(const RuntimeTuningItem* item, uint16_t element, char* text, uint32_t size,
                            uint32_t* length) {
  // Element indexes whole TuningExposureEntry records, so with 8-byte entries the line-count
  // converter reads bytes 28 to 31 for element 3; the check against item->count keeps the
  // arithmetic inside the registered array.
  if (!item || element >= item->count) return TUNING_RESULT_BAD_INDEX;
  T v;
  // memcpy reads the field without any alignment or aliasing demands on the table bytes.
  std::memcpy(&v, static_cast<const uint8_t*>(item->value) + sizeof(TuningExposureEntry) * element + kFieldOffset,
              sizeof v);
  char buffer[50];
  // snprintf returns the digit count without the terminator, and 50 bytes hold any 32-bit unsigned
  // value.
  int n = std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(v));
  // A null text asks only for the length, which counts the terminator: a gain of 1234 gives n = 4
  // and *length = 5.
  if (text) RuntimeTuningCopyText(text, size, buffer);
  if (length) *length = static_cast<uint32_t>(n) + 1;
  return TUNING_RESULT_OK;
}

template <class T, uint32_t kFieldOffset>
int32_t ExposureEntryFromText(const RuntimeTuningItem* item, uint16_t element, const char* text) {
  if (!item || element >= item->count) return TUNING_RESULT_BAD_INDEX;
  int64_t whole = 0;
  // The parse type follows the field width, U16 for the gain and U32 for the line count; a
  // rejected text leaves the entry untouched.
  if (!TuningTextToInteger(sizeof(T) == 2 ? TUNING_TYPE_U16 : TUNING_TYPE_U32, text, &whole))
    return TUNING_RESULT_BAD_VALUE;
  T v = static_cast<T>(whole);
  std::memcpy(static_cast<uint8_t*>(item->value) + sizeof(TuningExposureEntry) * element + kFieldOffset, &v, sizeof v);
  return TUNING_RESULT_OK;
}

// isfinite rejects NaN and both infinities, and the comparison rejects zero and negatives, so only
// a usable scale factor passes.
bool PositiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

// Creation goes through the registry's GetOrCreate with Creator as the callback, so every caller
// reaches one shared instance. *out is cleared before env is checked, so a caller sees null on
// every failure after that point.
PvlResult CCameraTuningData::ClassEntry(IEnv* env, ZUEUID clsid, void* /*argument*/, void** out) {
  if (clsid != ZUEUID_CLASS_TUNING_DATA) return PVL_E_UNSUPPORTED;
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (!env) return PVL_E_NULLPTR;
  CPvlPtr<ISingletonRegistry> registry;
  PvlResult r = env->QueryInterface(ZUEUID_IFACE_SINGLETON_REGISTRY, registry.Out());
  if (r != PVL_OK) return r;
  // The registry pointer is passed as Creator's context, and Creator casts it back.
  return registry->GetOrCreate(ZUEUID_CLASS_TUNING_DATA, out, &CCameraTuningData::Creator, registry.Get());
}

PvlResult CCameraTuningData::Creator(void* context, ZUEUID clsid, void** out) {
  if (clsid != ZUEUID_CLASS_TUNING_DATA) return PVL_E_UNSUPPORTED;
  if (!out || !context) return PVL_E_NULLPTR;
  ISingletonRegistry* registry = static_cast<ISingletonRegistry*>(context);
  CPvlPtr<IEnv> env;
  PvlResult r = registry->QueryInterface(ZUEUID_IFACE_ENV, env.Out());
  if (r != PVL_OK) return r;
  // Construction always succeeds once memory is available; a missing tuning server only leaves the
  // runtime-tuning parts unset.
  CCameraTuningData* self = new (std::nothrow) CCameraTuningData(registry, env.Get());
  if (!self) return PVL_E_OUTOFMEMORY;
  // m_count starts at 0: AddRef makes 1, a successful QueryInterface makes 2, Release brings it
  // back to 1, held by the caller. If QueryInterface fails, Release reaches 0 and deletes the
  // object.
  self->AddRef();
  r = self->QueryInterface(ZUEUID_IFACE_TUNING_DATA_ALT, out);
  self->Release();
  return r;
}

CCameraTuningData::CCameraTuningData(ISingletonRegistry* registry, IEnv* env)
    : CPvlObject(env),
      m_dataFace(this),
      m_paramsFace(this),
      m_bestShotFace(this),
      m_registry(registry),
      m_count(0),
      m_runtimeTuning(nullptr),
      m_selectedClass(0),
      m_active(false),
      m_overrideOn(0),
      m_override{},
      m_table{} {
  // Without a tuning server (its flag file absent) there is no registry and no key.
  CPvlPtr<IPvlBase> server;
  // Every early return leaves m_runtimeTuning null, which later disables BindKeys, the
  // ZUEUID_RUNTIME_TUNING query and the unregistration in the destructor.
  if (env->CreateInstance(ZUEUID_CLASS_TUNINGSERVER, server.Out()) != PVL_OK) return;
  if (server->QueryInterface(ZUEUID_ITUNVEX, m_tunvex.Out()) != PVL_OK) return;
  CRuntimeTuning* runtimeTuning = nullptr;
  if (CRuntimeTuning::New(env, &runtimeTuning) != PVL_OK) return;
  // When SetOuter fails, the only reference is dropped here and nothing is kept.
  if (runtimeTuning->SetOuter(this) != PVL_OK) {
    runtimeTuning->Release();
    return;
  }
  m_runtimeTuning = runtimeTuning;
  // BindKeys' result is ignored; a failed group registration still leaves a usable object.
  BindKeys();
}

CCameraTuningData::~CCameraTuningData() {
  if (m_runtimeTuning) {
    // The server keeps the group without a reference: withdraw it before the
    // memory it points into goes.
    if (m_tunvex) m_tunvex->Unregister(m_runtimeTuning->Face());
    // The back-pointer to this object is cleared before the last reference goes.
    m_runtimeTuning->SetOuter(nullptr);
    m_runtimeTuning->Release();
    m_runtimeTuning = nullptr;
  }
  m_provider.Reset();
  m_tunvex.Reset();
  m_registry.Reset();
}

PvlResult CCameraTuningData::BindKeys() {
  if (!m_runtimeTuning || !m_tunvex) return PVL_E_BADARG;
  // Each key's address points into m_table, so edits from the tuning tool land in the live copy,
  // and a later SelectTuningData overwrites them with the provider's table.
  uint8_t* base = reinterpret_cast<uint8_t*>(&m_table);
  for (const TuningKeyDef& k : g_TuningDataKeys) {
    void* address = base + k.offset;
    // The two exposure-table keys get converters that read and write a single field inside each
    // entry; every other key is registered plain.
    switch (k.converter) {
      case TUNING_KEY_EXPOSURE_GAIN:
        m_runtimeTuning->RegisterWithConverters(k.name, address, k.type, k.count, k.flags,
                                                &ExposureEntryToText<uint16_t, 0>, &ExposureEntryFromText<uint16_t, 0>);
        break;
      case TUNING_KEY_EXPOSURE_LINECOUNT:
        m_runtimeTuning->RegisterWithConverters(k.name, address, k.type, k.count, k.flags,
                                                &ExposureEntryToText<uint32_t, 4>, &ExposureEntryFromText<uint32_t, 4>);
        break;
      default:
        m_runtimeTuning->Register(k.name, address, k.type, k.count, k.flags);
        break;
    }
  }
  // The group is registered only after all its keys are bound.
  return m_tunvex->Register(m_runtimeTuning->Face(), TUNING_DATA_GROUP_NAME);
}

// The count lives in m_count, but it is changed only through the registry under this class id.
int32_t CCameraTuningData::AddRef() { return m_registry->AdjustRefCount(ZUEUID_CLASS_TUNING_DATA, &m_count, +1); }

int32_t CCameraTuningData::Release() {
  int32_t n = m_registry->AdjustRefCount(ZUEUID_CLASS_TUNING_DATA, &m_count, -1);
  // The object is deleted only when the count reaches zero.
  if (n != 0) return n;
  delete this;
  return 0;
}

PvlResult CCameraTuningData::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  switch (iid) {
    case ZUEUID_IFACE_BASE:
    case ZUEUID_IFACE_TUNING_DATA:
    case ZUEUID_IFACE_TUNING_DATA_ALT:
      *out = static_cast<ITuningData*>(&m_dataFace);
      break;
    case ZUEUID_IFACE_TUNING_PARAMS:
      *out = static_cast<ITuningParams*>(&m_paramsFace);
      break;
    case ZUEUID_IFACE_BESTSHOT_TUNING:
      *out = static_cast<IBestShotTuning*>(&m_bestShotFace);
      break;
    case ZUEUID_RUNTIME_TUNING:
      // The runtime-tuning object answers with its own reference, so the AddRef below is skipped.
      return m_runtimeTuning ? m_runtimeTuning->QueryInterface(iid, out) : PVL_E_UNSUPPORTED;
    case ZUEUID_IFACE_OBJECT:
    case ZUEUID_IFACE_DELEGATE:
      return CPvlObject::QueryInterface(iid, out);
    default:
      return PVL_E_UNSUPPORTED;
  }
  // Only the three faces of this object are counted here.
  AddRef();
  return PVL_OK;
}

PvlResult CCameraTuningData::GetVersion(uint32_t* version) {
  // Nothing is ready until a SelectTuningData call has succeeded.
  if (!m_active) return PVL_E_NOTREADY;
  if (!version) return PVL_E_NULLPTR;
  *version = m_table.Block.MiscVarnixVersion;
  return PVL_OK;
}

PvlResult CCameraTuningData::SelectTuningData(ZUEUID providerClass) {
  // Repeating the current class does nothing, even while inactive; a failed select resets
  // m_selectedClass to 0, so the same class can be retried. Selecting 0 when nothing is selected
  // returns OK without loading anything.
  if (providerClass == m_selectedClass) return PVL_OK;
  CPvlPtr<IEnv> env;
  PvlResult r = m_registry->QueryInterface(ZUEUID_IFACE_ENV, env.Out());
  if (r != PVL_OK) return r;

  // The old state is dropped before the attempt, so a failed select leaves the service inactive
  // even if it was active before.
  m_active = false;
  m_provider.Reset();
  m_selectedClass = providerClass;

  const void* table = nullptr;
  CPvlPtr<IPvlBase> object;
  r = env->CreateInstance(providerClass, object.Out());
  if (r == PVL_OK) r = object->QueryInterface(ZUEUID_IFACE_TUNING_DATA_PROVIDER, m_provider.Out());
  if (r == PVL_OK) r = m_provider->GetTableEx(&table);
  // A provider without a table serves nothing: treat it as a failed select so
  // that the same class can be tried again.
  if (r == PVL_OK && !table) r = PVL_E_FAIL;
  if (r != PVL_OK) {
    m_provider.Reset();
    m_selectedClass = 0;
    return r;
  }
  // The provider's table must hold at least sizeof m_table bytes. Calibration and tuning edits
  // change only this copy.
  std::memcpy(&m_table, table, sizeof m_table);
  m_active = true;
  return PVL_OK;
}

PvlResult CCameraTuningData::CalibrateWhiteBalance(float red, float blue, float greenOdd, float greenEven) {
  if (!m_active) return PVL_E_NOTREADY;
  // A zero or negative factor or gain would turn every gain into inf or NaN:
  // refuse it and change nothing.
  if (!PositiveFinite(red) || !PositiveFinite(blue) || !PositiveFinite(greenOdd) || !PositiveFinite(greenEven))
    return PVL_E_BADARG;
  // Every new gain is computed and checked in locals first, so any PVL_E_BADARG returns before the
  // block changes.
  TuningParameterBlock& b = m_table.Block;

  TuningChannelGains g = b.AWBChannelGain;
  g.GreenEvenRow *= greenEven;
  g.GreenOddRow *= greenOdd;
  g.Red *= red;
  g.Blue *= blue;
  // The smallest channel gain becomes 1: gains R 2, B 1.5, greens 1 with red 0.4 give R 0.8, so
  // gmin is 0.8, and the result is R 1, B 1.875, greens 1.25.
  float gmin = std::fmin(std::fmin(g.GreenEvenRow, g.GreenOddRow), std::fmin(g.Red, g.Blue));
  // Products that overflow to inf or fall to zero are caught here.
  if (!PositiveFinite(gmin)) return PVL_E_BADARG;

  TuningMwbGains mwb[MWB_COUNT];
  for (int i = 0; i < MWB_COUNT; ++i) {
    mwb[i] = b.MWB[i];
    mwb[i].RGain *= red;
    mwb[i].BGain *= blue;
    // Each manual preset is normalized by its own minimum; its GGain is not scaled by the green
    // factors.
    float m = std::fmin(mwb[i].RGain, std::fmin(mwb[i].GGain, mwb[i].BGain));
    if (!PositiveFinite(m)) return PVL_E_BADARG;
    mwb[i].RGain /= m;
    mwb[i].GGain /= m;
    mwb[i].BGain /= m;
  }

  g.GreenEvenRow /= gmin;
  g.GreenOddRow /= gmin;
  g.Red /= gmin;
  g.Blue /= gmin;
  b.AWBChannelGain = g;
  // Reference points are scaled but not normalized, and only after every check has passed.
  for (int i = 0; i < AWBREF_COUNT; ++i) {
    b.AWBRefPoints[i].RedG *= red;
    b.AWBRefPoints[i].BlueG *= blue;
  }
  for (int i = 0; i < MWB_COUNT; ++i) b.MWB[i] = mwb[i];
  return PVL_OK;
}

// Enable 0 switches the override off but keeps the stored record; any nonzero enable is stored as
// given, together with a copy of the record.
PvlResult CCameraTuningData::SetBestShotOverride(uint8_t enable, const BestShotRecord* record) {
  if (enable == 0) {
    m_overrideOn = 0;
    return PVL_OK;
  }
  if (!record) return PVL_E_BADARG;
  m_override = *record;
  m_overrideOn = enable;
  return PVL_OK;
}
