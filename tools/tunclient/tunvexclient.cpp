/*
 * Implements the client side of the tuning protocol over one non-blocking TCP socket. Connect
 * starts the socket layer, connects within the timeout and must read the server's acknowledgement
 * before any request. Each request then goes through Exchange, which sends it whole and reads a
 * reply whose length is fixed by the request code, with a success flag in its first byte. Walk
 * pages through the item list for ListAll and both finders, while Get and Set split a batch across
 * as many requests as the encoders accept. Transport and format failures close the connection
 * through Fail, but refusals from Set and Apply leave it open.
 */
#include "tunvexclient.h"

#include <cstring>
#include <string>

#include "wince_winsock.h"

using namespace tunvex;

TunvexClient::~TunvexClient() { Close(); }

namespace {

SOCKET Sock(int fd) { return SOCKET(fd); }

// 1 ready, 0 timed out, -1 failed.
int WaitOne(int fd, bool forWrite, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Sock(fd), &set);
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

std::string ErrorText(const char* what) { return std::string(what) + ": error " + std::to_string(WSAGetLastError()); }

}  // namespace

// Can be called repeatedly: it closes the socket only while one is open and calls WSACleanup only
// after a successful WSAStartup. This lets the destructor, Connect and Fail all call it.
void TunvexClient::Close() {
  if (m_fd >= 0) closesocket(Sock(m_fd));
  m_fd = -1;
  if (m_started) WSACleanup();
  m_started = false;
}

// Records the message and closes the connection, so every later Exchange reports "not connected"
// until Connect succeeds again.
bool TunvexClient::Fail(const std::string& what) {
  m_error = what;
  Close();
  return false;
}

bool TunvexClient::Connect(const std::string& host, uint16_t port) {
  // Any earlier connection is closed first, so Connect can be retried after a failure.
  Close();
  m_error.clear();
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail("socket start-up failed");
  m_started = true;
  // Only dotted IPv4 text is accepted, plus the name localhost; any other host name fails here.
  u_long addr = inet_addr(host == "localhost" ? "127.0.0.1" : host.c_str());
  if (addr == INADDR_NONE) return Fail("not an IPv4 address: " + host);

  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return Fail(ErrorText("socket"));
  m_fd = int(s);
  u_long nonBlocking = 1;
  // Non-blocking mode lets connect, send and receive each be bounded by m_timeoutMs.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (err == WSAECONNREFUSED) return Fail("connect: connection refused (is the tuning server running?)");
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return Fail("connect: error " + std::to_string(err));
    // A connection that fails shows in the exception set, one that succeeds
    // in the write set.
    fd_set writeSet, exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(s, &writeSet);
    FD_SET(s, &exceptSet);
    timeval tv;
    tv.tv_sec = m_timeoutMs / 1000;
    tv.tv_usec = (m_timeoutMs % 1000) * 1000;
    int rc = select(0, nullptr, &writeSet, &exceptSet, &tv);
    if (rc == 0) return Fail("connect: timed out");
    // Once select reports, SO_ERROR gives the real result. A refusal found this way gets the same
    // message as an immediate one.
    if (rc > 0 && FD_ISSET(s, &exceptSet)) rc = -1;
    int soError = 0;
    int len = sizeof soError;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
    if (soError == WSAECONNREFUSED) return Fail("connect: connection refused (is the tuning server running?)");
    if (rc < 0 || soError != 0) return Fail("connect: error " + std::to_string(soError ? soError : WSAGetLastError()));
  }
  // Each request goes out at once, without waiting for the server to
  // acknowledge the one before.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

  uint8_t ack[kAckSize];
  // The server speaks first: exactly kAckSize bytes must arrive and match. A failed receive has
  // already closed the socket through Fail.
  if (!ReceiveAll(ack, sizeof ack)) return false;
  if (!IsAck(ack, sizeof ack)) return Fail("the server's acknowledgement is not 01 00 01 00 00 00");
  return true;
}

