/*
 * Keeps a growable array of named tuning records, each pointing at values the owner stores
 * elsewhere, with their type, element count, flags and text converters. Clients reach the records
 * through the nested CFace interface, whose reference counting forwards to the object's delegate,
 * and read or write element text through the converters. SetValue remembers the bytes an element
 * held before its first accepted write. KeepValues forgets those bytes once the values are
 * accepted, and RestoreValues writes them back and then forgets them, so the saved list only grows
 * until one of the two is called.
 */
#include <cstring>
#include <new>

#include "cruntimetuning.h"
#include "pvlheap.h"

namespace {
constexpr uint16_t kMaxItems = 0xFFFF;  // indices are 16 bits
}

// Creates the object and takes one reference through its delegate for the caller; *out is cleared
// first so it is null on every later failure.
PvlResult CRuntimeTuning::New(IEnv* env, CRuntimeTuning** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (!env) return PVL_E_NULLPTR;
  CRuntimeTuning* self = new (std::nothrow) CRuntimeTuning(env);
  if (!self) return PVL_E_OUTOFMEMORY;
  self->GetDelegate()->AddRef();
  *out = self;
  return PVL_OK;
}

CRuntimeTuning::CRuntimeTuning(IEnv* env)
    : CPvlObject(env), m_face(this), m_items(nullptr), m_count(0), m_capacity(0) {}

CRuntimeTuning::~CRuntimeTuning() {
  // The registered values belong to the owner; only the records are ours.
  if (m_items) pvlheap_Realloc(m_items, 0, GetEnv(), __FILE__);
  m_items = nullptr;
}

// The tuning interface is answered from the embedded facade, with a reference added through the
// delegate; any other id goes to the base object.
PvlResult CRuntimeTuning::QueryInterface(ZUEUID iid, void** out) {
  if (iid == ZUEUID_RUNTIME_TUNING) {
    if (!out) return PVL_E_NULLPTR;
    GetDelegate()->AddRef();
    *out = static_cast<IRuntimeTuning*>(&m_face);
    return PVL_OK;
  }
  return CPvlObject::QueryInterface(iid, out);
}

PvlResult CRuntimeTuning::Register(const char* name, void* value, TuningValueType type, uint16_t count,
                                   uint32_t flags) {
  return RegisterWithConverters(name, value, type, count, flags, DefaultValueToText, DefaultTextToValue);
}

// Registering a name that is already present returns PVL_OK and changes nothing: the first record,
// with its value pointer and converters, stays.
PvlResult CRuntimeTuning::RegisterWithConverters(const char* name, void* value, TuningValueType type, uint16_t count,
                                                 uint32_t flags, RuntimeTuningToText toText,
                                                 RuntimeTuningFromText fromText) {
  if (!name) return PVL_E_BADARG;
  // Compare with the name as it would be stored (cut to 59 characters).
  char stored[RUNTIME_TUNING_NAME_SIZE];
  RuntimeTuningCopyText(stored, sizeof stored, name);
  for (uint16_t i = 0; i < m_count; ++i) {
    if (std::strcmp(m_items[i].name, stored) == 0) return PVL_OK;
  }
  // At most 65535 records can exist, since the count is 16 bits.
  if (m_count == kMaxItems) return PVL_E_OUTOFMEMORY;
  if (m_count == m_capacity) {
    // Capacity starts at 64 and doubles (64, 128, ... 32768); the step to 65536 is capped at
    // 65535. If the realloc fails, the old array and count are left as they were.
    uint32_t capacity = m_capacity ? uint32_t(m_capacity) * 2 : 64;
    if (capacity > kMaxItems) capacity = kMaxItems;
    void* grown = pvlheap_Realloc(m_items, uint32_t(capacity * sizeof(RuntimeTuningItem)), GetEnv(), __FILE__);
    if (!grown) return PVL_E_OUTOFMEMORY;
    m_items = static_cast<RuntimeTuningItem*>(grown);
    m_capacity = uint16_t(capacity);
  }
  RuntimeTuningItem& item = m_items[m_count];
  std::memcpy(item.name, stored, sizeof stored);
  item.value = value;
  item.type = type;
  item.count = count;
  item.flags = flags;
  item.toText = toText;
  item.fromText = fromText;
  ++m_count;
  return PVL_OK;
}

// Maps a byte size and signedness to a value type; for example, size 4 signed gives
// TUNING_TYPE_S32, and any size other than 1, 2, 4 or 8 gives TUNING_TYPE_UNKNOWN.
TuningValueType CRuntimeTuning::TypeFromSize(uint32_t size, uint8_t isSigned) {
  // clang-format off
  switch (size) {
    case 1: return isSigned ? TUNING_TYPE_S8 : TUNING_TYPE_U8;
    case 2: return isSigned ? TUNING_TYPE_S16 : TUNING_TYPE_U16;
    case 4: return isSigned ? TUNING_TYPE_S32 : TUNING_TYPE_U32;
    case 8: return isSigned ? TUNING_TYPE_S64 : TUNING_TYPE_U64;
    default: return TUNING_TYPE_UNKNOWN;
  }
  // clang-format on
}

