// The module loader: module information files, mapping on first use, binding of the
// host symbols, refusals, shared classes, nested and concurrent creations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ienv.h"
#include "fifo_in_place.h"
#include "image_copy.h"
#include "orbhost.h"
#include "orbhost_test.h"
#include "probe.h"
#include "wince_sim.h"

namespace {

namespace fs = std::filesystem;

// Writes little-endian: for example, 0x0102 gives b[at] = 0x02 and b[at + 1] = 0x01; the vector
// must already reach at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
// Little-endian like Put16, lowest byte first, over four bytes that must already exist.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A module information file as the module build writes it.
std::vector<uint8_t> Mif(const std::vector<uint32_t>& classes, const char* rule = nullptr) {
  // One attribute record, or two when there is an access rule; two sections, or three when a rule
  // needs its own.
  const uint32_t n = rule ? 2 : 1;
  const uint32_t s = rule ? 3 : 2;
  const uint32_t attr = 0x20;
  // The section offset table follows the 8-byte attribute records, and the sections follow its s +
  // 1 entries, the last of which is the end of the file.
  const uint32_t table = attr + 8 * n;
  const uint32_t first = table + 4 * (s + 1);
  // Worked through for no rule and one class: n = 1 and s = 2, so table = 0x28, first = s1 = 0x34,
  // s2 = 0x5C, and s3 = end = 0x5C + 8 = 0x64. The class list keeps one zeroed slot past its
  // classes, and section 1 is 40 bytes long.
  const uint32_t s1 = first, s2 = s1 + 40, s3 = s2 + 4 * (classes.size() + 1);
  // The rule text is followed by two zero bytes from the zero-filled vector; the malformed-file
  // test overwrites both to remove its terminator.
  const uint32_t end = rule ? s3 + strlen(rule) + 2 : s3;
  std::vector<uint8_t> b(end, 0);
  // The first eight bytes up to this point plus the fields through offset 28 form the 32-byte
  // header that the malformed-file test checks for.
  Put16(b, 0, 0x11);
  Put16(b, 2, 1);
  Put16(b, 4, 1);
  Put16(b, 6, n);
  Put32(b, 8, attr);
  // Attribute bytes, which the loader checks against the record count at offset 6.
  Put32(b, 12, 8 * n);
  Put32(b, 16, table);
  Put32(b, 20, s);
  Put32(b, 24, first);
  // The total size of the sections, which the loader checks against the offsets.
  Put32(b, 28, end - first);
  Put32(b, attr, 0x5000);
  Put32(b, attr + 4, 1);
  if (rule) {
    Put32(b, attr + 8, 0x0b5000);
    Put32(b, attr + 12, 0x20000);
  }
  Put32(b, table, s1);
  Put32(b, table + 4, s2);
  if (rule) Put32(b, table + 8, s3);
  // The closing table entry, equal to the file size.
  Put32(b, table + 4 * s, end);
  Put32(b, s1, 0x1002);
  // The class count sits 26 bytes into section 1 and must match the list in section 2.
  Put16(b, s1 + 26, static_cast<uint16_t>(classes.size()));
  for (size_t i = 0; i < classes.size(); ++i) Put32(b, s2 + 4 * i, classes[i]);
  if (rule) memcpy(&b[s3], rule, strlen(rule));
  return b;
}

class LoaderTest : public ::testing::Test {
 protected:
  // Runs once for the suite. It links each fake image build under a module name in the test
  // directory and writes a matching information file for each.
  static void SetUpTestSuite() {
    dir = camera::test::ImagePath("testmodules");
    fs::create_directories(dir);
    for (const char* name : {"ModAlpha", "ModBeta", "ModBadSymbol", "ModNoNew", "ModFailNew", "ModGlobalCtor"}) {
      fs::path link = fs::path(dir) / (std::string(name) + ".dll");
      // create_symlink throws if the link already exists from an earlier run, so the old link is
      // removed first.
      fs::remove(link);
      fs::create_symlink(fs::path(ORBHOST_FAKE_DIR) / (std::string(name) + ".dll"), link);
    }
    // Alpha lists the shared class although its image declines it, and it is the only module given
    // an access rule.
    Write("ModAlpha.mif", Mif({FAKE_CLASS_ALPHA_PROBE, FAKE_CLASS_ALPHA_NESTED, FAKE_CLASS_SHARED}, "0x0 = r/rw:/"));
    Write("ModBeta.mif", Mif({FAKE_CLASS_BETA_PROBE, FAKE_CLASS_SHARED}));
    Write("ModBadSymbol.mif", Mif({FAKE_CLASS_BAD_SYMBOL}));
    Write("ModNoNew.mif", Mif({FAKE_CLASS_NO_NEW}));
    Write("ModFailNew.mif", Mif({FAKE_CLASS_FAIL_NEW}));
    Write("ModGlobalCtor.mif", Mif({FAKE_CLASS_GLOBAL_CTOR}));
  }
  // ASSERT_NE can only return from this void function, so a failed open skips the write instead of
  // stopping the test.
  static void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void SetUp() override {
    // Each test gets a freshly started host pointed at the suite's module directory.
    ASSERT_EQ(PVL_OK, Orbhost_Start("\\device.cs", 0, &env));
    ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(dir.c_str()));
  }
  void TearDown() override {
    env->Release();
    Orbhost_Stop();
  }
  IFakeProbe* Create(ZUEUID clsid, PvlResult want = PVL_OK) {
    // The output is preset to a non-null value, so an expected failure proves that CreateInstance
    // cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(want, env->CreateInstance(clsid, &out)) << std::hex << clsid;
    if (want != PVL_OK) {
      EXPECT_EQ(nullptr, out);
    }
    return static_cast<IFakeProbe*>(out);
  }
  static std::string dir;
  IEnv* env = nullptr;
};
std::string LoaderTest::dir;