// Loops over partial sends. Each time the socket would block, it waits up to the full timeout for
// room, so a long send can take several timeouts in all.
bool TunvexClient::SendAll(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    int n = send(Sock(m_fd), reinterpret_cast<const char*>(data + done), int(size - done), 0);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      int rc = WaitOne(m_fd, true, m_timeoutMs);
      if (rc == 0) return Fail("send: timed out");
      if (rc < 0) return Fail(ErrorText("send"));
      continue;
    }
    return Fail(ErrorText("send"));
  }
  return true;
}

bool TunvexClient::ReceiveAll(uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    int n = recv(Sock(m_fd), reinterpret_cast<char*>(data + done), int(size - done), 0);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    // A return of 0 is an orderly close by the server, and it fails even in the middle of a reply.
    if (n == 0) return Fail("the server closed the connection");
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
      int rc = WaitOne(m_fd, false, m_timeoutMs);
      if (rc == 0) return Fail("no answer from the server (timed out)");
      if (rc < 0) return Fail(ErrorText("receive"));
      continue;
    }
    return Fail(ErrorText("receive"));
  }
  return true;
}

bool TunvexClient::Exchange(const std::vector<uint8_t>& request, uint16_t code, bool* success,
                            std::vector<uint8_t>* response) {
  if (m_fd < 0) return Fail("not connected");
  if (!SendAll(request.data(), request.size())) return false;
  // The reply is read as exactly ReplySize(code) bytes. A first byte of 1 means success, and the
  // bytes after it are returned as response.
  std::vector<uint8_t> reply(ReplySize(code));
  if (!ReceiveAll(reply.data(), reply.size())) return false;
  if (success) *success = reply[0] == 1;
  if (response) response->assign(reply.begin() + 1, reply.end());
  return true;
}

bool TunvexClient::Version(std::string* version) {
  bool ok = false;
  std::vector<uint8_t> r;
  if (!Exchange(EncodeMiscCommand(kMiscVersion), kCodeMiscCommand, &ok, &r)) return false;
  if (!ok) return Fail("the server refused the version request");
  if (!DecodeVersion(r.data(), r.size(), version)) return Fail("malformed version reply");
  return true;
}

// Asks for the page starting at next, visits its entries in order, and continues from one past the
// last id seen. Ids must rise, and a visitor that returns true ends the walk with success. next is
// 32 bits wide, so after id 0xFFFF it becomes 0x10000 and the walk ends instead of wrapping to 0.
bool TunvexClient::Walk(uint16_t first, const std::function<bool(ListEntry&)>& visit) {
  uint32_t next = first;
  for (;;) {
    bool ok = false;
    std::vector<uint8_t> r;
    if (!Exchange(EncodeGetList(uint16_t(next)), kCodeGetList, &ok, &r)) return false;
    if (!ok) return Fail("the server refused the list request");
    ListPage page;
    if (!DecodeGetList(r.data(), r.size(), &page)) return Fail("malformed list reply");
    for (ListEntry& e : page.entries) {
      if (e.id < next) return Fail("list reply goes backwards");
      next = uint32_t(e.id) + 1;
      if (visit(e)) return true;
    }
    if (!page.more || next > 0xFFFF) return true;
    // A page that claims more entries but holds none would repeat the same request forever, so it
    // fails.
    if (page.entries.empty()) return Fail("list reply makes no progress");
  }
}

bool TunvexClient::ListAll(std::vector<ListEntry>* items) {
  items->clear();
  return Walk(0, [items](ListEntry& e) {
    items->push_back(std::move(e));
    return false;
  });
}

bool TunvexClient::FindById(uint16_t id, std::optional<ListEntry>* item) {
  item->reset();
  // The page from `id` on starts with it when it is listed.
  return Walk(id, [&](ListEntry& e) {
    // If the page's first entry has another id, id is not listed, and item stays empty while the
    // call still succeeds.
    if (e.id == id) *item = std::move(e);
    return true;
  });
}

