// Library loading over the image's \Windows with DllMain calls.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <functional>
#include <string>

#include "image_copy.h"
#include "private_windows.h"
#include "wince.h"
#include "wince_sim.h"

namespace {

DWORD Counter(const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\LoadProbe", 0, 0, &k) != 0) return 0;
  DWORD v = 0, size = sizeof v;
  RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return v;
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { CeSimReloadRegistry(); }
};

TEST_F(Loader, DllMainRunsOnFirstLoadAndLastFree) {
  HMODULE a = LoadLibraryW(u"LoadProbe.dll");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Counter(u"Attach"), 1u);
  HMODULE b = LoadLibraryW(u"\\Windows\\loadprobe.DLL");  // same library, any case, with a path
  EXPECT_EQ(b, a);
  EXPECT_EQ(Counter(u"Attach"), 1u);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddressW(a, u"LoadProbe_Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(Counter(u"Detach"), 0u);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(Counter(u"Detach"), 1u);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Loader, NameWithoutExtensionGetsDll) {
  HMODULE m = LoadLibraryW(u"LoadProbe");
  ASSERT_NE(m, nullptr);
  WCHAR name[64];
  EXPECT_GT(GetModuleFileNameW(m, name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"\\Windows\\LoadProbe.dll");
  FreeLibrary(m);
}

TEST_F(Loader, FailedAttachFailsTheLoad) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\LoadProbe", 0, nullptr, 0, 0, nullptr, &k, nullptr), 0);
  DWORD one = 1;
  RegSetValueExW(k, u"FailAttach", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  RegCloseKey(k);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"LoadProbe.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(Counter(u"Detach"), 0u);
}

TEST_F(Loader, SymbolsAreTheLibrarysOwn) {
  HMODULE m = LoadLibraryW(u"LoadProbe.dll");
  ASSERT_NE(m, nullptr);
  SetLastError(0);
  // Found by dlsym through the library's dependencies, but not the library's export.
  EXPECT_EQ(GetProcAddressW(m, u"RegOpenKeyExW"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddressW(m, u"NoSuchExport"), nullptr);
  EXPECT_EQ(GetProcAddressW(m, nullptr), nullptr);
  for (uintptr_t ordinal : {1u, 0xFFFFu}) {  // by ordinal: refused, never read as a name
    SetLastError(0);
    EXPECT_EQ(GetProcAddressW(m, reinterpret_cast<LPCWSTR>(ordinal)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddressA(m, reinterpret_cast<LPCSTR>(ordinal)), nullptr);
  }
  FreeLibrary(m);
}

TEST_F(Loader, UnknownLibrariesAndHandles) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryW(u"..\\..\\etc\\passwd"), nullptr);
  EXPECT_EQ(GetProcAddressW(reinterpret_cast<HMODULE>(0x1234), u"x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

// A damaged image is refused before it is mapped (mapping a truncated file kills
// the process at the first touch of a page past its end), and so is one whose
// image library it needs is damaged or missing: never taken from elsewhere.
TEST_F(Loader, DamagedImagesAndTheirDependenciesAreRefused) {
  using camera::test::DamagedLibrary;
  using camera::test::ImageDamage;
  struct Case {
    const char* library;  // damaged
    ImageDamage damage;
    DWORD error;  // of LoadLibraryW("LoadProbe.dll")
  } cases[] = {
      {"LoadProbe.dll", ImageDamage::Truncated, ERROR_BAD_EXE_FORMAT},
      {"LoadProbe.dll", ImageDamage::Empty, ERROR_BAD_EXE_FORMAT},
      {"LoadProbe.dll", ImageDamage::Garbage, ERROR_BAD_EXE_FORMAT},
      {"LoadProbe.dll", ImageDamage::Missing, ERROR_MOD_NOT_FOUND},
      {"LoadProbe.dll", ImageDamage::Fifo, ERROR_BAD_EXE_FORMAT},  // refused, not waited on
      {"coredll.dll", ImageDamage::Truncated, ERROR_BAD_EXE_FORMAT},
      {"coredll.dll", ImageDamage::Empty, ERROR_BAD_EXE_FORMAT},
      {"coredll.dll", ImageDamage::Garbage, ERROR_BAD_EXE_FORMAT},
      {"coredll.dll", ImageDamage::Missing, ERROR_MOD_NOT_FOUND},
      {"coredll.dll", ImageDamage::Fifo, ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + camera::test::ImageDamageName(c.damage));
    {
      DamagedLibrary damaged(c.library, c.damage);
      SetLastError(0);
      EXPECT_EQ(LoadLibraryW(u"LoadProbe.dll"), nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(Counter(u"Attach"), 0u);
    }
    HMODULE whole = LoadLibraryW(u"LoadProbe.dll");
    EXPECT_NE(whole, nullptr) << "the whole image loads again";
    if (whole) FreeLibrary(whole);
    CeSimReloadRegistry();
  }
  // Cut anywhere: in its headers, its code or its debugging information.
  std::string image;
  ASSERT_TRUE(camera::test::ReadImageFile("Windows/LoadProbe.dll", &image));
  for (size_t cut : {size_t(16), size_t(100), size_t(1000), size_t(4096), image.size() / 3, image.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string name = "Cut" + std::to_string(cut) + ".dll";
    camera::test::WriteImageFile("Windows/" + name, image.substr(0, cut));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(std::u16string(name.begin(), name.end()).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    camera::test::RemoveImageFile("Windows/" + name);
  }
}

// Header fields the system's loader refuses (or, for a segment gone or a hash table's
// bloom filter of no power of two, crashes the process on): refused before it is asked, with
// ERROR_BAD_EXE_FORMAT and the image named, never loaded.
TEST_F(Loader, AHeaderTheSystemLoaderWouldRefuseOrCrashOnIsRefused) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  std::string image;
  ASSERT_TRUE(camera::test::ReadImageFile("Windows/LoadProbe.dll", &image));
  ASSERT_GT(image.size(), sizeof(Ehdr));
  auto header = [](std::string& b) { return reinterpret_cast<Ehdr*>(b.data()); };
  auto phdrs = [&](std::string& b) { return reinterpret_cast<Phdr*>(b.data() + header(b)->e_phoff); };
  // The loadable segment with the code, and the symbol hash table's bloom size (the table lies
  // in the first segment, where an address and its place in the file agree).
  auto code = [&](std::string& b) -> Phdr* {
    for (int i = 0; i < header(b)->e_phnum; ++i)
      if (phdrs(b)[i].p_type == PT_LOAD && (phdrs(b)[i].p_flags & PF_X)) return &phdrs(b)[i];
    return nullptr;
  };
  auto bloom = [&](std::string& b) -> uint32_t* {
    for (int i = 0; i < header(b)->e_phnum; ++i) {
      const Phdr& d = phdrs(b)[i];
      if (d.p_type != PT_DYNAMIC) continue;
      for (auto* e = reinterpret_cast<ElfW(Dyn)*>(b.data() + d.p_offset); e->d_tag != DT_NULL; ++e)
        if (e->d_tag == DT_GNU_HASH) return reinterpret_cast<uint32_t*>(b.data() + e->d_un.d_ptr) + 2;
    }
    return nullptr;
  };
  const struct {
    const char* name;
    std::function<bool(std::string&)> damage;  // false: the image lacks the field
  } cases[] = {
      {"big-endian", [&](std::string& b) { return header(b)->e_ident[EI_DATA] = ELFDATA2MSB; }},
      {"another ELF version", [&](std::string& b) { return header(b)->e_ident[EI_VERSION] = 2; }},
      {"another system's ABI", [&](std::string& b) { return header(b)->e_ident[EI_OSABI] = ELFOSABI_HPUX; }},
      {"padding not zero", [&](std::string& b) { return header(b)->e_ident[EI_PAD + 2] = 1; }},
      {"another machine", [&](std::string& b) { return (header(b)->e_machine = EM_ARM) != 0; }},
      {"a segment misaligned", [&](std::string& b) { return code(b) && (code(b)->p_vaddr += 0x10) != 0; }},
      {"the code segment gone", [&](std::string& b) { return code(b) && ((code(b)->p_type = PT_NULL), true); }},
      {"a bloom filter of three words", [&](std::string& b) { return bloom(b) && (*bloom(b) = 3) != 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = image;
    ASSERT_TRUE(c.damage(damaged));
    camera::test::WriteImageFile("Windows/Header.dll", damaged);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"Header.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(Counter(u"Attach"), 0u);
  }
  camera::test::WriteImageFile("Windows/Header.dll", image);
  HMODULE whole = LoadLibraryW(u"Header.dll");
  EXPECT_NE(whole, nullptr) << "the same image whole loads";
  if (whole) FreeLibrary(whole);
  camera::test::RemoveImageFile("Windows/Header.dll");
}

}  // namespace