TEST_F(LoaderTest, MapsOnFirstCreationAndBindsBeforeIModNew) {
  EXPECT_EQ(0, OrbhostTest_IsModuleMapped("ModBeta"));
  IFakeProbe* p = Create(FAKE_CLASS_BETA_PROBE);
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("ModBeta", p->ModuleName());
  EXPECT_EQ(1, p->BoundBeforeNew());
  // The host passes its environment as the creation argument, and the probe stores it.
  EXPECT_EQ(env, p->CreationArgument());  // a non-null creation argument
  // The lowercase query still finds ModBeta, so module names are looked up here without regard to
  // case.
  EXPECT_EQ(1, OrbhostTest_IsModuleMapped("modbeta"));
  IFakeProbe* q = Create(FAKE_CLASS_BETA_PROBE);
  // Each creation makes a new probe from the one mapping.
  EXPECT_NE(p, q);
  EXPECT_EQ(1u, OrbhostTest_ModuleMapCount("ModBeta"));  // mapped once
  // A class nobody lists does not map anything.
  Create(0x01060c21u, PVL_E_NOTSUPPORTED);
  EXPECT_EQ(0, OrbhostTest_IsModuleMapped("ModAlpha"));
  p->Release();
  q->Release();
}

TEST_F(LoaderTest, ModulesThatCannotBindAreNotUsed) {
  struct Case {
    ZUEUID clsid;
    const char* module;
    const char* logged;
  } cases[] = {
      {FAKE_CLASS_BAD_SYMBOL, "ModBadSymbol", "unknown name atomic_atomic_Bogus"},
      {FAKE_CLASS_NO_NEW, "ModNoNew", "lacks IMod_New"},
      {FAKE_CLASS_FAIL_NEW, "ModFailNew", "IMod_New failed (result 2)"},
      // Refused before dlopen: its constructors would abort the process.
      {FAKE_CLASS_GLOBAL_CTOR, "ModGlobalCtor",
       "\"ModGlobalCtor\" not used: its image has static constructors (_GLOBAL__sub_I_fakemodule.cpp)"},
  };
  // The capture is made anew on each pass, so the log check only sees that case's messages.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    camera::test::DebugCapture capture;
    Create(c.clsid, PVL_E_FAIL);
    EXPECT_TRUE(CeSimDebugCapturedContains(c.logged)) << c.module;
    EXPECT_EQ(0, OrbhostTest_IsModuleMapped(c.module));
    // A second request for a refused module fails the same way without mapping it.
    Create(c.clsid, PVL_E_FAIL);  // and stays unused
  }
}