// Walks the list from the start until a name matches exactly. A name not found leaves item empty
// and returns true.
bool TunvexClient::FindByName(const std::string& name, std::optional<ListEntry>* item) {
  item->reset();
  return Walk(0, [&](ListEntry& e) {
    if (e.name != name) return false;
    *item = std::move(e);
    return true;
  });
}

bool TunvexClient::Get(const std::vector<ParmRef>& refs, std::vector<std::optional<std::string>>* texts,
                       bool* changesPending) {
  // Every ref gets a slot that stays nullopt until it is answered. Each answer must match its
  // ref's id and index, in order.
  texts->assign(refs.size(), std::nullopt);
  size_t at = 0;
  while (at < refs.size()) {
    size_t taken = 0;
    std::vector<uint8_t> req = EncodeGetParms(refs.data() + at, refs.size() - at, &taken);
    bool ok = false;
    std::vector<uint8_t> r;
    if (!Exchange(req, kCodeGetParms, &ok, &r)) return false;
    if (!ok) return Fail("the server refused the read request");
    ParmsAnswer a;
    if (!DecodeGetParms(r.data(), r.size(), &a) || a.values.size() > taken) return Fail("malformed read reply");
    // Each reply overwrites the flag, so the caller sees the last reply's value.
    if (changesPending) *changesPending = a.changesPending;
    // The server stops at the first element it cannot answer (skip that one)
    // or when its block is full (ask again from there).
    const bool skip = a.values.size() < taken && !ParmsAnswerFull(a);
    for (size_t i = 0; i < a.values.size(); ++i) {
      const ParmRef& want = refs[at + i];
      if (a.values[i].id != want.id || a.values[i].index != want.index) return Fail("read reply out of order");
      (*texts)[at + i] = std::move(a.values[i].text);
    }
    // For example, with 10 refs and 6 taken, 4 answers from a block that is not full fill slots 0
    // to 3, leave slot 4 empty, and the next request starts at 5. If the block was full, it starts
    // at 4.
    at += a.values.size() + (skip ? 1 : 0);
  }
  return true;
}

bool TunvexClient::Set(const std::vector<ParmWrite>& writes, bool* changesPending) {
  size_t at = 0;
  m_refused = false;
  while (at < writes.size()) {
    size_t taken = 0;
    std::vector<uint8_t> req = EncodeSetParms(writes.data() + at, writes.size() - at, &taken);
    // Zero taken means even the first remaining write cannot be encoded alone; failing here stops
    // an endless loop.
    if (taken == 0) return Fail("value text too long or not a plain text: " + writes[at].text.substr(0, 40));
    bool ok = false;
    std::vector<uint8_t> r;
    if (!Exchange(req, kCodeSetParms, &ok, &r)) return false;
    // A refusal ends the run with m_refused set and the connection still open; writes from earlier
    // requests in the batch stay written.
    if (!ok) {
      m_refused = true;
      m_error = "the server refused a value of the write request";
      return false;
    }
    bool pending = false;
    if (!DecodePendingFlag(r.data(), r.size(), &pending)) return Fail("malformed write reply");
    if (changesPending) *changesPending = pending;
    at += taken;
  }
  return true;
}

bool TunvexClient::Apply(bool* changesPending) {
  bool ok = false;
  std::vector<uint8_t> r;
  if (!Exchange(EncodeMiscCommand(kMiscApply), kCodeMiscCommand, &ok, &r)) return false;
  bool pending = false;
  // The pending flag is decoded even when the apply was refused, so the caller sees it either way.
  if (!DecodePendingFlag(r.data(), r.size(), &pending)) return Fail("malformed apply reply");
  if (changesPending) *changesPending = pending;
  if (!ok) {
    // The camera could not use the values and went back to its last good
    // ones; the connection goes on.
    m_error = "the camera refused the values and kept its last good ones";
    return false;
  }
  return true;
}
