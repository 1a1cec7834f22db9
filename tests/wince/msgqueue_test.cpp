// Point-to-point message queues.
#include <gtest/gtest.h>

#include <cstring>

#include "queueoptions.h"
#include "wince.h"
#include "wince_sim.h"

namespace {

constexpr DWORD kLong = 10000;

// Each test gets a write end and a read end created under the same name, so both reach one queue.
// The QueueOptions defaults limit it to 2 messages of at most 20 bytes each, and the tests below
// count on those limits.
class MsgQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = QueueOptions(FALSE);
    auto r = QueueOptions(TRUE);
    writer = CreateMsgQueue(u"CamAsyncMSGQueue", &w);
    reader = CreateMsgQueue(u"CamAsyncMSGQueue", &r);
    // A fatal assert here skips the test body, but TearDown still runs and closes whichever handle
    // is non-null.
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
  }
  void TearDown() override {
    // A test that closes an end itself sets the member to nullptr, so the handle is not closed a
    // second time here.
    if (writer) CloseMsgQueue(writer);
    if (reader) CloseMsgQueue(reader);
  }
  HANDLE writer = nullptr;
  HANDLE reader = nullptr;

  // A thread blocked in a read of `reader` that waits for ever; it ends with the
  // read's error (0 if it read).
  HANDLE StartBlockedRead() {
    // The lambda captures nothing, so it converts to a thread routine and gets the reader handle
    // through its LPVOID argument. Callers first make a 30 ms wait on the thread to see that the
    // read is still blocked.
    return CreateThread(
        nullptr, 0,
        [](LPVOID r) -> DWORD {
          char out[20];
          DWORD n = 0, flags = 0;
          return ReadMsgQueue(static_cast<HANDLE>(r), out, sizeof out, &n, INFINITE, &flags) ? 0 : GetLastError();
        },
        reader, 0, nullptr);
  }
  // Waits up to kLong for the thread to end, then compares its exit code with the expected one. It
  // also closes the thread handle, so callers must not close it again.
  static void ExpectReadEndedWith(HANDLE th, DWORD error) {
    ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, error);
    CloseHandle(th);
  }
};

TEST_F(MsgQueue, NamedEndsShareMessagesInOrder) {
  char a[20] = "first", b[20] = "second";
  // The lengths 6 and 7 count each word's terminating NUL, so EXPECT_STREQ can read the copies
  // back.
  EXPECT_TRUE(WriteMsgQueue(writer, a, 6, 0, 0));
  // The flags given to each write come back to the reader with that message: 0 with the first and
  // MSGQUEUE_MSGALERT with the second.
  EXPECT_TRUE(WriteMsgQueue(writer, b, 7, 0, MSGQUEUE_MSGALERT));
  char out[20] = {};
  DWORD n = 0, flags = 0;
  // A timeout of 0 returns at once, which is enough because the message is already queued.
  EXPECT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  EXPECT_EQ(n, 6u);
  EXPECT_STREQ(out, "first");
  EXPECT_EQ(flags, 0u);
  EXPECT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  EXPECT_STREQ(out, "second");
  EXPECT_EQ(flags, MSGQUEUE_MSGALERT);
}

