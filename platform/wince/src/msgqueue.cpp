// Point-to-point message queues: a shared, bounded queue of messages with read and
// write ends that are handles of their own.
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "internal.h"

namespace cesim {
namespace {

// Every end of one queue holds it through a shared_ptr, so it lives as long as any end stays open;
// the end objects keep readers and writers current, and both directions wait on the one wakes
// list.
struct Queue {
  std::u16string key;  // lower-cased name, empty when unnamed
  DWORD flags = 0;
  DWORD maxMessages = 0;
  DWORD cbMaxMessage = 0;
  // The highest number of messages queued at once, raised in WriteMsgQueue and reported as
  // dwMaxQueueMessages.
  DWORD maxSeen = 0;
  struct Message {
    std::vector<BYTE> data;
    DWORD flags;
  };
  std::deque<Message> messages;
  // The storage of messages already read, for the next ones: a queue that carries a
  // message a frame allocates nothing once it runs.
  std::vector<std::vector<BYTE>> spare;
  // Counts of open ends: the QueueEnd constructor raises one, Closed lowers it, and Broken reads
  // the other side's count.
  DWORD readers = 0;
  DWORD writers = 0;
  WakeList wakes;  // the waits on any of its ends: messages and ends are their state
  // A maxMessages of 0 means unbounded. With maxMessages 2 and two messages queued this is false,
  // so a writer waits until a read pops one.
  bool HasRoom() const { return maxMessages == 0 || messages.size() < maxMessages; }
};

// The object behind one queue handle: one direction of access to the shared Queue.
struct QueueEnd : KObject {
  QueueEnd(std::shared_ptr<Queue> queue, bool reader, DWORD flags)
      : KObject(Kind::QueueEnd), q(std::move(queue)), read(reader), handleFlags(flags) {
    if (read)
      ++q->readers;
    else
      ++q->writers;
  }
  std::shared_ptr<Queue> q;
  bool read;
  DWORD handleFlags;
  bool closed = false;
  bool Waitable() const override { return true; }
  // A read end is signaled while a message waits and a write end while there is room, so a wait on
  // a write end of an unbounded queue ends at once.
  bool Signaled() const override { return read ? !q->messages.empty() : q->HasRoom(); }
  // The list belongs to the queue, so a change made through any end wakes the waiters on every end
  // of that queue.
  WakeList& Wakes() override { return q->wakes; }
  void Closed() override {
    // The flag makes the count drop only once, however often Closed runs.
    if (closed) return;
    closed = true;
    if (read)
      --q->readers;
    else
      --q->writers;
  }
  // The queue's creation flags and this handle's own flags can each allow a broken queue.
  bool AllowBroken() const { return ((q->flags | handleFlags) & MSGQUEUE_ALLOW_BROKEN) != 0; }
  // True when the other side has no open end and the queue does not allow that.
  bool Broken() const { return !AllowBroken() && (read ? q->writers == 0 : q->readers == 0); }
};

// Names hold weak_ptrs, so a name does not keep its queue alive: once every end has closed, lock()
// yields null and the next create with that name makes a new queue and replaces the entry.
std::map<std::u16string, std::weak_ptr<Queue>>& QueueNames() {
  static auto* n = new std::map<std::u16string, std::weak_ptr<Queue>>;
  return *n;
}

// Only the size field is checked here; each caller checks the other fields it uses.
bool CheckOptions(const MSGQUEUEOPTIONS* o) {
  if (o == nullptr || o->dwSize != sizeof(MSGQUEUEOPTIONS)) return false;
  return true;
}

}  // namespace
}  // namespace cesim

using namespace cesim;

