// Default text converters of the runtime tuning registry.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtimetuningitem.h"
#include "runtimetuningfixed.h"

namespace {

// Texts of one element are formatted into a buffer of this size: at most 49
// characters. The buffer is the caller's stack, never shared between threads.
constexpr uint32_t kTextSize = 50;

// The element's bytes start at its index times the type's size: element 3 of a U16 item is at
// value + 6.
void* ElementAddress(const RuntimeTuningItem* item, uint16_t element) {
  return static_cast<uint8_t*>(item->value) + size_t(element) * TuningValueTypeSize(item->type);
}

// Load and Store go through memcpy, so an element at any alignment in the owner's memory is read
// or written without an aligned access.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A whole text that is a number: finite, or (`special`) also an infinity or
// a NaN, which a float or a double holds and the camera judges when it applies.
bool TextToReal(const char* text, bool special, double* value) {
  // errno is cleared so that only this call's range error counts, and it is put back afterwards so
  // the caller's errno is left as it was.
  int saved = errno;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  // The whole text must be used: "1.5x" and "" fail, and so does a value too large for a double,
  // which sets ERANGE.
  const bool ok = end != text && *end == '\0' && errno == 0 && (std::isfinite(d) || special);
  errno = saved;
  if (ok) *value = d;
  return ok;
}

}  // namespace

// Bytes per element for each type code; an unknown code gives 0.
uint32_t TuningValueTypeSize(uint32_t type) {
  switch (type) {
    case TUNING_TYPE_S8:
    case TUNING_TYPE_U8:
      return 1;
    case TUNING_TYPE_S16:
    case TUNING_TYPE_U16:
      return 2;
    case TUNING_TYPE_S32:
    case TUNING_TYPE_U32:
    case TUNING_TYPE_FLOAT:
    case TUNING_TYPE_Q10:
      return 4;
    case TUNING_TYPE_S64:
    case TUNING_TYPE_U64:
    case TUNING_TYPE_DOUBLE:
    case TUNING_TYPE_FIXED:
      return 8;
    default:
      return 0;
  }
}

