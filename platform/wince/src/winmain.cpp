// The start-up of a program run by hand on the simulated phone: the command line is
// checked against the program's rules, the phone's identity is put in place (keeping a
// ROM version that the image's registry already holds), the console plays the user, and
// WinMain gets the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "wince_app_sim.h"

namespace {

std::u16string StoredRomVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\OEM", 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  WCHAR text[128] = {};
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, u"ROMVersion", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : u"";
}

// -1 when the program runs, else its exit code: --help answered, or an argument refused.
int CheckCommandLine(int argc, char** argv) {
  const char* name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kCeSimCommandLineRules.usage, stdout);
      return 0;
    }
    bool known = false;
    for (const char* const* s = kCeSimCommandLineRules.switches; *s && !known; ++s) known = std::strcmp(a, *s) == 0;
    if (known) continue;
    if (a[0] == '-' || a[0] == '/')
      std::fprintf(stderr, "%s: unknown option %s\n", name, a);
    else
      std::fprintf(stderr, "%s: unexpected argument %s\n", name, a);
    std::fputs(kCeSimCommandLineRules.usage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int refused = CheckCommandLine(argc, argv);
  if (refused >= 0) return refused;
  CeSimDeviceIdentity identity = CeSimDefaultDeviceIdentity();
  std::u16string stored = StoredRomVersion();
  if (!stored.empty()) identity.romVersion = stored;
  CeSimSetDeviceIdentity(identity);
  CeSimUseConsoleUser(true);
  std::u16string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += u' ';
    commandLine += cesim::Widen(argv[i]);
  }
  return WinMain(GetModuleHandleW(nullptr), nullptr, commandLine.data(), SW_SHOW);
}
