// The still pin's EXIF and JPEG-encode sets: EXIF tags go to the port's EXIF
// group as variants, JPEG values through the set's rows (the crop factor is the
// driver's own: it becomes the main image's crop rectangle).
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ccameradevice.h"
#include "chipset.h"
#include "cpindevice.h"
#include "formattranslation.h"
#include "pininternal.h"
#include "plindor.h"

using namespace pinimpl;

// clang-format off
const DSPropertyMapEntry g_JpegEncodePropMap[kPinJpegProperties] = {
  // id                          engine property                         type           step min max  def dflg caps supp
  {VANTOR_JPEG_QUALITY,           ZUEUID_PROPERTY_JPEG_QUALITY,           PVL_VT_UINT32, 1, 1, 100,  75, 2, 2, 1},
  {VANTOR_JPEG_THUMBNAIL_QUALITY, ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY, PVL_VT_UINT32, 1, 1, 100,  75, 2, 2, 1},
  {VANTOR_JPEG_ROTATION,          ZUEUID_PROPERTY_JPEG_ROTATION,          PVL_VT_INT32,  1, 0, 360,   0, 2, 2, 1},
  {VANTOR_JPEG_OPTION,            ZUEUID_PROPERTY_JPEG_OPTION,            PVL_VT_UINT8,  1, 0,   1,   0, 2, 2, 1},
  {VANTOR_JPEG_CROP_FACTOR,       0,                                      PVL_VT_EMPTY,  1, 1,   4,   1, 2, 2, 1},
};
// clang-format on

bool CPinDevice::LoadJpegDefaults() {
  // Each pin takes its own copy of the whole table, so later changes to a row stay with this pin.
  // The copy is sizeof m_jpeg bytes, so m_jpeg and g_JpegEncodePropMap must keep the same row
  // count.
  std::memcpy(m_jpeg, g_JpegEncodePropMap, sizeof m_jpeg);
  for (const DSPropertyMapEntry& row : m_jpeg) {
    // Rows without an engine property are skipped. The crop factor row has engine id 0, so only
    // its table values are loaded and nothing reaches the port for it.
    if (!row.supported || !row.engineId) continue;
    CSPROPERTY_VIDEOPROCAMP_S client{};
    // The row's default becomes a client-style record, which then goes through the same
    // translation a client's set would.
    CreateDSPropertyFromDefaults(row, &client);
    PvlValueRecord value{};
    PvlResult r = TranslateJpegToPVL(&value, nullptr, client, row);
    // A row the translator cannot express is skipped rather than failing the whole load.
    if (r == kTranslateUnsupported) continue;
    if (r != PVL_OK) {
      NKDbgPrintfW(u"[%s] Translation from DS to PVL property failed: PVLID=%x, result=%d\r\n", Name(), row.engineId,
                   r);
      return false;
    }
    r = m_portProperties->SetProperty(row.engineId, &value);
    // PVL_E_BADARG from the port is tolerated, so a property the port refuses does not stop the
    // remaining defaults. Any other error ends the load with false.
    if (r != PVL_OK && r != PVL_E_BADARG) {
      NKDbgPrintfW(u"[%s] Could not set property on Camera Port: PVLID=%x, result=%d\r\n", Name(), row.engineId, r);
      return false;
    }
  }
  return true;
}

// Crops the main image to a centred rectangle 1/z of the pin's current size, with inclusive right
// and bottom edges. Example: 640x480 at z = 2 gives w = 320, h = 240, left = 160, top = 120 and
// the rectangle {160, 120, 479, 359}.
PvlResult CPinDevice::SetJpegCrop(double z) {
  const CS_BITMAPINFOHEADER& bmi = m_range.VideoInfoHeader.bmiHeader;
  // The height is taken as absolute because a bitmap header's height may be negative.
  const double W = bmi.biWidth, H = std::abs(bmi.biHeight);
  // HandleJpegRequest clamps z to between 1 and 4 before calling, so w and h stay between a
  // quarter of the frame and the whole frame.
  const int32_t w = int32_t(W / z), h = int32_t(H / z);
  const int32_t left = int32_t((W - w) / 2), top = int32_t((H - h) / 2);
  PvlValueRecord crop{};
  crop.type = PVL_VT_RECT;
  crop.payload.rect = {left, top, w + left - 1, h + top - 1};
  return m_portProperties->SetProperty(ZUEUID_PROPERTY_JPEG_MAIN_CROP, &crop);
}