// A module image that is no regular file is refused before dlopen, which would wait on a
// FIFO for a writer for ever: the creation fails at once and the log names the image.
TEST_F(LoaderTest, AnImageThatIsNoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* logged;
  };
  // Each case makes the image path into something other than a regular file: a device through a
  // link to /dev/zero, a loop through a link to its own name, and an empty file made by opening
  // and closing it.
  const Case cases[] = {
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
       "it is not a regular file but a FIFO"},
      {"directory", [](const std::string& p) { return fs::create_directory(p); },
       "it is not a regular file but a directory"},
      {"device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
       "it is not a regular file but a device"},
      {"loop of links", [](const std::string& p) { return symlink(fs::path(p).filename().c_str(), p.c_str()) == 0; },
       "it cannot be opened: Too many levels of symbolic links"},
      {"empty file", [](const std::string& p) { return fclose(fopen(p.c_str(), "wb")) == 0; }, "the file is empty"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory of its own each: a module refused once stays refused.
    const std::string name = "Odd" + std::to_string(++n);
    const std::string oddDir = camera::test::ImagePath("oddmodules/" + name);
    fs::create_directories(oddDir);
    FILE* f = fopen((oddDir + "/" + name + ".mif").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const std::vector<uint8_t> mif = Mif({FAKE_CLASS_BETA_PROBE});
    fwrite(mif.data(), 1, mif.size(), f);
    fclose(f);
    const std::string image = oddDir + "/" + name + ".dll";
    std::unique_ptr<camera::test::FifoInPlace> fifo;
    // A FIFO is made by FifoInPlace instead of the case's make function, so the test can later
    // check whether a wait on it was ever released.
    if (std::string(c.what) == "FIFO") {
      fifo = std::make_unique<camera::test::FifoInPlace>("oddmodules/" + name + "/" + name + ".dll");
      ASSERT_TRUE(fifo->Made());
    } else {
      ASSERT_TRUE(c.make(image));
    }
    camera::test::DebugCapture capture;
    // Pointing the host at the directory after the capture starts makes the scan, as well as the
    // creation, fall inside the captured log.
    ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(oddDir.c_str()));
    Create(FAKE_CLASS_BETA_PROBE, PVL_E_FAIL);
    // The expected line joins the module name, the full image path and the case's own reason.
    EXPECT_TRUE(CeSimDebugCapturedContains("module \"" + name + "\" not used: its image " + image + ": " + c.logged));
    EXPECT_EQ(0, OrbhostTest_IsModuleMapped(name.c_str()));
    if (fifo) {
      // A true answer means the loader blocked on opening the FIFO, and the check fails with
      // "waited on".
      EXPECT_FALSE(fifo->Rescued()) << "waited on";
    }
  }
}

// Alpha is mapped and asked first but declines in ClassSwitch, so Beta makes the object and Alpha
// stays mapped.
TEST_F(LoaderTest, ASharedClassGoesToTheFirstModuleThatMakesIt) {
  // Alpha comes first by name and lists the class but answers 3 for it; Beta makes it.
  IFakeProbe* p = Create(FAKE_CLASS_SHARED);
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("ModBeta", p->ModuleName());
  EXPECT_EQ(1, OrbhostTest_IsModuleMapped("ModAlpha"));
  p->Release();
}