extern "C" {

HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options) {
  if (!CheckOptions(options) || options->cbMaxMessage == 0 ||
      (options->dwFlags & ~(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name != nullptr && wcslen(name) >= MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KernelHold lk;
  std::shared_ptr<Queue> q;
  bool existed = false;
  // Names are compared lower-cased, so "Q" and "q" name the same queue.
  std::u16string key = (name != nullptr) ? LowerCase(name) : std::u16string();
  if (!key.empty()) {
    auto it = QueueNames().find(key);
    if (it != QueueNames().end()) q = it->second.lock();
    existed = q != nullptr;
  }
  // An existing queue keeps the options it was created with; a later create only chooses the new
  // end's direction and handle flags, and still returns a new handle with ERROR_ALREADY_EXISTS.
  if (!q) {
    q = std::make_shared<Queue>();
    q->key = key;
    q->flags = options->dwFlags;
    q->maxMessages = options->dwMaxMessages;
    q->cbMaxMessage = options->cbMaxMessage;
    if (!key.empty()) QueueNames()[key] = q;
  }
  auto end = std::make_shared<QueueEnd>(q, options->bReadAccess != FALSE, options->dwFlags);
  HANDLE h = AddHandleLocked(end);
  // The new end changes a reader or writer count, which can change Broken for waiters on the other
  // side, so they are woken to check again.
  end->Changed();
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMsgQueue(HANDLE /*sourceProcess*/, HANDLE queue, LPMSGQUEUEOPTIONS options) {
  if (!CheckOptions(options)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KernelHold lk;
  auto src = FindAsLocked<QueueEnd>(queue, Kind::QueueEnd);
  if (!src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The new end joins the source end's queue, and its direction comes from the options, not from
  // the source end: a read end can open a write end.
  auto end = std::make_shared<QueueEnd>(src->q, options->bReadAccess != FALSE, options->dwFlags);
  HANDLE h = AddHandleLocked(end);
  end->Changed();
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeoutMs, DWORD* flags) {
  KernelHold lk;
  auto end = FindAsLocked<QueueEnd>(queue, Kind::QueueEnd);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!end->read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr || bytesRead == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& q = *end->q;
  // Messages already written are delivered even when the writers have gone.
  bool ok =
      WaitLocked(lk.Lock(), timeoutMs, q.wakes, [&] { return !q.messages.empty() || end->Broken() || end->closed; });
  if (end->closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An empty queue after a wait that succeeded means it ended on Broken, not on a message.
  if (q.messages.empty()) {
    SetLastError(ok ? ERROR_PIPE_NOT_CONNECTED : ERROR_TIMEOUT);
    return FALSE;
  }
  auto& m = q.messages.front();
  const DWORD size = static_cast<DWORD>(m.data.size());
  // The reader's memory may fault (a client's bad pointer): the call fails and the
  // message stays queued, as it does when it finds too little room.
  if (!CopyGuarded(bytesRead, &size, sizeof size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (size > bufferSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!CopyGuarded(buffer, m.data.data(), size) || (flags && !CopyGuarded(flags, &m.flags, sizeof m.flags))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Buffers are kept for later writes, at most maxMessages of them, or 16 for an unbounded queue.
  if (q.spare.size() < (q.maxMessages ? q.maxMessages : 16)) q.spare.push_back(std::move(m.data));
  q.messages.pop_front();
  q.wakes.Changed();
  return TRUE;
}

BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD dataSize, DWORD timeoutMs, DWORD flags) {
  KernelHold lk;
  auto end = FindAsLocked<QueueEnd>(queue, Kind::QueueEnd);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (end->read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && dataSize != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& q = *end->q;
  // A zero-length message passes this check, since CreateMsgQueue rejects a cbMaxMessage of 0.
  if (dataSize > q.cbMaxMessage) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The counts can change during the wait, so Broken is checked again after it.
  if (end->Broken()) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return FALSE;
  }
  bool ok = WaitLocked(lk.Lock(), timeoutMs, q.wakes, [&] { return q.HasRoom() || end->Broken() || end->closed; });
  if (end->closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Broken is checked before the wait's result, so a queue that broke while waiting reports not
  // connected rather than a timeout.
  if (end->Broken()) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return FALSE;
  }
  if (!ok) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  std::vector<BYTE> data;
  if (!q.spare.empty()) {
    data = std::move(q.spare.back());
    q.spare.pop_back();
  }
  // resize keeps a reused buffer's capacity, so no allocation happens when an earlier message was
  // at least as large.
  data.resize(dataSize);
  // The writer's memory may fault (a client's bad pointer): nothing is queued.
  if (!CopyGuarded(data.data(), buffer, dataSize)) {
    // The buffer goes back to the spares, so a failed copy does not lose it.
    q.spare.push_back(std::move(data));
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q.messages.push_back({std::move(data), flags});
  if (q.messages.size() > q.maxSeen) q.maxSeen = static_cast<DWORD>(q.messages.size());
  q.wakes.Changed();
  return TRUE;
}

BOOL GetMsgQueueInfo(HANDLE queue, LPMSGQUEUEINFO info) {
  KernelHold lk;
  auto end = FindAsLocked<QueueEnd>(queue, Kind::QueueEnd);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (info == nullptr || info->dwSize != sizeof(MSGQUEUEINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Queue& q = *end->q;
  info->dwFlags = q.flags;
  info->dwMaxMessages = q.maxMessages;
  info->cbMaxMessage = q.cbMaxMessage;
  info->dwCurrentMessages = static_cast<DWORD>(q.messages.size());
  info->dwMaxQueueMessages = q.maxSeen;
  // The counts are narrowed to WORD for the info structure.
  info->wNumReaders = static_cast<WORD>(q.readers);
  info->wNumWriters = static_cast<WORD>(q.writers);
  return TRUE;
}

BOOL CloseMsgQueue(HANDLE queue) {
  {
    KernelHold lk;
    auto end = FindAsLocked<QueueEnd>(queue, Kind::QueueEnd);
    if (!end) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // A handle of another kind has already failed above with ERROR_INVALID_HANDLE; only queue ends
  // reach CloseHandle.
  return CloseHandle(queue);
}

}  // extern "C"
