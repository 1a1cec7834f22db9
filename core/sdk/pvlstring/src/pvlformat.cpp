// pvl_vsnprintf: the bounded printf-style formatter of the framework runtime.
#include <stdio.h>
#include <string.h>

#include "pvlstring.h"

namespace {

// Upper bound of the saturating output count, so that the count always fits the int32_t that
// pvl_vsnprintf returns.
constexpr uint32_t kMaxCount = 0x7fffffffu;

// Output cursor: counts everything, stores what fits before the end.
struct Cursor {
  char* start;
  uint32_t size;   // 0 when the buffer is absent or the size negative
  uint32_t count;  // saturates at 0x7fffffff

  // The sum is taken in 64 bits, so it cannot wrap before the clamp: a count of 0x7ffffff0
  // advanced by 0x20 stops at 0x7fffffff.
  void Advance(uint64_t n) { count = static_cast<uint32_t>(count + n > kMaxCount ? kMaxCount : count + n); }
  // Bytes that still fit before the end.
  uint32_t Room() const { return count < size ? size - count : 0; }
  // The byte is counted even when it does not fit. A byte stored in the last slot is overwritten
  // later by Finish's terminator.
  void Put(char c) {
    if (count < size) start[count] = c;
    Advance(1);
  }
  // Copies only the prefix that fits but counts all n bytes, so the caller still learns the full
  // length.
  void Write(const char* s, uint32_t n) {
    const uint32_t fit = n < Room() ? n : Room();
    if (fit > 0) memcpy(start + count, s, fit);
    Advance(n);
  }
  // A zero or negative amount, as SatSub gives when the content is already wider than the field,
  // adds nothing.
  void Pad(char c, int32_t n) {
    if (n <= 0) return;
    const uint32_t want = static_cast<uint32_t>(n);
    const uint32_t fit = want < Room() ? want : Room();
    for (uint32_t i = 0; i < fit; ++i) start[count + i] = c;
    Advance(want);
  }
  // With size 4 and output "abcd", the four bytes land at 0..3 and the count reaches 4. Finish
  // then puts the terminator at index 3, so the buffer reads "abc".
  void Finish() {
    if (count < size)
      start[count] = '\0';
    else if (size > 0)
      start[size - 1] = '\0';
  }
};

// a - b saturated to the signed 32-bit range.
int32_t SatSub(int64_t a, int64_t b) {
  // Both operands come from 32-bit values, so the 64-bit difference cannot overflow before the
  // clamp. A width of 5 minus a body of 8 gives -3, which makes Pad a no-op.
  const int64_t d = a - b;
  if (d > 0x7fffffff) return 0x7fffffff;
  if (d < -0x7fffffffLL - 1) return static_cast<int32_t>(-0x7fffffffLL - 1);
  return static_cast<int32_t>(d);
}

enum Length { kNone, kZ, kHH, kH, kJ, kBigL, kLL, kL };

struct Spec {
  bool plus = false, left = false, alt = false, blank = false, zero = false;
  int32_t width = 0;
  // -1 means that no precision was given.
  int32_t precision = -1;
  Length length = kNone;
};

// Only these lengths pull a 64-bit argument from the list. Every other length pulls 32 bits.
bool Is64(Length l) { return l == kJ || l == kBigL || l == kLL; }

// A spec with no flags, no width and no precision, which is what allows the fast path in
// FormatInteger.
bool Plain(const Spec& s) {
  return !s.plus && !s.left && !s.alt && !s.blank && !s.zero && s.width == 0 && s.precision < 0;
}

// The sign comes apart from the magnitude, so the most negative 64-bit value needs no negation in
// signed arithmetic.
void FormatInteger(Cursor& out, const Spec& specIn, char conv, uint64_t magnitude, bool negative) {
  // A plain decimal of 32 bits (nearly every log line's): the sign and digits
  // straight out, without the padding rules below.
  if ((conv == 'd' || conv == 'i' || conv == 'u') && magnitude <= 0xffffffffu && Plain(specIn)) {
    // Ten digits hold the largest 32-bit value, 4294967295.
    char digits[11];
    char* const end = digits + sizeof digits;
    char* p = end;
    uint32_t v = static_cast<uint32_t>(magnitude);
    // The do-while form makes a zero magnitude print as "0".
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative) out.Put('-');
    out.Write(p, static_cast<uint32_t>(end - p));
    return;
  }
  Spec spec = specIn;
  const char* digitsSet = "0123456789abcdef";
  uint32_t radix = 10;
  // A pointer prints as uppercase hex with at least 8 digits, so 0x1a2b becomes "00001A2B". A
  // wider value keeps all of its digits.
  if (conv == 'p') {
    conv = 'X';
    spec.precision = 8;
    spec.zero = false;
  }
  if (conv == 'X') digitsSet = "0123456789ABCDEF";
  if (conv == 'x' || conv == 'X')
    radix = 16;
  else if (conv == 'o')
    radix = 8;