// A module that cannot be bound, listed first for a class, passes it on to the
// next module that lists it.
TEST_F(LoaderTest, AModuleThatCannotBindPassesASharedClassOn) {
  // A1Unbound uses the bad-symbol image and B2Maker uses Beta's, and both list only the shared
  // class; the names put A1Unbound first.
  const std::string shared = camera::test::ImagePath("sharedmodules");
  fs::create_directories(shared);
  const struct {
    const char* name;
    const char* image;
  } modules[] = {{"A1Unbound", "ModBadSymbol"}, {"B2Maker", "ModBeta"}};
  for (const auto& m : modules) {
    SCOPED_TRACE(m.name);
    const fs::path link = fs::path(shared) / (std::string(m.name) + ".dll");
    fs::remove(link);
    fs::create_symlink(fs::path(ORBHOST_FAKE_DIR) / (std::string(m.image) + ".dll"), link);
    const std::vector<uint8_t> mif = Mif({FAKE_CLASS_SHARED});
    FILE* f = fopen((shared + "/" + m.name + ".mif").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(mif.data(), 1, mif.size(), f);
    fclose(f);
  }
  camera::test::DebugCapture capture;
  ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(shared.c_str()));
  // The scan itself logs the class that two modules list, before anything is created.
  EXPECT_TRUE(CeSimDebugCapturedContains("listed by \"A1Unbound\" and \"B2Maker\""));
  IFakeProbe* p = Create(FAKE_CLASS_SHARED);
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("ModBeta", p->ModuleName());
  // Binding failed for A1Unbound, so it is never counted as mapped and the class goes on to
  // B2Maker.
  EXPECT_EQ(0, OrbhostTest_IsModuleMapped("A1Unbound"));
  EXPECT_EQ(1, OrbhostTest_IsModuleMapped("B2Maker"));
  p->Release();
}

TEST_F(LoaderTest, NestedCreationReachesAnotherModule) {
  IFakeProbe* p = Create(FAKE_CLASS_ALPHA_NESTED);
  ASSERT_NE(nullptr, p);
  // Alpha's nested class asked the host for a Beta probe while it was being created, and kept it
  // as its inner object.
  ASSERT_NE(nullptr, p->Inner());
  IFakeProbe* inner = nullptr;
  // QueryInterface adds a reference, which is dropped at once; p's own reference on the inner
  // object is released when p goes.
  ASSERT_EQ(PVL_OK, p->Inner()->QueryInterface(FAKE_IFACE_PROBE, reinterpret_cast<void**>(&inner)));
  EXPECT_STREQ("ModBeta", inner->ModuleName());
  inner->Release();
  p->Release();
}

TEST_F(LoaderTest, ConcurrentFirstCreationsMapOnce) {
  // Alpha's IMod_New takes a while, so the threads meet while it is being mapped.
  const int kThreads = 8;
  std::vector<IFakeProbe*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      void* out = nullptr;
      EXPECT_EQ(PVL_OK, env->CreateInstance(FAKE_CLASS_ALPHA_PROBE, &out));
      got[i] = static_cast<IFakeProbe*>(out);
    });
  for (auto& t : threads) t.join();
  // All eight first creations meet on one module, which is mapped only once.
  EXPECT_EQ(1u, OrbhostTest_ModuleMapCount("ModAlpha"));
  for (IFakeProbe* p : got) {
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("ModAlpha", p->ModuleName());
    p->Release();
  }
}