namespace {

// Element size and variant type of each EXIF item type (0: refused).
struct ExifType {
  uint32_t size;
  uint32_t variant;
};
// Indexed by the item's type value, 0 through 10. Rows 0, 6 and 8 have no variant, so
// ConvertExifItem refuses those types and any type above 10. The size is one element's bytes and
// is used to split a numeric value into elements.
constexpr ExifType kExifTypes[11] = {{0, 0},
                                     {1, PVL_VT_UINT8},
                                     {1, PVL_VT_STRING},
                                     {2, PVL_VT_UINT16},
                                     {4, PVL_VT_UINT32},
                                     {8, PVL_VT_URATIONAL},
                                     {0, 0},
                                     {1, PVL_VT_BLOCK},
                                     {0, 0},
                                     {4, PVL_VT_SINT32},
                                     {8, PVL_VT_PAIR}};

// An EXIF tag's value as a variant; an array payload and a text or block value
// (copied out of the client's memory) are owned by the guard.
struct ExifVariant {
  PvlValueRecord value{};
  PvlValueRecord* elements = nullptr;
  uint8_t* bytes = nullptr;
  ~ExifVariant() {
    delete[] elements;
    delete[] bytes;
  }
};

// Turns a client PropertyItem into a variant. Text and block types become one byte array copied
// into the guard; other types become one value, or an array of values when the length holds two or
// more elements.
DWORD ConvertExifItem(const PropertyItem& item, ExifVariant* out) {
  if (!item.value || item.type > 10 || !kExifTypes[item.type].variant) return ERROR_INVALID_PARAMETER;
  const ExifType t = kExifTypes[item.type];
  // For numeric types only whole elements count. A length of 10 with 4-byte elements gives count
  // 2, and the last 2 bytes are never read. A length below one element gives 0 and is refused.
  const uint32_t count = item.length / t.size;
  // The whole value must be the caller's to read; a length running past its memory is refused.
  if (count == 0 || item.length > uint32_t(std::numeric_limits<int32_t>::max())) return ERROR_INVALID_PARAMETER;
  // The value lives in the client's memory. Mapping checks the whole length, and every read
  // afterwards still goes through CeSafeCopyMemory.
  void* mapped = MapCallerPtr(reinterpret_cast<void*>(item.value), item.length);
  if (!mapped) return ERROR_INVALID_PARAMETER;
  // The array record takes the byte length as its int32 count fields, which is why lengths above
  // INT32_MAX were refused.
  if (t.variant == PVL_VT_STRING || t.variant == PVL_VT_BLOCK) {
    // The store copies later: it gets the driver's copy, never the client's memory.
    out->bytes = new (std::nothrow) uint8_t[item.length];
    if (!out->bytes) return ERROR_OUTOFMEMORY;
    if (!CeSafeCopyMemory(out->bytes, mapped, item.length)) return ERROR_INVALID_PARAMETER;
    out->value.type = t.variant;
    out->value.payload.array = {out->bytes, int32_t(item.length), int32_t(item.length), 0};
    return ERROR_SUCCESS;
  }
  PvlValueRecord* target = &out->value;
  // A single element is stored directly in out->value. Two or more get a zero-initialised element
  // array owned by the guard, and out->value becomes an array pointing at it. Example: a 12-byte
  // item of 4-byte elements gives three elements.
  if (count >= 2) {
    out->elements = new (std::nothrow) PvlValueRecord[count]();
    if (!out->elements) return ERROR_OUTOFMEMORY;
    out->value.type = PVL_VT_ARRAY;
    out->value.payload.array = {out->elements, int32_t(count), int32_t(count), 0};
    target = out->elements;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(mapped);
  for (uint32_t i = 0; i < count; ++i) {
    PvlValueRecord& v = target[i];
    v.type = t.variant;
    // Each element's raw bytes are copied into the start of its payload, with the offset computed
    // in 64 bits. A fault while reading the client's memory refuses the item, and the guard frees
    // the partly filled array.
    if (!CeSafeCopyMemory(&v.payload, bytes + uint64_t(i) * t.size, t.size)) return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Accepts only sets of one EXIF tag, and only on a still-image pin whose format is the JPEG
// fourcc. The in buffer supplies only the CSPROPERTY header; the tag and its value arrive as a
// PropertyItem read from the out buffer.
DWORD CPinDevice::HandleExifRequest(const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned) {
  if (!m_portProperties || !Kind().stillImage || CompressionCode() != kFourccIJPG) {
    NKDbgPrintfW(u"[%s] Invalid state for PinHandleEXIFRequests()\r\n", Name());
    return ERROR_INVALID_STATE;
  }
  if (!in || inLength < sizeof(CSPROPERTY) || (outLength && !out) || !returned) {
    NKDbgPrintfW(u"[%s] Invalid parameter for PinHandleEXIFRequests()\r\n", Name());
    return ERROR_INVALID_PARAMETER;
  }
  *returned = 0;
  CSPROPERTY header;
  if (!CopyIn(&header, in, sizeof header)) return ERROR_INVALID_PARAMETER;
  NKDbgPrintfW(u"[%s] PinHandleEXIFRequests(): Id=%u, Flags=%u\r\n", Name(), header.Id, header.Flags);
  // A set-support query is answered with success without any further checks.
  if (header.Flags == CSPROPERTY_TYPE_SETSUPPORT) return ERROR_SUCCESS;
  if (header.Flags == CSPROPERTY_TYPE_GET) {
    NKDbgPrintfW(u"[%s] EXIF property retrieval not supported\r\n", Name());
    return ERROR_NOT_SUPPORTED;
  }
  if (header.Flags != CSPROPERTY_TYPE_SET) return ERROR_INVALID_PARAMETER;
  DWORD error = 0;
  // The out buffer must hold at least one PropertyItem. A buffer that is too short or unreadable
  // is reported as ERROR_MORE_DATA.
  void* mapped = MapCallerBuffer(out, outLength, sizeof(PropertyItem), &error);
  PropertyItem item;
  if (!mapped || !CopyIn(&item, mapped, sizeof item)) return ERROR_MORE_DATA;
  // The guard keeps the copied bytes and the element array alive until the function returns, which
  // is after the port has been given the value.
  ExifVariant variant;
  DWORD r = ConvertExifItem(item, &variant);
  if (r != ERROR_SUCCESS) {
    NKDbgPrintfW(u"[%s] Could not convert PropertyItem to Parvel Variant\r\n", Name());
    return r;
  }
  // Declare the tag a member of the EXIF group, then set it.
  PvlPropertyDescHead desc{};
  desc.id = item.tag;
  desc.values[0] = variant.value;
  // ADD_REPLACE lets the same tag be declared again on every set. Only the SetProperty result
  // below decides the answer.
  m_portProperties->AddProperty(PvlPropertyDescOf(&desc), ZUEUID_PROPERTY_GROUP_EXIF, PVL_PROPERTY_ADD_REPLACE);
  PvlResult pr = m_portProperties->SetProperty(item.tag, &variant.value);
  if (pr != PVL_OK) {
    NKDbgPrintfW(u"[%s] Could not set EXIF property on Camera Port: PVLID=%x, result=%d\r\n", Name(), item.tag, pr);
    return ERROR_FUNCTION_FAILED;
  }
  NKDbgPrintfW(u"[%s] EXIF property successfully set on Camera Port: PVLID=%x, result=%d\r\n", Name(), item.tag, pr);
  return ERROR_SUCCESS;
}

// Serves the JPEG set on the still pin through this pin's m_jpeg rows. Support and defaults come
// from the row, GET and SET go to the port, and the crop factor id is handled here instead of
// through a port property.
DWORD CPinDevice::HandleJpegRequest(const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned) {
  if (!m_portProperties || !Kind().stillImage || CompressionCode() != kFourccIJPG) {
    NKDbgPrintfW(u"[%s] Invalid state for PinHandleJPEGEncodeRequests()\r\n", Name());
    return ERROR_INVALID_STATE;
  }
  if (!in || inLength < sizeof(CSPROPERTY) || (outLength && !out) || !returned) {
    NKDbgPrintfW(u"[%s] Invalid parameter for PinHandleJPEGEncodeRequests()\r\n", Name());
    return ERROR_INVALID_PARAMETER;
  }
  *returned = 0;
  CSPROPERTY header;
  if (!CopyIn(&header, in, sizeof header)) return ERROR_INVALID_PARAMETER;
  NKDbgPrintfW(u"[%s] PinHandleJPEGRequests(): Id=%u, Flags=%u\r\n", Name(), header.Id, header.Flags);
  if (header.Flags == CSPROPERTY_TYPE_SETSUPPORT) return ERROR_SUCCESS;
  // The id indexes m_jpeg, so ids at or past kPinJpegProperties are refused before the lookup.
  if (header.Id >= kPinJpegProperties) {
    NKDbgPrintfW(u"[%s] Invalid JPEG Property, Id=%d\r\n", Name(), header.Id);
    return ERROR_INVALID_PARAMETER;
  }
  const DSPropertyMapEntry& row = m_jpeg[header.Id];
  if (!row.supported) return ERROR_NOT_SUPPORTED;
  // Basic support and default values are answered from the row alone, without asking the port.
  if (header.Flags == CSPROPERTY_TYPE_BASICSUPPORT) return AdapterReplyBasicSupport(out, outLength, returned, row);
  if (header.Flags == CSPROPERTY_TYPE_DEFAULTVALUES) return AdapterReplyDefaultValues(out, outLength, returned, row);
  DWORD error = 0;
  if (header.Flags == CSPROPERTY_TYPE_GET) {
    // The crop factor has no engine property to read back, so it cannot be fetched.
    if (header.Id == VANTOR_JPEG_CROP_FACTOR) return ERROR_NOT_SUPPORTED;
    void* mapped = MapCallerBuffer(out, outLength, sizeof(CSPROPERTY_VIDEOPROCAMP_S), &error);
    if (!mapped) return ERROR_MORE_DATA;
    PvlValueRecord value{};
    // The value's type is set from the row before the port fills the value in.
    value.type = row.type;
    PvlResult r = m_portProperties->GetProperty(row.engineId, &value);
    if (r != PVL_OK) {
      NKDbgPrintfW(u"[%s] Could not retrieve JPEG property from Camera Port: PVLID=%x, result=%d\r\n", Name(),
                   row.engineId, r);
      return ERROR_INVALID_PARAMETER;
    }
    CSPROPERTY_VIDEOPROCAMP_S reply{};
    reply.Property = header;
    r = TranslatePVLToJpeg(&reply, row.engineId, value, 2, row);
    if (r != PVL_OK) {
      NKDbgPrintfW(u"[%s] Translation from PVL JPEG to DS property failed: PVLID=%x, result=%d\r\n", Name(),
                   row.engineId, r);
      return ERROR_FUNCTION_FAILED;
    }
    if (!CopyOut(mapped, &reply, sizeof reply)) return ERROR_INVALID_PARAMETER;
    *returned = sizeof reply;
    NKDbgPrintfW(u"[%s] JPEG property successfully retrieved from Camera Port: PVLID=%x, result=%d\r\n", Name(),
                 row.engineId, r);
    return ERROR_SUCCESS;
  }
  if (header.Flags != CSPROPERTY_TYPE_SET) {
    NKDbgPrintfW(u"[%s] Invalid JPEGEncode property request\r\n", Name());
    return ERROR_INVALID_PARAMETER;
  }
  if (header.Id == VANTOR_JPEG_CROP_FACTOR) {
    // The crop factor: a double where the other ids carry their value (byte 24).
    void* mapped = MapCallerBuffer(out, outLength, 32, &error);
    double z = 1.0;
    if (!mapped || !CopyIn(&z, static_cast<uint8_t*>(mapped) + 24, sizeof z)) return ERROR_MORE_DATA;
    if (!(z >= 1.0)) z = 1.0;  // NaN too
    if (z > 4.0) z = 4.0;
    // The factor is kept driver-wide as well as sent to the port, and cropSet records that a
    // client has set it. Example: 6.0 is stored as 4.0 and 0.5 as 1.0.
    g_pinGlobals.zoomCropFactor = z;
    g_pinGlobals.cropSet = true;
    PvlResult r = SetJpegCrop(z);
    if (r != PVL_OK) {
      NKDbgPrintfW(u"[%s] Could not set JPEG property on Camera Port: PVLID=%x, result=%d\r\n", Name(),
                   ZUEUID_PROPERTY_JPEG_MAIN_CROP, r);
      return ERROR_INVALID_PARAMETER;
    }
    NKDbgPrintfW(u"[%s] JPEG property successfully set on Camera Port: PVLID=%x, result=%d\r\n", Name(),
                 ZUEUID_PROPERTY_JPEG_MAIN_CROP, r);
    return ERROR_SUCCESS;
  }
  void* mapped = MapCallerBuffer(out, outLength, sizeof(CSPROPERTY_VIDEOPROCAMP_S), &error);
  CSPROPERTY_VIDEOPROCAMP_S record;
  if (!mapped || !CopyIn(&record, mapped, sizeof record)) return ERROR_MORE_DATA;
  // The header copied from the in buffer replaces the record's own header. The out buffer's header
  // bytes are therefore ignored, and only its value and flags count.
  record.Property = header;
  return SetJpegValue(header.Id, record);
}

// Checks the record's flags and value against the row, translates the value and sets it on the
// port. Every failure answers ERROR_INVALID_PARAMETER.
DWORD CPinDevice::SetJpegValue(uint32_t id, const CSPROPERTY_VIDEOPROCAMP_S& record) {
  const DSPropertyMapEntry& row = m_jpeg[id];
  const uint32_t flags = record.Flags;
  // Only one of the single values 1, 2, 4 or 8 passes; a combination such as 3 is refused.
  if (flags != 1 && flags != 2 && flags != 4 && flags != 8) return ERROR_INVALID_PARAMETER;
  if (record.Value < row.minimum || record.Value > row.maximum) {
    // An out-of-range value with the auto flag is accepted without touching the port. Example:
    // quality 150 (range 1 to 100) with auto answers success and leaves the port as it was; the
    // same value without auto is refused.
    if (flags == CSPROPERTY_FLAGS_AUTO) return ERROR_SUCCESS;
    NKDbgPrintfW(u"[%s] Value outside JPEGEncode property range: Id=%d, Value=%d\r\n", Name(), id, record.Value);
    // Only this failure path also records the error as the thread's last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  PvlValueRecord value{};
  PvlResult r = TranslateJpegToPVL(&value, nullptr, record, row);
  if (r != PVL_OK) {
    NKDbgPrintfW(u"[%s] Translation from DS to PVL JPEG property failed: PVLID=%x, result=%d\r\n", Name(), row.engineId,
                 r);
    return ERROR_INVALID_PARAMETER;
  }
  r = m_portProperties->SetProperty(row.engineId, &value);
  if (r != PVL_OK) {
    NKDbgPrintfW(u"[%s] Could not set JPEG property on Camera Port: PVLID=%x, result=%d\r\n", Name(), row.engineId, r);
    return ERROR_INVALID_PARAMETER;
  }
  NKDbgPrintfW(u"[%s] JPEG property successfully set on Camera Port: PVLID=%x, result=%d\r\n", Name(), row.engineId, r);
  return ERROR_SUCCESS;
}