  // As in C, an explicit precision overrides the '0' flag.
  if (spec.precision >= 0) spec.zero = false;
  // The loops below emit no digit for zero. The default precision of 1 turns that into a single
  // zero digit, while ".0" prints nothing for zero.
  int32_t precision = spec.precision < 0 ? 1 : spec.precision;

  // Digits fill the buffer from its end, so that they go out in one piece.
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  char* digits = end;
  // Values that fit 32 bits (nearly all) are divided in 32 bits: a 32-bit build
  // divides 64-bit values in a library call.
  if (magnitude <= 0xffffffffu) {
    uint32_t v = static_cast<uint32_t>(magnitude);
    if (radix == 10) {  // with a division the compiler turns into a multiply
      for (; v != 0; v /= 10) *--digits = static_cast<char>('0' + v % 10);
    } else {
      for (; v != 0; v /= radix) *--digits = digitsSet[v % radix];
    }
  } else if (radix == 10) {
    for (uint64_t v = magnitude; v != 0; v /= 10) *--digits = static_cast<char>('0' + v % 10);
  } else {
    for (uint64_t v = magnitude; v != 0; v /= radix) *--digits = digitsSet[v % radix];
  }
  const int32_t nDigits = static_cast<int32_t>(end - digits);

  char prefix[3];
  int32_t nPrefix = 0;
  if (conv == 'd' || conv == 'i') {
    if (negative)
      prefix[nPrefix++] = '-';
    else if (spec.plus)
      prefix[nPrefix++] = '+';
    else if (spec.blank)
      prefix[nPrefix++] = ' ';
  } else if (spec.alt && magnitude != 0) {
    if (radix == 16) {
      prefix[nPrefix++] = '0';
      prefix[nPrefix++] = conv;
    } else if (radix == 8 && precision <= nDigits) {
      precision = nDigits + 1;  // the leading 0 counts towards the precision
    }
  }

  // The '0' flag becomes a precision that fills the width minus the prefix. For %05d of -42 the
  // prefix is 1 and the precision 4, which gives "-0042".
  if (spec.zero && !spec.left) {
    const int32_t wanted = SatSub(spec.width, nPrefix);
    if (wanted > precision) precision = wanted;
  }
  const int32_t zeros = precision > nDigits ? precision - nDigits : 0;
  // The sum is saturated so that a huge precision cannot overflow the body length.
  const int32_t body = static_cast<int32_t>(static_cast<int64_t>(nPrefix) + zeros + nDigits > 0x7fffffff
                                                ? 0x7fffffff
                                                : static_cast<int64_t>(nPrefix) + zeros + nDigits);
  const int32_t pad = SatSub(spec.width, body);
  // Output order is spaces, then the sign or 0x prefix, then zeros, then digits, so the zeros
  // follow the sign.
  if (!spec.left) out.Pad(' ', pad);
  out.Write(prefix, static_cast<uint32_t>(nPrefix));
  out.Pad('0', zeros);
  out.Write(digits, static_cast<uint32_t>(nDigits));
  if (spec.left) out.Pad(' ', pad);
}