TEST_F(MsgQueue, EndsAreSignalledByRoomAndByMessages) {
  char m[4] = {1, 2, 3, 4};
  // An end can be waited on. The read end is signalled while messages are queued, and the write
  // end while there is room.
  EXPECT_EQ(WaitForSingleObject(reader, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
  EXPECT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
  EXPECT_EQ(WaitForSingleObject(reader, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_TIMEOUT);  // full (2 messages)
  // Waiting does not consume: the reader is still signalled.
  EXPECT_EQ(WaitForSingleObject(reader, 0), WAIT_OBJECT_0);
}

// With the queue at its limit of 2, a 30 ms write fails, and so does a 30 ms read on the emptied
// queue. SetLastError(0) before each one makes sure the ERROR_TIMEOUT that is checked comes from
// that call.
TEST_F(MsgQueue, FullQueueWriteTimesOutAndEmptyReadTimesOut) {
  char m[4] = {};
  ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
  ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
  SetLastError(0);
  EXPECT_FALSE(WriteMsgQueue(writer, m, 4, 30, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  DWORD n = 0, flags = 0;
  char out[20];
  ASSERT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  ASSERT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  SetLastError(0);
  EXPECT_FALSE(ReadMsgQueue(reader, out, sizeof out, &n, 30, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST_F(MsgQueue, BlockedWriterGoesOnWhenTheReaderMakesRoom) {
  char m[4] = {};
  ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
  ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
  // The queue is already full, so this INFINITE write blocks until a read makes room.
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID w) -> DWORD {
        char x[4] = {9, 9, 9, 9};
        return WriteMsgQueue(static_cast<HANDLE>(w), x, 4, INFINITE, 0) ? 0 : GetLastError();
      },
      writer, 0, nullptr);
  char out[20];
  DWORD n = 0, flags = 0;
  // Checks that the thread is still blocked before the main thread reads.
  EXPECT_EQ(WaitForSingleObject(th, 30), WAIT_TIMEOUT);
  ASSERT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, 0u);
  // Two messages remain: an older zero message, then the thread's. Reading the 9 second shows that
  // the blocked write was queued after the earlier messages.
  ASSERT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  ASSERT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  EXPECT_EQ(out[0], 9);
  CloseHandle(th);
}

TEST_F(MsgQueue, SizesAndAccessAreChecked) {
  char big[21] = {};
  SetLastError(0);
  // 21 bytes is one more than the 20-byte limit from QueueOptions.
  EXPECT_FALSE(WriteMsgQueue(writer, big, 21, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Writing through the read end, or reading through the write end, fails with ERROR_ACCESS_DENIED
  // whatever the sizes are.
  EXPECT_FALSE(WriteMsgQueue(reader, big, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DWORD n = 0, flags = 0;
  EXPECT_FALSE(ReadMsgQueue(writer, big, 4, &n, 0, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A reader's buffer that is too small: the message stays for a retry.
  ASSERT_TRUE(WriteMsgQueue(writer, big, 16, 0, 0));
  char small[8];
  EXPECT_FALSE(ReadMsgQueue(reader, small, sizeof small, &n, 0, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // On a short buffer, n still gets the 16-byte size of the waiting message, so the caller can
  // retry with a larger buffer, as the next line does.
  EXPECT_EQ(n, 16u);
  EXPECT_TRUE(ReadMsgQueue(reader, big, sizeof big, &n, 0, &flags));
  EXPECT_EQ(n, 16u);
  // The queue is empty here, so getting ERROR_INVALID_PARAMETER rather than ERROR_TIMEOUT shows
  // that the null buffer is checked before the read looks for a message.
  EXPECT_FALSE(ReadMsgQueue(reader, nullptr, 20, &n, 0, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(MsgQueue, ClosedReaderBreaksTheQueueForWriters) {
  ASSERT_TRUE(CloseMsgQueue(reader));
  reader = nullptr;
  char m[4] = {};
  SetLastError(0);
  // With no reader left, the write fails at once instead of queueing the message. Compare
  // AllowBrokenWritesWithoutAReader.
  EXPECT_FALSE(WriteMsgQueue(writer, m, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

TEST_F(MsgQueue, ReaderGetsWhatWasWrittenThenSeesTheBrokenQueue) {
  char m[4] = {5};
  ASSERT_TRUE(WriteMsgQueue(writer, m, 1, 0, 0));
  ASSERT_TRUE(CloseMsgQueue(writer));
  writer = nullptr;
  char out[20];
  DWORD n = 0, flags = 0;
  // Closing the writer does not drop messages already queued.
  EXPECT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
  EXPECT_EQ(out[0], 5);
  SetLastError(0);
  // If the read had waited instead, the error would be ERROR_TIMEOUT.
  EXPECT_FALSE(ReadMsgQueue(reader, out, sizeof out, &n, kLong, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

TEST_F(MsgQueue, BlockedReaderWakesWhenTheLastWriterCloses) {
  HANDLE th = StartBlockedRead();
  EXPECT_EQ(WaitForSingleObject(th, 30), WAIT_TIMEOUT);
  // Closing the only writer is what ends the INFINITE read.
  CloseMsgQueue(writer);
  writer = nullptr;
  ExpectReadEndedWith(th, ERROR_PIPE_NOT_CONNECTED);
}

// A thread blocked on one end wakes for what is done through another end of the queue.
TEST_F(MsgQueue, AWaitOnOneEndWakesForWorkThroughAnother) {
  // The two cases share one queue, which the loop drains after each case.
  struct Case {
    const char* what;
    bool fillFirst;     // the queue starts full
    bool waitOnReader;  // else on the writer
  } cases[] = {{"a read end is signalled by a write", false, true},
               {"a write end is signalled by a read making room", true, false}};
  char m[4] = {1, 2, 3, 4}, out[20];
  DWORD n = 0, flags = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fillFirst) {
      ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
      ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
    }
    HANDLE waited = c.waitOnReader ? reader : writer;
    // The thread returns WaitForSingleObject's own result, so an exit code of WAIT_OBJECT_0 means
    // the wait was satisfied and did not time out.
    HANDLE th = CreateThread(
        nullptr, 0, [](LPVOID h) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(h), kLong); }, waited, 0,
        nullptr);
    // Blocked before the work is done, so that the work is what wakes it.
    for (DWORD start = GetTickCount(); CeSimWaitingThreads(waited) == 0 && GetTickCount() - start < kLong;) Sleep(1);
    ASSERT_EQ(CeSimWaitingThreads(waited), 1u);
    if (c.waitOnReader)
      ASSERT_TRUE(WriteMsgQueue(writer, m, 4, 0, 0));
    else
      ASSERT_TRUE(ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags));
    ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(th, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(th);
    // Each case leaves one message behind (the write in the first, the remaining fill message in
    // the second), so reading until failure empties the queue for the next case.
    while (ReadMsgQueue(reader, out, sizeof out, &n, 0, &flags)) {
    }
  }
}

// A blocked read ends with an error, and loses nothing, when its own handle is closed.
TEST_F(MsgQueue, BlockedReadEndsWhenItsHandleIsClosed) {
  HANDLE th = StartBlockedRead();
  EXPECT_EQ(WaitForSingleObject(th, 30), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseMsgQueue(reader));
  reader = nullptr;
  // Closing the handle the read is blocked on wakes it with ERROR_INVALID_HANDLE, not
  // ERROR_PIPE_NOT_CONNECTED.
  ExpectReadEndedWith(th, ERROR_INVALID_HANDLE);
}

TEST(MsgQueueAlone, AllowBrokenWritesWithoutAReader) {
  // MSGQUEUE_ALLOW_BROKEN lets the write below succeed with no reader. The 20-byte message exactly
  // fits the limit.
  auto w = QueueOptions(FALSE, 10, 20, MSGQUEUE_ALLOW_BROKEN);
  HANDLE writer = CreateMsgQueue(u"CamAsyncMSGQueue", &w);
  ASSERT_NE(writer, nullptr);
  char m[20] = {};
  EXPECT_TRUE(WriteMsgQueue(writer, m, 20, 0, 0));
  auto r = QueueOptions(TRUE);
  // Opening a new end from the writer's handle gives it the read access set in r. It still finds
  // the message that was written before it existed.
  HANDLE reader = OpenMsgQueue(GetCurrentProcess(), writer, &r);
  ASSERT_NE(reader, nullptr);
  DWORD n = 0, flags = 0;
  EXPECT_TRUE(ReadMsgQueue(reader, m, sizeof m, &n, 0, &flags));
  EXPECT_EQ(n, 20u);
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  // GetMsgQueueInfo through either end reports the limits and the current count of ends: one
  // reader and one writer here.
  EXPECT_TRUE(GetMsgQueueInfo(writer, &info));
  EXPECT_EQ(info.dwMaxMessages, 10u);
  EXPECT_EQ(info.wNumReaders, 1);
  EXPECT_EQ(info.wNumWriters, 1);
  CloseMsgQueue(reader);
  CloseMsgQueue(writer);
}

TEST(MsgQueueAlone, UnnamedQueueIsReachedThroughOpenMsgQueue) {
  auto r = QueueOptions(TRUE, 1, 16);
  // With no name, the only way to make another end is OpenMsgQueue on this handle.
  HANDLE reader = CreateMsgQueue(nullptr, &r);
  auto w = QueueOptions(FALSE);
  w.cbMaxMessage = 0;  // an opener's limits are not used
  HANDLE writer = OpenMsgQueue(GetCallerProcess(), reader, &w);
  ASSERT_NE(writer, nullptr);
  char m[16] = {7};
  // The 16-byte write succeeds even though the opener's cbMaxMessage is 0, so the creator's limits
  // apply.
  EXPECT_TRUE(WriteMsgQueue(writer, m, 16, 0, 0));
  EXPECT_FALSE(WriteMsgQueue(writer, m, 16, 0, 0));  // bounded at one
  // A write with timeout 0 on the full one-message queue fails with ERROR_TIMEOUT.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  CloseMsgQueue(writer);
  CloseMsgQueue(reader);
}

TEST(MsgQueueAlone, BadOptionsAndHandles) {
  MSGQUEUEOPTIONS bad = QueueOptions(TRUE);
  // Any dwSize other than the one QueueOptions sets makes the options invalid.
  bad.dwSize = 12;
  SetLastError(0);
  EXPECT_EQ(CreateMsgQueue(u"x", &bad), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateMsgQueue(u"x", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A zero maximum message size is refused. The error code is not checked here.
  auto zero = QueueOptions(TRUE, 1, 0);
  EXPECT_EQ(CreateMsgQueue(u"x", &zero), nullptr);
  auto o = QueueOptions(FALSE);
  // An event is a real handle but not a queue, so opening, writing and closing through it each
  // give ERROR_INVALID_HANDLE.
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), ev, &o), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  char m[4] = {};
  EXPECT_FALSE(WriteMsgQueue(ev, m, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(WriteMsgQueue(nullptr, m, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseMsgQueue(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(ev);
  // A closed queue handle.
  HANDLE q = CreateMsgQueue(nullptr, &o);
  CloseMsgQueue(q);
  // Using a queue handle after it is closed also gives ERROR_INVALID_HANDLE.
  EXPECT_FALSE(WriteMsgQueue(q, m, 4, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
