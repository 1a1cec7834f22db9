// Wide strings and the wide formatter.
#include <gtest/gtest.h>

#include <cstring>

#include "wince.h"
#include "wince_sim.h"

namespace {

// Each case formats with CeSimFormat and is compared after narrowing both sides to UTF-8, so a
// failure prints readable text.
TEST(WideFormat, Conversions) {
  const WCHAR wide[] = u"Pin";
  // The cases show %s and %ls taking wide strings, %S and %hs narrow ones, %c a wide character and
  // %C a narrow one, and %hd keeping the low 16 bits: 70000 - 65536 = 4464.
  struct Case {
    // The formatter's output, produced when the array is initialised.
    std::u16string got;
    // A null %s prints "(null)", %p pads to eight hex digits, unknown or trailing conversions come
    // out literally, and a 200-wide field gives 199 spaces before the single digit.
    std::u16string expected;
  } cases[] = {
      {CeSimFormat(u"[%s] %d", wide, -5), u"[Pin] -5"},
      {CeSimFormat(u"%ls|%S|%hs", u"w", "n1", "n2"), u"w|n1|n2"},
      {CeSimFormat(u"0x%08x %X %u", 0xbeefu, 0xabcu, 4000000000u), u"0x0000beef ABC 4000000000"},
      {CeSimFormat(u"%c%c%C", u'a', 0x263A, 'z'), u"a\u263Az"},
      {CeSimFormat(u"%5d|%-5d|%05d|%+d", 42, 42, 42, 42), u"   42|42   |00042|+42"},
      {CeSimFormat(u"%.2f %8.3f %e", 3.14159, -2.5, 1000.0), u"3.14   -2.500 1.000000e+03"},
      {CeSimFormat(u"%6s|%-6s|%.2s", u"ab", u"ab", u"abcdef"), u"    ab|ab    |ab"},
      {CeSimFormat(u"%*d|%.*s", 4, 7, 3, u"abcdef"), u"   7|abc"},
      {CeSimFormat(u"%I64d %lld %llu", -5LL, 1LL << 40, ~0ULL), u"-5 1099511627776 18446744073709551615"},
      {CeSimFormat(u"%hd %hu %ld", 70000, 70000, -1L), u"4464 4464 -1"},
      {CeSimFormat(u"100%% %s", static_cast<const WCHAR*>(nullptr)), u"100% (null)"},
      {CeSimFormat(u"%p", reinterpret_cast<void*>(0x1234)), u"00001234"},
      {CeSimFormat(u"%hs", "caf\xc3\xa9"), u"caf\u00e9"},
      {CeSimFormat(u"trailing %"), u"trailing %"},
      {CeSimFormat(u"%q"), u"%q"},
      // Wide fields are kept whole.
      {CeSimFormat(u"%200d|", 7), std::u16string(199, u' ') + u"7|"},
      {CeSimFormat(u"%-*x|", 150, 0xabu), u"ab" + std::u16string(148, u' ') + u"|"},
  };
  for (const auto& c : cases) EXPECT_EQ(CeSimNarrow(c.got), CeSimNarrow(c.expected));
}

TEST(WideFormat, CountedFormsNeverOverrun) {
  // Filled with '#' so that a write past the given count would show as a changed character.
  WCHAR buf[8];
  for (auto& c : buf) c = u'#';
  // Count 4 with 6 characters to write: 3 characters plus a terminator fit, the result is -1, and
  // buf[4] keeps its '#'.
  EXPECT_EQ(_snwprintf(buf, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(buf[4], u'#');
  // Seven digits plus the terminator fill all 8 slots, so 7 comes back; eight digits do not fit,
  // -1 comes back, and the buffer holds the cut "1234567".
  EXPECT_EQ(swprintf(buf, 8, u"%d", 1234567), 7);
  EXPECT_EQ(std::u16string(buf), u"1234567");
  EXPECT_EQ(swprintf(buf, 8, u"%d", 12345678), -1);
  EXPECT_EQ(std::u16string(buf), u"1234567");
  // A count of 0 writes nothing and returns -1.
  EXPECT_EQ(_snwprintf(buf, 0, u"x"), -1);
  // Room for 2000 characters, so the cut at 1023 below comes from wsprintfW and not from the
  // buffer.
  WCHAR big[2000];
  std::u16string longText(1500, u'x');
  EXPECT_EQ(wsprintfW(big, u"%s", longText.c_str()), 1023);  // wsprintf's own 1024-character limit
  EXPECT_EQ(wcslen(big), 1023u);
}

TEST(WideStrings, Helpers) {
  WCHAR buf[16];
  // wcslcpy returns the full source length, 16, while copying only 7 characters and a terminator
  // into the 8 slots.
  EXPECT_EQ(wcslcpy(buf, u"CamAsyncMSGQueue", 8), 16u);
  EXPECT_EQ(std::u16string(buf), u"CamAsyn");
  EXPECT_EQ(wcslen(u"abc"), 3u);
  EXPECT_EQ(_wcsicmp(u"CAM1:", u"cam1:"), 0);
  EXPECT_LT(wcscmp(u"a", u"b"), 0);
  EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcy", 3), 0);
  EXPECT_EQ(wcsncmp(u"abcx", u"abcy", 4) < 0, true);
  const WCHAR name[] = u"a:b";
  EXPECT_EQ(wcschr(name, u':'), name + 1);
  EXPECT_EQ(wcschr(name, u'z'), nullptr);
  const WCHAR path[] = u"\\Windows\\x.dll";
  // path + 8 is the backslash before "x.dll": one leading backslash plus the 7 letters of
  // "Windows".
  EXPECT_EQ(wcsrchr(path, u'\\'), path + 8);
  EXPECT_EQ(wcsstr(path, u"x.dll"), path + 9);
  // _wtoi skips leading spaces and stops at the first non-digit, so "  -42x" gives -42.
  EXPECT_EQ(_wtoi(u"  -42x"), -42);
  WCHAR* end = nullptr;
  const WCHAR hex[] = u"0x1Fz";
  // With base 16 the "0x" prefix is accepted; "1F" is 31, and end stops at 'z', index 4.
  EXPECT_EQ(wcstoul(hex, &end, 16), 31u);
  EXPECT_EQ(end, hex + 4);
  wcscpy(buf, u"ab");
  wcscat(buf, u"cd");
  EXPECT_EQ(std::u16string(buf), u"abcd");
  // lstrlenW accepts null and returns 0.
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrcmpiW(u"X.DLL", u"x.dll"), 0);
}

TEST(WideStrings, Utf8Conversions) {
  // Widening turns the four-byte UTF-8 sequence into a surrogate pair, and narrowing gives the
  // same bytes back.
  EXPECT_EQ(CeSimWiden("Gr\xc3\xbc\xc3\x9f"
                       "e \xf0\x9f\x93\xb7"),
            u"Gr\u00fc\u00dfe \U0001F4F7");
  EXPECT_EQ(CeSimNarrow(u"Gr\u00fc\u00dfe \U0001F4F7"),
            "Gr\xc3\xbc\xc3\x9f"
            "e \xf0\x9f\x93\xb7");
  // An invalid byte becomes U+FFFD instead of failing the conversion.
  EXPECT_EQ(CeSimWiden("bad\xff"), u"bad\uFFFD");
  WCHAR w[8];
  // With length -1 the count includes the terminator: "abc" gives 4.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 8), 4);
  EXPECT_EQ(std::u16string(w), u"abc");
  // Ten letters plus the terminator exceed the 8 slots, so the call returns 0 with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdefghij", -1, w, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char n[8];
  // As with the narrow-to-wide call, length -1 counts the terminator: "xyz" gives 4.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"xyz", -1, n, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(n, "xyz");
}

}  // namespace