void FormatString(Cursor& out, const Spec& spec, const char* s) {
  // A null string prints as "(null)" and still honours the width and precision.
  if (!s) s = "(null)";
  uint32_t len = 0;
  // With a precision, at most that many bytes are read, so an array need not be terminated beyond
  // that point.
  if (spec.precision >= 0) {
    while (len < static_cast<uint32_t>(spec.precision) && s[len]) ++len;
  } else {
    len = pvl_strlen(s);
  }
  const int32_t pad = SatSub(spec.width, len);
  if (!spec.left) out.Pad(' ', pad);
  out.Write(s, len);
  if (spec.left) out.Pad(' ', pad);
}

// Floating conversions go through the C library into a local buffer.
void FormatFloating(Cursor& out, const Spec& spec, char conv, long double value, bool isLong) {
  // The longest format built here is about a dozen characters: all five flags, "*.*", 'L' and the
  // conversion.
  char fmt[32];
  int n = 0;
  fmt[n++] = '%';
  if (spec.plus) fmt[n++] = '+';
  if (spec.left) fmt[n++] = '-';
  if (spec.alt) fmt[n++] = '#';
  if (spec.blank) fmt[n++] = ' ';
  if (spec.zero) fmt[n++] = '0';
  fmt[n++] = '*';
  fmt[n++] = '.';
  fmt[n++] = '*';
  if (isLong) fmt[n++] = 'L';
  fmt[n++] = conv;
  fmt[n] = '\0';
  // Bounded so that the whole result fits the local buffer.
  const int width = spec.width > 64 ? 64 : spec.width;
  const int precision = spec.precision < 0 ? 6 : (spec.precision > 64 ? 64 : spec.precision);
  char text[5120];
  int len;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (isLong)
    len = snprintf(text, sizeof text, fmt, width, precision, value);
  else
    len = snprintf(text, sizeof text, fmt, width, precision, static_cast<double>(value));
#pragma GCC diagnostic pop
  // An encoding error from snprintf emits nothing and consumes nothing more.
  if (len < 0) return;
  // Truncated output is clamped to what snprintf actually wrote into text.
  if (static_cast<size_t>(len) >= sizeof text) len = sizeof text - 1;
  const int32_t pad = SatSub(spec.width, len);  // width beyond the local cap
  if (!spec.left) out.Pad(' ', pad);
  out.Write(text, static_cast<uint32_t>(len));
  if (spec.left) out.Pad(' ', pad);
}

}  // namespace

