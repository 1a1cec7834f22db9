// Device compatibility: the version arithmetic, and each check as the phone answers it.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hotfix_fixture.h"

namespace hotfix_test {
namespace {

// ---- version texts -------------------------------------------------------------------

struct SplitCase {
  // The name is printed by PrintTo and becomes the test-case suffix, so it may hold only letters,
  // digits and underscores.
  const char* name;
  std::u16string text;
  // These are the expected groups in order, and their count is also the return value the test
  // expects.
  std::vector<ULONGLONG> groups;  // empty: not a version
};
// Gives gtest a short, readable name for a failing case instead of a dump of the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Joins n copies of s, and n of zero or less gives an empty text. For example, Repeat(u"12", 3) is
// u"121212". It builds the long texts below.
std::u16string Repeat(const std::u16string& s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class SplitVersionNumbersTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitVersionNumbersTest, GivesTheDigitRuns) {
  const SplitCase& c = GetParam();
  // Sized for the largest group count the splitter may fill, and zeroed so entries it does not
  // write are known.
  ULONGLONG numbers[kMaxVersionGroups] = {};
  // Returns how many groups were written, or 0 when the text is not a version, as the cases with
  // empty groups expect.
  int n = SplitVersionNumbers(c.text.c_str(), numbers);
  // ASSERT stops the test on a count mismatch, so the next line never builds a vector from a wrong
  // n.
  ASSERT_EQ(n, static_cast<int>(c.groups.size()));
  EXPECT_EQ(std::vector<ULONGLONG>(numbers, numbers + n), c.groups);
}

// The cases fix the splitter's rules. Dots and dashes both separate groups, and an empty group
// reads as 0, so "1..2" gives 1,0,2 and "" gives a single 0. A group may hold up to 15 digits, and
// up to 16 groups are allowed. The long case is seven 15-digit groups with their dots plus a last
// 15-digit group, 127 characters, and passes. One more dot and digit makes 129 characters whose
// nine groups are each within limits, so only the length rejects it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitVersionNumbersTest,
    ::testing::Values(SplitCase{"RomVersion", u"1.60.0.0", {1, 60, 0, 0}},
                      SplitCase{"DatedPackage", u"20091208-00", {20091208, 0}},
                      SplitCase{"EmptyGroupBetweenTwoDots", u"1..2", {1, 0, 2}},
                      SplitCase{"EmptyTextIsOneEmptyGroup", u"", {0}},
                      SplitCase{"FifteenDigits", u"123456789012345", {123456789012345ull}},
                      SplitCase{"SixteenDigitsIsNoVersion", u"1.1234567890123456", {}},
                      SplitCase{"SixteenGroups",
                                u"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16",
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                      SplitCase{"SeventeenGroupsIsNoVersion", u"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", {}},
                      SplitCase{"OneHundredTwentyEightCharacters",
                                Repeat(u"123456789012345.", 7) + u"123456789012345",
                                {123456789012345ull, 123456789012345ull, 123456789012345ull, 123456789012345ull,
                                 123456789012345ull, 123456789012345ull, 123456789012345ull, 123456789012345ull}},
                      SplitCase{"LongerThan128CharactersIsNoVersion", Repeat(u"123456789012345.", 8) + u"1", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
  const char* name;
  std::u16string device;
  int expected;  // against the package version 20091208-00
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareVersionStringsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionStringsTest, OrdersTheDeviceAgainstThePackage) {
  EXPECT_EQ(CompareVersionStrings(GetParam().device.c_str(), u"20091208-00"), GetParam().expected);
}

// The results are 1 for an older device, 2 for equal and 3 for newer. The result is 0 when either
// text is not a version or the group counts differ: "20091208" has one group against the package's
// two, and a 20-digit run is over the 15-digit limit. 20091207-99 is still older because the first
// group already differs, so the build number after the dash decides only within one date.
INSTANTIATE_TEST_SUITE_P(
    Versions, CompareVersionStringsTest,
    ::testing::Values(CompareCase{"Equal", u"20091208-00", 2}, CompareCase{"OlderDate", u"20090710-00", 1},
                      CompareCase{"OlderBuildOfTheDay", u"20091207-99", 1}, CompareCase{"NewerDate", u"20100104-00", 3},
                      CompareCase{"NewerBuildOfTheDay", u"20091208-01", 3}, CompareCase{"FewerGroups", u"20091208", 0},
                      CompareCase{"MoreGroups", u"20091208-00-1", 0},
                      CompareCase{"AbsurdDigitRun", u"20091208000000000000-00", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// CompareNumberArrays walks both arrays in step and returns at the first unequal pair: -1 when the
// first array is smaller there, 1 when larger, and 0 when all n entries match.
TEST(CompareNumberArrays, TheFirstDifferenceDecides) {
  const ULONGLONG a[] = {1, 5, 9};
  const ULONGLONG b[] = {1, 6, 0};
  // a is smaller even though its last entry 9 beats 0, because the second entries 5 and 6 already
  // differ.
  EXPECT_EQ(CompareNumberArrays(a, b, 3), -1);
  EXPECT_EQ(CompareNumberArrays(b, a, 3), 1);
  EXPECT_EQ(CompareNumberArrays(a, a, 3), 0);
  // With n of 1 only the equal first entries are compared.
  EXPECT_EQ(CompareNumberArrays(a, b, 1), 0);
}

// ---- the checks on a phone -----------------------------------------------------------

class Checks : public HotfixTest {
 protected:
  // The identity is set before collecting, because CollectDeviceInformation reads the simulated
  // phone into g_device. The checks then run on that collected record, and the result is their
  // verdict.
  static bool Passes(const CeSimDeviceIdentity& id) {
    CeSimSetDeviceIdentity(id);
    CollectDeviceInformation();
    return RunCompatibilityChecks();
  }
};

struct RomCase {
  const char* name;
  std::u16string rom;
  bool passes;
};
void PrintTo(const RomCase& c, std::ostream* os) { *os << c.name; }

class RomVersionCheck : public Checks, public ::testing::WithParamInterface<RomCase> {};

TEST_P(RomVersionCheck, AcceptsTheRangeOfRoms) {
  CeSimDeviceIdentity id = CeSimDefaultDeviceIdentity();
  id.romVersion = GetParam().rom;
  EXPECT_EQ(Passes(id), GetParam().passes) << Utf8(GetParam().rom);
}

INSTANTIATE_TEST_SUITE_P(Roms, RomVersionCheck,
                         ::testing::Values(RomCase{"Highest", u"1.60.0.0", true}, RomCase{"Lowest", u"0.0.0.0", true},
                                           RomCase{"Inside", u"1.52.0.0", true},
                                           RomCase{"JustAbove", u"1.60.0.1", false},
                                           RomCase{"TooFewGroups", u"1.61", false},
                                           RomCase{"OnlyFirstFourCount", u"1.5.0.0.7", true},
                                           RomCase{"NextMajor", u"2.0.0.0", false}, RomCase{"Absent", u"", false},
                                           RomCase{"AbsurdDigitRun", u"1.1234567890123456.0.0", false},
                                           RomCase{"FifteenDigitGroupOutOfRange", u"1.600000000000000.0.0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PackageCase {
  const char* name;
  std::u16string installed;  // empty: no package installed
  bool passes;
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class PackageVersionCheck : public Checks, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageVersionCheck, NeverReplacesANewerPackage) {
  // The value is written only for a non-empty case, so NoneInstalled leaves it missing altogether
  // rather than present and empty.
  if (!GetParam().installed.empty()) SetText(u"Drivers\\BuiltIn\\Hotfix", u"CameraDLL_version", GetParam().installed);
  EXPECT_EQ(Passes(CeSimDefaultDeviceIdentity()), GetParam().passes) << Utf8(GetParam().installed);
}

// An installed package passes when it is the same as or older than 20091208-00 and fails when
// newer. Anything CompareVersionStrings cannot order also fails the check: a single group, an
// 18-digit run or 17 groups.
INSTANTIATE_TEST_SUITE_P(
    Packages, PackageVersionCheck,
    ::testing::Values(PackageCase{"NoneInstalled", u"", true}, PackageCase{"Same", u"20091208-00", true},
                      PackageCase{"Older", u"20090710-00", true}, PackageCase{"Newer", u"20091209-00", false},
                      PackageCase{"OneGroupOnly", u"20091208", false},
                      PackageCase{"AbsurdDigitRun", u"200912080000000000-00", false},
                      PackageCase{"AbsurdGroupCount", u"1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16-17", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModelCase {
  const char* name;
  std::string modelId;
  std::u16string deviceString;
  std::u16string oemInfo;
  bool passes;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelCheck : public Checks, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelCheck, AnyOfTheThreeNamesTheModel) {
  CeSimDeviceIdentity id = CeSimDefaultDeviceIdentity();
  id.modelId = GetParam().modelId;
  id.deviceString = GetParam().deviceString;
  id.oemInfo = GetParam().oemInfo;
  EXPECT_EQ(Passes(id), GetParam().passes);
}

// The check passes when any one of the model ID, device string or OEM info names the expected
// model, and the OEM info may carry more words after it. An empty model ID does not stop the OEM
// info from deciding. A three-character cut of the name in all three fields fails, as does a phone
// where none can be read.
INSTANTIATE_TEST_SUITE_P(Models, ModelCheck,
                         ::testing::Values(ModelCase{"ByModelId", "VQ40V0100", u"", u"", true},
                                           ModelCase{"ByDeviceString", "XX99", u"VQ40", u"Other", true},
                                           ModelCase{"ByOemInfoAlone", "XX99", u"XX99", u"VQ40 Vantor", true},
                                           ModelCase{"ByOemInfoWithoutModelId", "", u"", u"VQ40", true},
                                           ModelCase{"NoneOfThem", "XX99", u"XX99", u"XX99", false},
                                           ModelCase{"NothingReadable", "", u"", u"", false},
                                           ModelCase{"ShortPrefix", "VQ4", u"VQ4", u"VQ4", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows where each g_device field comes from. The identity's OEM answers supply most of them. The
// RILPHONE_Version registry value supplies the radio version, and the CameraDLL_version value,
// which is not set here, would supply the package version.
TEST_F(Checks, DeviceInformationComesFromTheOemCallsAndTheRegistry) {
  CeSimDeviceIdentity id = CeSimDefaultDeviceIdentity();
  id.cid = "12345678";
  CeSimSetDeviceIdentity(id);
  SetText(u"Drivers\\BuiltIn\\Hotfix", u"RILPHONE_Version", u"4.1.13");
  CollectDeviceInformation();
  EXPECT_EQ(Utf8(g_device.platformType), "PocketPC");
  EXPECT_EQ(Utf8(g_device.modelId), "VQ40V0100");
  EXPECT_EQ(Utf8(g_device.cid), "12345678");
  EXPECT_EQ(Utf8(g_device.deviceString), "VQ40");
  EXPECT_EQ(Utf8(g_device.oemInfo), "VQ40 Vantor");
  EXPECT_EQ(Utf8(g_device.romVersion), "1.52.0.0");
  EXPECT_EQ(Utf8(g_device.radioVersion), "4.1.13");
  EXPECT_EQ(Utf8(g_device.packageVersion), "");
  bool asked = false;
  // Every device-info request made while collecting must carry the same input and a full-size
  // output buffer, and asked proves at least one request was made.
  for (const auto& c : CeSimKernelIoControlCalls()) {
    if (c.code != CE_SIM_IOCTL_DEVICE_INFO) continue;
    asked = true;
    EXPECT_EQ(c.input, (std::vector<BYTE>{0x00, 0x10}));  // 4096
    EXPECT_EQ(c.outLen, CE_SIM_DEVICE_INFO_SIZE);
  }
  EXPECT_TRUE(asked);
}

// An empty model ID makes the simulated device-record request fail, yet the CID still arrives
// through its own request.
TEST_F(Checks, TheCidFallsBackToItsOwnCallWhenTheDeviceRecordFails) {
  CeSimDeviceIdentity id = CeSimDefaultDeviceIdentity();
  id.modelId = "";
  id.cid = "87654321";
  CeSimSetDeviceIdentity(id);
  CollectDeviceInformation();
  EXPECT_EQ(Utf8(g_device.modelId), "");
  EXPECT_EQ(Utf8(g_device.cid), "87654321");
}

// A 100-character package value does not fit the field it is read into, so the field stays empty
// instead of holding a cut-off version.
TEST_F(Checks, AValueLongerThanItsBufferIsLeftEmpty) {
  SetText(u"Drivers\\BuiltIn\\Hotfix", u"CameraDLL_version", std::u16string(100, u'1'));
  CollectDeviceInformation();
  EXPECT_EQ(Utf8(g_device.packageVersion), "");
}

// The switched-off checks still do what they say once switched on.
class SwitchedOnCheck : public Checks {
 protected:
  // Tests here switch checks on in the global g_checkEnabled, which outlives each test. Restoring
  // the shipped switches before the base TearDown keeps later tests starting from them.
  void TearDown() override {
    std::memcpy(g_checkEnabled, kShipped, sizeof kShipped);
    Checks::TearDown();
  }
  // There is one entry per check, indexed by the kCheck constants, and 1 switches that check on.
  static constexpr BYTE kShipped[kCheckCount] = {0, 1, 0, 0, 0, 1, 1, 0};
};

// Fails if the program's shipped switches differ from kShipped, which would also make TearDown
// restore the wrong state.
TEST_F(SwitchedOnCheck, ShippedSwitchesRunModelRomAndPackageOnly) {
  EXPECT_EQ(std::vector<BYTE>(g_checkEnabled, g_checkEnabled + kCheckCount),
            std::vector<BYTE>(kShipped, kShipped + kCheckCount));
}

TEST_F(SwitchedOnCheck, PlatformCidLanguageAndBuildDecideWhenOn) {
  // With these four on, the default identity still passes, so each later failure comes from the
  // one field changed from it.
  g_checkEnabled[kCheckPlatform] = g_checkEnabled[kCheckCid] = g_checkEnabled[kCheckLanguage] = 1;
  g_checkEnabled[kCheckCeBuild] = 1;
  CeSimDeviceIdentity id = CeSimDefaultDeviceIdentity();
  EXPECT_TRUE(Passes(id));
  id.platformType = u"Smartphone";
  EXPECT_FALSE(Passes(id));
  // Each case starts again from the default identity, so only one field differs at a time.
  id = CeSimDefaultDeviceIdentity();
  id.cid = "12345678";
  EXPECT_FALSE(Passes(id));
  id = CeSimDefaultDeviceIdentity();
  id.language = 0x0409;
  EXPECT_FALSE(Passes(id));
  // The platform, CID and language failures show no box, and only the CE build failure below does.
  EXPECT_TRUE(CeSimMessageBoxes().empty());
  id = CeSimDefaultDeviceIdentity();
  id.osBuild = 466;
  EXPECT_FALSE(Passes(id));
  EXPECT_EQ(Captions(), std::vector<std::u16string>{u"CE version judge"});
}

TEST_F(SwitchedOnCheck, RadioNewerThanTheKnownOneFailsWithItsOwnBox) {
  g_checkEnabled[kCheckRadio] = 1;
  EXPECT_TRUE(Passes(CeSimDefaultDeviceIdentity()));  // no radio key: passes
  HKEY key = nullptr;
  // The key is created only after the no-key run. Version 0x20080602 passes and the next value up
  // fails, so no newer radio version is accepted.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Builtin\\KORRADIO", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD version = 0x20080602;
  // Four bytes, the size of the REG_DWORD written from version.
  RegSetValueExW(key, u"version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), 4);
  EXPECT_TRUE(Passes(CeSimDefaultDeviceIdentity()));
  version = 0x20080603;
  RegSetValueExW(key, u"version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), 4);
  RegCloseKey(key);
  // This is the only box in the test, since the two earlier runs passed.
  EXPECT_FALSE(Passes(CeSimDefaultDeviceIdentity()));
  EXPECT_EQ(Captions(), std::vector<std::u16string>{u"Incorrect version"});
}

}  // namespace
}  // namespace hotfix_test
