// The host's file system: reading, appending, the "fs:/" mapping and the errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostsession.h"
#include "ifilesystem.h"
#include "fifo_in_place.h"
#include "image_copy.h"
#include "orbhost_test.h"

namespace {

using camera::test::HostTest;

class FileSystemTest : public HostTest {
 protected:
  // Every test needs a file-system object; the ASSERT ends the test at once when the class cannot
  // be created, leaving fs_ null for TearDown to skip.
  void SetUp() override {
    HostTest::SetUp();
    fs_ = Create<IFileSystem>(ZUEUID_CLASS_FILESYSTEM);
    ASSERT_NE(nullptr, fs_);
  }
  // The file system is released before the base fixture tears the host down, so the host object
  // count below can reach its starting value.
  void TearDown() override {
    if (fs_) fs_->Release();
    HostTest::TearDown();
  }
  IFileSystem* fs_ = nullptr;
};

TEST_F(FileSystemTest, AppendsToFilesInTheFileSpaceAndReadsThemBack) {
  // Counted before any file is opened, so the last check shows that every IFile created here was
  // freed once released.
  const int32_t liveBefore = OrbhostTest_LiveHostObjects();
  // Removed first so the two appends build the file from nothing and the content check sees
  // exactly the two lines.
  camera::test::RemoveImageFile("fs/~0x0106fa8a/tunvex_log.txt");
  // Each line gets its own open, so the second open proves that append mode keeps what the first
  // one wrote.
  for (const char* line : {"first line\r\n", "second line\r\n"}) {
    IFile* f = nullptr;
    ASSERT_EQ(PVL_OK, fs_->Open("fs:/~0x0106fa8a/tunvex_log.txt", PVL_FILE_APPEND, &f));
    uint32_t written = 0;
    EXPECT_EQ(PVL_OK, f->Write(line, static_cast<uint32_t>(std::strlen(line)), &written));
    EXPECT_EQ(std::strlen(line), written);
    EXPECT_EQ(PVL_OK, f->Close());
    // After a close the object stays alive but refuses a second close and any further write with
    // the same not-ready code.
    EXPECT_EQ(PVL_E_NOTREADY, f->Close());
    EXPECT_EQ(PVL_E_NOTREADY, f->Write("x", 1, &written));
    f->Release();
  }
  std::string content;
  // The "fs:/" prefix maps onto the "fs/" directory of the test image, so the helper reads the
  // same bytes directly.
  ASSERT_TRUE(camera::test::ReadImageFile("fs/~0x0106fa8a/tunvex_log.txt", &content));
  EXPECT_EQ("first line\r\nsecond line\r\n", content);

  IFile* f = nullptr;
  ASSERT_EQ(PVL_OK, fs_->Open("fs:/~0x0106fa8a/tunvex_log.txt", PVL_FILE_READ, &f));
  // 64 bytes hold the whole 25-byte file, so one read returns all of it and the next read finds
  // the end.
  char buf[64] = {};
  uint32_t got = 0;
  EXPECT_EQ(PVL_OK, f->Read(buf, sizeof buf, &got));
  EXPECT_EQ(content.size(), got);
  EXPECT_EQ(content, std::string(buf, got));
  EXPECT_EQ(PVL_OK, f->Read(buf, sizeof buf, &got));
  EXPECT_EQ(0u, got);                                       // end of file
  EXPECT_EQ(PVL_E_UNSUPPORTED, f->Write("x", 1, nullptr));  // opened for reading
  f->Release();                                             // releasing an open file closes it

  // A device path reaches the same file.
  ASSERT_EQ(PVL_OK, fs_->Open("\\fs\\~0x0106fa8a\\tunvex_log.txt", PVL_FILE_READ, &f));
  f->Release();
  // Equal counts mean that each IFile from every open, including the one only released and never
  // closed, was freed.
  EXPECT_EQ(liveBefore, OrbhostTest_LiveHostObjects());
}

TEST_F(FileSystemTest, FlagFileProbeAndBadRequests) {
  camera::test::RemoveImageFile("fs/~0x0106fa8a/_TunvexEnabled.flg");
  // A non-null sentinel: the check below proves that a failed Open writes nullptr over it rather
  // than leaving it as it was.
  IFile* f = reinterpret_cast<IFile*>(1);
  EXPECT_EQ(PVL_E_NOTFOUND, fs_->Open("fs:/~0x0106fa8a/_TunvexEnabled.flg", PVL_FILE_READ, &f));
  EXPECT_EQ(nullptr, f);
  // An empty file is enough; the probe only has to find the file.
  camera::test::WriteImageFile("fs/~0x0106fa8a/_TunvexEnabled.flg", "");
  ASSERT_EQ(PVL_OK, fs_->Open("fs:/~0x0106fa8a/_TunvexEnabled.flg", PVL_FILE_READ, &f));
  f->Release();

  struct Case {
    const char* path;
    uint32_t mode;
    PvlResult result;
  } cases[] = {
      {"fs:/~0x0106fa8a/_TunvexEnabled.flg", 0, PVL_E_BADARG},
      {"fs:/~0x0106fa8a/_TunvexEnabled.flg", 3, PVL_E_BADARG},
      {"fs:/~0x0106fa8a", PVL_FILE_READ, PVL_E_FAIL},  // a directory
      {"fs:/~0x0106fa8a", PVL_FILE_APPEND, PVL_E_FAIL},
      {"fs:/nowhere/deeper/file.txt", PVL_FILE_READ, PVL_E_NOTFOUND},
  };
  // Each row must fail with its own code and still clear the out pointer; modes 0 and 3 are bad
  // arguments, a directory is a general failure and a missing directory is not found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IFile* g = reinterpret_cast<IFile*>(1);
    EXPECT_EQ(c.result, fs_->Open(c.path, c.mode, &g));
    EXPECT_EQ(nullptr, g);
  }
  // Null path and null out pointer are refused before anything is looked up.
  EXPECT_EQ(PVL_E_NULLPTR, fs_->Open(nullptr, PVL_FILE_READ, &f));
  EXPECT_EQ(PVL_E_NULLPTR, fs_->Open("fs:/x", PVL_FILE_READ, nullptr));
}

// A FIFO in the file space is refused at once, for reading and appending alike: its
// open would otherwise wait for the other end for ever.
TEST_F(FileSystemTest, AFifoIsRefusedNotWaitedOn) {
  // Made() reports whether the FIFO could be created; without it the test has nothing to check.
  camera::test::FifoInPlace fifo("fs/~0x0106fa8a/fifo.txt");
  ASSERT_TRUE(fifo.Made());
  for (uint32_t mode : {PVL_FILE_READ, PVL_FILE_APPEND}) {
    SCOPED_TRACE(mode);
    IFile* f = reinterpret_cast<IFile*>(1);
    // Both modes return the general failure at once, with the out pointer cleared.
    EXPECT_EQ(PVL_E_FAIL, fs_->Open("fs:/~0x0106fa8a/fifo.txt", mode, &f));
    EXPECT_EQ(nullptr, f);
  }
  EXPECT_FALSE(fifo.Rescued());
}

}  // namespace
