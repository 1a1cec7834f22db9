// The system's CAB installer as the package meets it: small cabinets made here with gcab,
// each with one thing right or wrong in its provisioning document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "hotfix_fixture.h"

namespace hotfix_test {
namespace {

namespace fs = std::filesystem;

// Packs `files` (name -> contents) into "\<name>" of the private image; false when gcab fails.
bool MakeCabinet(const std::string& name, const std::map<std::string, std::string>& files) {
  // The cabinet is built from a scratch directory inside the image, which is emptied first so that
  // files left by an earlier case cannot slip into this cabinet.
  fs::path stage = camera::test::ImagePath("cab-stage");
  fs::remove_all(stage);
  fs::create_directories(stage);
  // The shell changes into the stage before gcab runs, so each file argument appended below is a
  // bare name and the cabinet's entries carry no directory part.
  std::string command = "cd '" + stage.string() + "' && gcab --create --zip '" + camera::test::ImagePath(name) + "'";
  for (const auto& [file, contents] : files) {
    // Each file is written in binary mode. The temporary stream is closed at the end of the
    // statement, so the contents are on disk before gcab runs.
    std::ofstream(stage / file, std::ios::binary) << contents;
    command += " '" + file + "'";
  }
  // Any nonzero shell status makes the result false, including one from a missing gcab. The stage
  // is removed in either case.
  bool ok = std::system(command.c_str()) == 0;
  fs::remove_all(stage);
  return ok;
}

// Wraps two fragments in a provisioning document: files goes in the FileOperation characteristic
// and registry in the Registry one. Either may be empty, as in the IntegerValue case, which leaves
// that characteristic empty.
std::string Document(const std::string& files, const std::string& registry) {
  return "<?xml version=\"1.0\"?>\n<wap-provisioningdoc>\n"
         "<characteristic type=\"FileOperation\">" +
         files +
         "</characteristic>\n"
         "<characteristic type=\"Registry\">" +
         registry +
         "</characteristic>\n"
         "</wap-provisioningdoc>\n";
}

// Builds a folder characteristic (for example "%CE2%") with a MakeDir and a target file whose
// Extract names source as the cabinet entry to copy. The cases vary each of these three parts
// separately to make exactly one thing wrong.
std::string OneFile(const std::string& folder, const std::string& target, const std::string& source) {
  return "<characteristic type=\"" + folder +
         "\" translation=\"install\"><characteristic type=\"MakeDir\"/>"
         "<characteristic type=\"" +
         target +
         "\" translation=\"install\"><characteristic type=\"Extract\">"
         "<parm name=\"Source\" value=\"" +
         source + "\"/></characteristic></characteristic></characteristic>";
}

// Puts one parm under HKLM\Software\WceloadTest. The value is inserted as given, so callers escape
// XML themselves, as in "a&amp;b".
std::string OneValue(const std::string& name, const std::string& value, const std::string& type) {
  return "<characteristic type=\"HKLM\\Software\\WceloadTest\"><parm name=\"" + name + "\" value=\"" + value +
         "\" datatype=\"" + type + "\"/></characteristic>";
}

// One case: name labels the instance, files is what goes into the cabinet, and exitCode is what
// the installer must return for it.
struct CabCase {
  const char* name;
  std::map<std::string, std::string> files;
  DWORD exitCode;
};
// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const CabCase& c, std::ostream* os) { *os << c.name; }

class Wceload : public HotfixTest, public ::testing::WithParamInterface<CabCase> {};

TEST_P(Wceload, InstallsAWholePackageOrNothing) {
  // The image outlives each case, so a probe left by an earlier success is removed first.
  // Otherwise a failing case could appear to have placed it.
  fs::remove(camera::test::ImagePath("Windows/probe.txt"));
  ASSERT_TRUE(MakeCabinet("Test.cab", GetParam().files));
  EXPECT_EQ(CeSimWceload(u"/noui \\Test.cab"), GetParam().exitCode);
  bool placed = camera::test::ReadImageFile("Windows/probe.txt", nullptr);
  // Dword answers -1 and Text answers "(absent)" for a missing value, so recorded is true when
  // either test value exists.
  bool recorded =
      Dword(u"Software\\WceloadTest", u"Count") != -1 || Text(u"Software\\WceloadTest", u"Name") != u"(absent)";
  if (GetParam().exitCode == 0) {
    // A good cabinet must leave at least one visible effect. Neither good case places both a file
    // and both values.
    EXPECT_TRUE(placed || recorded);
  } else {
    EXPECT_FALSE(placed) << "a failed installation placed a file";
    EXPECT_FALSE(recorded) << "a failed installation recorded a value";
    // "..\\evil.txt" under the folder that receives Windows/probe.txt would resolve to the image
    // root, so this check catches an escape one level up.
    EXPECT_FALSE(camera::test::ReadImageFile("evil.txt", nullptr));
  }
}

// Going by the table, the two good cabinets expect 0, the cabinet without a document and every
// rejected document expect 3, and the cabinet naming a source it does not contain expects 4. The
// last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cabinets, Wceload,
    ::testing::Values(
        CabCase{"FileAndStringValue",
                {{"probe.txt", "probe"},
                 {"_setup.xml",
                  Document(OneFile("%CE2%", "probe.txt", "probe.txt"), OneValue("Name", "a&amp;b", "string"))}},
                0},
        CabCase{"IntegerValue", {{"_setup.xml", Document("", OneValue("Count", "4294967295", "integer"))}}, 0},
        CabCase{"NoProvisioningDocument", {{"probe.txt", "probe"}}, 3},
        CabCase{"MalformedDocument",
                {{"probe.txt", "probe"}, {"_setup.xml", "<wap-provisioningdoc><characteristic type=\"x\">"}},
                3},
        CabCase{"FileNameClimbsOut",
                {{"probe.txt", "probe"}, {"_setup.xml", Document(OneFile("%CE2%", "..\\evil.txt", "probe.txt"), "")}},
                3},
        CabCase{"UnknownFolderMacro",
                {{"probe.txt", "probe"}, {"_setup.xml", Document(OneFile("%CE99%", "probe.txt", "probe.txt"), "")}},
                3},
        CabCase{
            "SourceNotInTheCabinet",
            {{"_setup.xml", Document(OneFile("%CE2%", "probe.txt", "other.txt"), OneValue("Count", "1", "integer"))}},
            4},
        CabCase{"IntegerOutOfRange",
                {{"probe.txt", "probe"},
                 {"_setup.xml",
                  Document(OneFile("%CE2%", "probe.txt", "probe.txt"), OneValue("Count", "4294967296", "integer"))}},
                3},
        CabCase{
            "UnknownDataType",
            {{"probe.txt", "probe"},
             {"_setup.xml", Document(OneFile("%CE2%", "probe.txt", "probe.txt"), OneValue("Count", "1", "binary"))}},
            3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotfixTest, WceloadNeedsOneCabinetThatExists) {
  // With no cabinet, or with two, the installer answers 1. An existing path is not needed to get
  // this answer.
  EXPECT_EQ(CeSimWceload(u"/noui"), 1u);
  EXPECT_EQ(CeSimWceload(u"/noui \\A.cab \\B.cab"), 1u);
  EXPECT_EQ(CeSimWceload(u"/noui \\Missing.cab"), 2u);
}

// The quotes keep the space-containing path as a single argument. Unquoted, it would read as two
// arguments, which the test above answers with 1.
TEST_F(HotfixTest, WceloadTakesAQuotedCabinetPath) {
  ASSERT_TRUE(MakeCabinet("Two words.cab", {{"_setup.xml", Document("", OneValue("Count", "7", "integer"))}}));
  EXPECT_EQ(CeSimWceload(u"/noui \"\\Two words.cab\""), 0u);
  EXPECT_EQ(Dword(u"Software\\WceloadTest", u"Count"), 7);
}

}  // namespace
}  // namespace hotfix_test