TEST_F(LoaderTest, MalformedInformationFilesAreRefusedWithALogLine) {
  // Laid out as worked through in Mif: the table starts at 0x28, its second entry at 0x2C, and
  // section 1 at 0x34.
  std::vector<uint8_t> good = Mif({0x7e5710a1u});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "shorter than its 32-byte header"});
  // The first 32 bytes alone, whose offsets point past the end of the file.
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 32), "outside the file"});
  auto bad = good;
  Put16(bad, 0, 0x12);
  cases.push_back({"signature", bad, "wrong signature"});
  bad = good;
  // Attribute bytes far beyond the 8 that one record needs.
  Put32(bad, 12, 0x7FFFFFF8u);
  cases.push_back({"attribute size", bad, "does not match its count"});
  bad = good;
  Put32(bad, 20, 0xFFFFFFFFu);
  cases.push_back({"section count", bad, "section count out of range"});
  bad = good;
  // A section total of 4, against the 48 bytes the offsets span.
  Put32(bad, 28, 4);
  cases.push_back({"sections size", bad, "do not add up"});
  bad = good;
  Put32(bad, 0x2C, 0x7FFFFFF0u);  // second section offset
  cases.push_back({"section offsets", bad, "out of order"});
  bad = good;
  Put32(bad, 0x34, 0x1003);  // section 1 tag
  cases.push_back({"section 1 tag", bad, "0x1002"});
  bad = good;
  // Claims 500 classes where the list holds one.
  Put16(bad, 0x34 + 26, 500);  // class count far beyond the list
  cases.push_back({"class count", bad, "shorter than its count"});
  bad = good;
  // A count of zero against a list that still holds one class.
  Put16(bad, 0x34 + 26, 0);
  cases.push_back({"no classes", bad, "longer than its count"});
  // Overwriting both trailing zero bytes leaves the rule text without a terminator.
  bad = Mif({0x7e5710a1u}, "0x0 = r/rw:/");
  bad[bad.size() - 1] = 'x';
  bad[bad.size() - 2] = 'x';
  cases.push_back({"access rule", bad, "not terminated"});

  const std::string badDir = camera::test::ImagePath("badmodules");
  fs::create_directories(badDir);
  fs::remove(fs::path(badDir) / "Bad.dll");
  // The image is Beta's real one, so each refusal comes from the information file alone.
  fs::create_symlink(fs::path(ORBHOST_FAKE_DIR) / "ModBeta.dll", fs::path(badDir) / "Bad.dll");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* f = fopen((badDir + "/Bad.mif").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    if (!c.bytes.empty()) fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    camera::test::DebugCapture capture;
    ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(badDir.c_str()));
    EXPECT_TRUE(CeSimDebugCapturedContains("\"Bad.mif\" refused")) << c.what;
    EXPECT_TRUE(CeSimDebugCapturedContains(c.reason)) << c.what;
    // A refused information file lists no classes, so the class is unknown and the creation
    // answers not supported rather than fail.
    Create(0x7e5710a1u, PVL_E_NOTSUPPORTED);
  }
  {
    // A FIFO in its place is refused at once, not waited on for a writer.
    camera::test::FifoInPlace fifo("badmodules/Bad.mif");
    ASSERT_TRUE(fifo.Made());
    camera::test::DebugCapture capture;
    ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(badDir.c_str()));
    EXPECT_TRUE(CeSimDebugCapturedContains("\"Bad.mif\" refused: is not a regular file but a FIFO"));
    EXPECT_FALSE(fifo.Rescued());
  }
  // The well-formed file is taken (its image is Beta's, which answers 3 for the class).
  FILE* f = fopen((badDir + "/Bad.mif").c_str(), "wb");
  fwrite(good.data(), 1, good.size(), f);
  fclose(f);
  camera::test::DebugCapture capture;
  ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(badDir.c_str()));
  // The new capture starts empty, so any "refused" here would come from this scan.
  EXPECT_FALSE(CeSimDebugCapturedContains("refused"));
  // An information file without its image is refused too.
  fs::remove(fs::path(badDir) / "Bad.dll");
  // The same file, now without its image, is refused when the directory is scanned again.
  ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(badDir.c_str()));
  EXPECT_TRUE(CeSimDebugCapturedContains("no image \"Bad.dll\""));
}

TEST_F(LoaderTest, ModulesStayMappedAcrossStopAndRescan) {
  IFakeProbe* p = Create(FAKE_CLASS_BETA_PROBE);
  ASSERT_NE(nullptr, p);
  // The host is stopped and restarted while p is still held.
  Orbhost_Stop();
  IEnv* again = nullptr;
  ASSERT_EQ(PVL_OK, Orbhost_Start("\\device.cs", 0, &again));
  again->Release();
  ASSERT_EQ(PVL_OK, OrbhostTest_SetModuleDirectory(dir.c_str()));
  EXPECT_EQ(1, OrbhostTest_IsModuleMapped("ModBeta"));
  // Calling into p still works, so stopping the host did not unmap the image, and the next
  // creation reuses the same mapping.
  EXPECT_STREQ("ModBeta", p->ModuleName());  // its code is still there
  IFakeProbe* q = Create(FAKE_CLASS_BETA_PROBE);
  EXPECT_EQ(1u, OrbhostTest_ModuleMapCount("ModBeta"));
  q->Release();
  p->Release();
}

}  // namespace