// Copies at most size - 1 characters plus a NUL, but returns the full length, as snprintf does:
// "12345" into size 4 leaves "123" and returns 5. A null buffer or a size of 0 only measures the
// text.
uint32_t RuntimeTuningCopyText(char* buffer, uint32_t size, const char* text) {
  size_t len = std::strlen(text);
  if (buffer && size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return uint32_t(len);
}

int32_t ToQ10(double x) {
  if (std::isnan(x)) return 0;
  double s = x < 0 ? -1.0 : 1.0;
  double r = std::trunc(x * 1024.0 + s * 0.5);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return int32_t(r);
}

// A raw value of 1536 reads as 1.5.
float FromQ10(int32_t raw) { return float(double(raw) / 1024.0); }

int32_t DefaultValueToText(const RuntimeTuningItem* item, uint16_t element, char* text, uint32_t size,
                           uint32_t* length) {
  // Checked in this order: the index, then whether the type has text, then the storage.
  if (!item || element >= item->count) return TUNING_RESULT_BAD_INDEX;
  if (item->type >= TUNING_TYPE_UNKNOWN) return TUNING_RESULT_NO_TEXT;
  if (!item->value) return TUNING_RESULT_BAD_INDEX;

  const void* p = ElementAddress(item, element);
  char buf[kTextSize];
  int n = 0;
  double d = 0;
  // clang-format off
  switch (item->type) {
    case TUNING_TYPE_S8: n = std::snprintf(buf, sizeof buf, "%d", int(Load<int8_t>(p))); break;
    case TUNING_TYPE_U8: n = std::snprintf(buf, sizeof buf, "%u", unsigned(Load<uint8_t>(p))); break;
    case TUNING_TYPE_S16: n = std::snprintf(buf, sizeof buf, "%d", int(Load<int16_t>(p))); break;
    case TUNING_TYPE_U16: n = std::snprintf(buf, sizeof buf, "%u", unsigned(Load<uint16_t>(p))); break;
    case TUNING_TYPE_S32: n = std::snprintf(buf, sizeof buf, "%d", int(Load<int32_t>(p))); break;
    case TUNING_TYPE_U32: n = std::snprintf(buf, sizeof buf, "%u", unsigned(Load<uint32_t>(p))); break;
    case TUNING_TYPE_S64:
    case TUNING_TYPE_U64:
      return TUNING_RESULT_NO_TEXT;
    // Real types only load d here; they are all formatted by the single %f below.
    case TUNING_TYPE_FLOAT: d = double(Load<float>(p)); break;
    case TUNING_TYPE_DOUBLE: d = Load<double>(p); break;
    case TUNING_TYPE_FIXED: {
      PvlResult r = RuntimeTuningFixedToDouble(p, &d);
      if (r != 0) return r;
      break;
    }
    case TUNING_TYPE_Q10: d = double(FromQ10(Load<int32_t>(p))); break;
    default:
      return TUNING_RESULT_NO_TEXT;
  }
  // clang-format on
  if (item->type >= TUNING_TYPE_FLOAT) {
    // %f always prints six decimals, so 1.5 becomes "1.500000". A huge double such as 1e300 is
    // longer than the buffer and gets cut.
    n = std::snprintf(buf, sizeof buf, "%f", d);
    buf[kTextSize - 1] = '\0';
  }
  if (n < 0) n = 0;
  // What a caller can receive is the text as cut to the 50-byte buffer: report
  // that length, so that callers which advance by it stay inside what was written.
  uint32_t len = RuntimeTuningCopyText(text, size, buf);
  // The +1 counts the terminating NUL, so "42" reports 3.
  if (length) *length = len + 1;
  return TUNING_RESULT_OK;
}

// Parses the text and checks it against the type's range. The element is stored only when the
// value is accepted; a rejected text leaves it unchanged.
int32_t DefaultTextToValue(const RuntimeTuningItem* item, uint16_t element, const char* text) {
  if (!item || element >= item->count) return TUNING_RESULT_BAD_INDEX;
  if (item->type >= TUNING_TYPE_UNKNOWN || item->type == TUNING_TYPE_S64 || item->type == TUNING_TYPE_U64)
    return TUNING_RESULT_NO_TEXT;
  if (!item->value || !text) return TUNING_RESULT_BAD_INDEX;

  void* p = ElementAddress(item, element);
  int saved = errno;
  int32_t result = TUNING_RESULT_OK;
  switch (item->type) {
    case TUNING_TYPE_S8:
    case TUNING_TYPE_S16:
    case TUNING_TYPE_S32:
    case TUNING_TYPE_U8:
    case TUNING_TYPE_U16:
    case TUNING_TYPE_U32: {
      // The value is stored through the unsigned type of the same width. For S8, "-1" is stored as
      // 0xFF, which reads back as -1 through int8_t.
      int64_t v = 0;
      if (!TuningTextToInteger(item->type, text, &v)) {
        result = TUNING_RESULT_BAD_VALUE;
      } else if (TuningValueTypeSize(item->type) == 1) {
        Store<uint8_t>(p, uint8_t(v));
      } else if (TuningValueTypeSize(item->type) == 2) {
        Store<uint16_t>(p, uint16_t(v));
      } else {
        Store<uint32_t>(p, uint32_t(v));
      }
      break;
    }
    case TUNING_TYPE_FLOAT:
    case TUNING_TYPE_DOUBLE:
    case TUNING_TYPE_FIXED:
    case TUNING_TYPE_Q10: {
      double d = 0;
      // Only float and double accept infinity and NaN; fixed and Q10 require a finite value.
      const bool real = item->type == TUNING_TYPE_FLOAT || item->type == TUNING_TYPE_DOUBLE;
      if (!TextToReal(text, real, &d)) {
        // This threshold lies halfway between the largest float and 2^128. Any finite value at or
        // beyond it would round to infinity and is rejected, while an infinity or NaN given as
        // text passes unchanged.
        result = TUNING_RESULT_BAD_VALUE;
      } else if (item->type == TUNING_TYPE_FLOAT) {
        // Up to half a step past the largest float still rounds to it.
        if (std::isfinite(d) && std::fabs(d) >= std::ldexp(1.0, 128) - std::ldexp(1.0, 103))
          result = TUNING_RESULT_BAD_VALUE;
        else
          Store<float>(p, float(d));
      } else if (item->type == TUNING_TYPE_DOUBLE) {
        // The Q10 range: 2097151.999 scales to about 2147483646.97 and is accepted, while 2097152
        // scales to 2^31 and fails.
        Store<double>(p, d);
      } else if (item->type == TUNING_TYPE_Q10) {
        // The Q10 range: what the signed 32-bit integer holds.
        if (std::fabs(d) * 1024.0 >= 2147483647.0)
          result = TUNING_RESULT_BAD_VALUE;
        else
          Store<int32_t>(p, ToQ10(d));
      } else if (!RuntimeTuningFixedAssign(p, d)) {
        // A fixed-point value that does not fit its own Q leaves the element as it was.
        result = TUNING_RESULT_BAD_VALUE;
      }
      break;
    }
    default:
      result = TUNING_RESULT_NO_TEXT;
      break;
  }
  errno = saved;
  return result;
}

// The bounds come from the type, and lo stays 0 for unsigned types, so "-1" is rejected for U8.
// Only base 10 is read: "0x10" stops at the 'x' and fails. Leading whitespace and a sign are
// accepted, as strtoll allows.
bool TuningTextToInteger(uint32_t type, const char* text, int64_t* value) {
  int64_t lo = 0, hi = 0;
  // clang-format off
  switch (type) {
    case TUNING_TYPE_S8: lo = INT8_MIN; hi = INT8_MAX; break;
    case TUNING_TYPE_U8: hi = UINT8_MAX; break;
    case TUNING_TYPE_S16: lo = INT16_MIN; hi = INT16_MAX; break;
    case TUNING_TYPE_U16: hi = UINT16_MAX; break;
    case TUNING_TYPE_S32: lo = INT32_MIN; hi = INT32_MAX; break;
    case TUNING_TYPE_U32: hi = UINT32_MAX; break;
    default: return false;
  }
  // clang-format on
  if (!text) return false;
  int saved = errno;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  const bool whole = end != text && *end == '\0' && errno == 0;
  errno = saved;
  if (!whole || v < lo || v > hi) return false;
  if (value) *value = v;
  return true;
}