int32_t pvl_vsnprintf(char* buffer, int32_t size, const char* format, va_list args) {
  // A null buffer or a non-positive size gives a size of 0, so only the length is counted.
  Cursor out{buffer, (buffer && size > 0) ? static_cast<uint32_t>(size) : 0u, 0};
  if (!format) {
    out.Finish();
    return 0;
  }
  va_list ap;
  // The walk works on a copy of args, which is ended before returning.
  va_copy(ap, args);
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      // A run of plain text goes out in one piece.
      const char* run = f;
      while (f[1] != '\0' && f[1] != '%') ++f;
      out.Write(run, static_cast<uint32_t>(f - run + 1));
      continue;
    }
    ++f;
    Spec spec;
    // Flags may come in any order and may repeat.
    for (;; ++f) {
      if (*f == '+')
        spec.plus = true;
      else if (*f == '-')
        spec.left = true;
      else if (*f == '#')
        spec.alt = true;
      else if (*f == ' ')
        spec.blank = true;
      else if (*f == '0')
        spec.zero = true;
      else
        break;
    }
    // A '*' width comes from an int argument. A negative value means left-justify, and INT_MIN
    // maps to 0x7fffffff because negating it would overflow.
    if (*f == '*') {
      int32_t w = va_arg(ap, int32_t);
      if (w < 0) {
        spec.left = true;
        w = (w == static_cast<int32_t>(0x80000000u)) ? 0x7fffffff : -w;
      }
      spec.width = w;
      ++f;
    } else {
      int64_t w = 0;
      while (*f >= '0' && *f <= '9') {
        w = w * 10 + (*f++ - '0');
        if (w > 0x7fffffff) w = 0x7fffffff;
      }
      spec.width = static_cast<int32_t>(w);
    }
    if (*f == '.') {
      ++f;
      // A negative '*' precision counts as none given. A '.' with no digits gives precision 0.
      if (*f == '*') {
        const int32_t p = va_arg(ap, int32_t);
        spec.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        int64_t p = 0;
        while (*f >= '0' && *f <= '9') {
          p = p * 10 + (*f++ - '0');
          if (p > 0x7fffffff) p = 0x7fffffff;
        }
        spec.precision = static_cast<int32_t>(p);
      }
    }
    // The two-letter forms "hh" and "ll" are tested before their one-letter prefixes.
    if (f[0] == 'z') {
      spec.length = kZ;
      ++f;
    } else if (f[0] == 'h' && f[1] == 'h') {
      spec.length = kHH;
      f += 2;
    } else if (f[0] == 'h') {
      spec.length = kH;
      ++f;
    } else if (f[0] == 'j') {
      spec.length = kJ;
      ++f;
    } else if (f[0] == 'L') {
      spec.length = kBigL;
      ++f;
    } else if (f[0] == 'l' && f[1] == 'l') {
      spec.length = kLL;
      f += 2;
    } else if (f[0] == 'l') {
      spec.length = kL;
      ++f;
    }

    const char conv = *f;
    // A format that ends inside a conversion stops output there, and its '%' and flags produce
    // nothing.
    if (conv == '\0') break;
    switch (conv) {
      case 's':
        FormatString(out, spec, va_arg(ap, const char*));
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        const int32_t pad = SatSub(spec.width, 1);
        if (!spec.left) out.Pad(' ', pad);
        out.Put(c);
        if (spec.left) out.Pad(' ', pad);
        break;
      }
      case 'd':
      case 'i': {
        int64_t v;
        if (Is64(spec.length))
          v = va_arg(ap, int64_t);
        else {
          // The 32-bit value is narrowed and then sign-extended, so %hhd of 200 prints -56.
          int32_t v32 = va_arg(ap, int32_t);
          if (spec.length == kHH)
            v32 = static_cast<signed char>(v32);
          else if (spec.length == kH)
            v32 = static_cast<int16_t>(v32);
          v = v32;
        }
        const bool negative = v < 0;
        // The magnitude is negated in unsigned arithmetic, which is defined for INT64_MIN as well.
        const uint64_t magnitude = negative ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        FormatInteger(out, spec, conv, magnitude, negative);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        uint64_t v;
        if (conv == 'p')
          v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        else if (Is64(spec.length))
          v = va_arg(ap, uint64_t);
        else {
          uint32_t v32 = va_arg(ap, uint32_t);
          if (spec.length == kHH)
            v32 = static_cast<uint8_t>(v32);
          else if (spec.length == kH)
            v32 = static_cast<uint16_t>(v32);
          v = v32;
        }
        FormatInteger(out, spec, conv, v, false);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // Always consume the argument so that the conversions after it stay
        // on their own arguments.
        if (spec.length == kBigL)
          FormatFloating(out, spec, conv, va_arg(ap, long double), true);
        else
          FormatFloating(out, spec, conv, va_arg(ap, double), false);
        break;
      default:
        // No argument is consumed here, and the flags and width are dropped.
        out.Put(conv);  // "%%" and unknown conversion characters
        break;
    }
  }
  va_end(ap);
  out.Finish();
  // The count excludes the terminator and may exceed size - 1 when the output was truncated.
  return static_cast<int32_t>(out.count);
}

// Variadic front end. It has the same result and truncation as pvl_vsnprintf.
int32_t pvl_snprintf(char* buffer, int32_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t n = pvl_vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}