int32_t CRuntimeTuning::CFace::AddRef() { return Self()->GetDelegate()->AddRef(); }
int32_t CRuntimeTuning::CFace::Release() { return Self()->GetDelegate()->Release(); }
PvlResult CRuntimeTuning::CFace::QueryInterface(ZUEUID iid, void** out) {
  return Self()->GetDelegate()->QueryInterface(iid, out);
}

PvlResult CRuntimeTuning::CFace::GetNumItems(uint16_t* count) {
  if (!count) return PVL_E_BADARG;
  *count = Self()->m_count;
  return PVL_OK;
}

PvlResult CRuntimeTuning::CFace::GetItemInfo(uint16_t item, char* name, uint32_t size, uint32_t* nameLength,
                                             uint16_t* count, uint32_t* flags) {
  CRuntimeTuning* self = Self();
  if (item >= self->m_count) return PVL_E_BADARG;
  const RuntimeTuningItem& it = self->m_items[item];
  // The reported name length adds one to what the copy returns, for the terminator; a null name
  // buffer is passed with size 0.
  uint32_t len = RuntimeTuningCopyText(name, name ? size : 0, it.name);
  if (nameLength) *nameLength = len + 1;
  if (count) *count = it.count;
  if (flags) *flags = it.flags;
  return PVL_OK;
}

PvlResult CRuntimeTuning::CFace::GetValue(uint16_t item, uint16_t element, char* text, uint32_t size,
                                          uint32_t* length) {
  CRuntimeTuning* self = Self();
  if (item >= self->m_count) return PVL_E_BADARG;
  const RuntimeTuningItem& it = self->m_items[item];
  // An item without a converter gives TUNING_RESULT_NO_TEXT instead of text.
  if (!it.toText) return TUNING_RESULT_NO_TEXT;
  return it.toText(&it, element, text, size, length);
}

PvlResult CRuntimeTuning::CFace::SetValue(uint16_t item, uint16_t element, const char* text) {
  CRuntimeTuning* self = Self();
  if (item >= self->m_count) return PVL_E_BADARG;
  const RuntimeTuningItem& it = self->m_items[item];
  if (!it.fromText) return TUNING_RESULT_NO_TEXT;
  const uint32_t size = TuningValueTypeSize(it.type);
  // Out-of-range elements, types of unknown size and types wider than a saved slot go straight to
  // the converter, with nothing saved to restore.
  if (element >= it.count || size == 0 || size > sizeof(Saved::bytes)) return it.fromText(&it, element, text);
  uint8_t* at = static_cast<uint8_t*>(it.value) + size_t(element) * size;
  // The lock covers the snapshot, the write and the saved list together, so RestoreValues cannot
  // run in the middle of a write.
  std::lock_guard<std::mutex> hold(self->m_savedLock);
  Saved before{item, element, {}};
  std::memcpy(before.bytes, at, size);
  // A write the converter refuses records nothing.
  const PvlResult r = it.fromText(&it, element, text);
  if (r != PVL_OK) return r;
  // Only the first write since the last good values counts: it holds them.
  for (const Saved& s : self->m_saved)
    if (s.item == item && s.element == element) return PVL_OK;
  self->m_saved.push_back(before);
  return PVL_OK;
}

PvlResult CRuntimeTuning::CFace::KeepValues() {
  CRuntimeTuning* self = Self();
  std::lock_guard<std::mutex> hold(self->m_savedLock);
  // Swapping with an empty vector also frees the list's storage.
  std::vector<Saved>().swap(self->m_saved);
  return PVL_OK;
}

PvlResult CRuntimeTuning::CFace::RestoreValues(uint32_t* restored) {
  CRuntimeTuning* self = Self();
  std::lock_guard<std::mutex> hold(self->m_savedLock);
  // Each saved slot is copied back using its type's size; the list is then emptied, so a second
  // call restores nothing and reports 0.
  for (const Saved& s : self->m_saved) {
    const RuntimeTuningItem& it = self->m_items[s.item];
    const uint32_t size = TuningValueTypeSize(it.type);
    std::memcpy(static_cast<uint8_t*>(it.value) + size_t(s.element) * size, s.bytes, size);
  }
  if (restored) *restored = uint32_t(self->m_saved.size());
  std::vector<Saved>().swap(self->m_saved);
  return PVL_OK;
}
