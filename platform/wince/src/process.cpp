// Processes of the device. A program started by CreateProcessW runs on a thread of this
// process (so that it shares the registry and the image with its caller); its process
// handle is that thread's handle. Processes of other programs are records that the
// tool-help snapshot lists and that can be terminated.
#include <map>

#include "internal.h"
#include "wince_app_sim.h"

namespace {

// A program that CreateProcessW can start. Its entry point is found in Programs() under the
// lower-cased file name, so the directory part and the letter case of the caller's path play no
// part.
struct Program {
  CeSimProgramMain main = nullptr;
};

struct Running {  // a process of another program
  std::u16string exeName;
  bool running = true;
  // STILL_ACTIVE while the record runs; after the first TerminateProcess it holds the code passed
  // there, and later calls do not change it.
  DWORD exitCode = STILL_ACTIVE;
  HANDLE ended = nullptr;  // set when it ends; opened handles refer to it
};

// The heap-allocated argument of the thread that CreateProcessW starts. RunProgram takes ownership
// of it; CreateProcessW deletes it only when the thread cannot be created.
struct Start {
  CeSimProgramMain main;
  std::u16string commandLine;
};

// Guards every g_ map, vector and counter below and the Programs() map. It is released before
// SetEvent and CloseHandle are called.
std::mutex g_lock;
std::map<std::u16string, Program>& Programs() {  // by lower-cased file name
  // Allocated once and never freed, so the map is still usable during static destruction.
  // wceload.exe is present from the start, and CeSimRegisterProgram can replace or remove it.
  static auto* p = new std::map<std::u16string, Program>{{u"wceload.exe", Program{CeSimWceload}}};
  return *p;
}
// One entry per CreateProcessW call that passed a name, in call order, including calls for names
// that no program is registered under.
std::vector<CeSimStartedProcess> g_started;
std::map<DWORD, Running> g_running;   // by process id
// Holds only handles returned by OpenProcess. GetExitCodeProcess and TerminateProcess use it to
// tell a handle on another program's record from a thread handle given out by CreateProcessW.
std::map<uintptr_t, DWORD> g_opened;  // handle -> process id
std::map<uintptr_t, std::vector<PROCESSENTRY32>> g_snapshots;
// Index of the next entry Process32NextW returns for each snapshot handle; it is reset to 0 at
// creation and by Process32FirstW.
std::map<uintptr_t, size_t> g_snapshotPos;
// One counter serves both started and added processes, so their ids never collide. The first id is
// 0x1000 and each id after it is one higher.
DWORD g_nextProcessId = 0x1000;

// Keeps the text after the last backslash or slash, so "\Windows\wceload.exe" gives "wceload.exe".
// A path with neither separator is returned whole.
std::u16string FileName(std::u16string_view path) {
  size_t cut = path.find_last_of(u"\\/");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// The unique_ptr frees Start when the program's main returns, and main's return value becomes the
// thread's exit code.
DWORD RunProgram(LPVOID arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  return start->main(start->commandLine.c_str());
}

// The entry is cleared first, so only size, thread count, id and name are set. The name is cut to
// MAX_PATH - 1 characters, which keeps the zeroed last element as its terminator; a 300-character
// name keeps 259.
void Fill(PROCESSENTRY32& e, DWORD id, const std::u16string& exe) {
  e = PROCESSENTRY32{};
  e.dwSize = sizeof e;
  e.cntThreads = 1;
  e.th32ProcessID = id;
  size_t n = std::min<size_t>(exe.size(), MAX_PATH - 1);
  std::copy_n(exe.begin(), n, e.szExeFile);
}

}  // namespace

extern "C" {

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
  if (applicationName == nullptr || info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CeSimProgramMain main = nullptr;
  DWORD id;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = Programs().find(cesim::LowerCase(FileName(applicationName)));
    if (it != Programs().end()) main = it->second.main;
    // Recorded before the program is looked up, so a call for an unregistered program is still
    // listed and still uses up an id, even though it fails.
    g_started.push_back(CeSimStartedProcess{applicationName, commandLine != nullptr ? commandLine : u""});
    id = g_nextProcessId++;
  }
  if (main == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The command line is copied here, so the caller may reuse its buffer as soon as the call
  // returns.
  auto* start = new Start{main, commandLine != nullptr ? commandLine : u""};
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunProgram, start, 0, &threadId);
  if (thread == nullptr) {
    delete start;
    return FALSE;
  }
  // The process handle is the thread handle itself, and GetExitCodeProcess falls through to
  // GetExitCodeThread for it. hThread is registered separately through cesim::AddHandle on the
  // object behind the thread.
  info->hProcess = thread;
  info->hThread = cesim::AddHandle(cesim::FindHandle(thread));
  info->dwProcessId = id;
  info->dwThreadId = threadId;
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_running.find(processId);
  // Both an unknown id and a record that TerminateProcess has already ended fail with
  // ERROR_INVALID_PARAMETER.
  if (it == g_running.end() || !it->second.running) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The new handle is registered on the record's ended event and mapped back to the process id, so
  // later calls on it reach this record.
  HANDLE h = cesim::AddHandle(cesim::FindHandle(it->second.ended));
  g_opened[reinterpret_cast<uintptr_t>(h)] = processId;
  return h;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_opened.find(reinterpret_cast<uintptr_t>(process));
    // Needs both a g_opened entry and a non-null FindHandle result. Any other handle is passed to
    // GetExitCodeThread, which covers processes that CreateProcessW started.
    if (it != g_opened.end() && cesim::FindHandle(process) != nullptr) {
      if (exitCode == nullptr) return FALSE;
      *exitCode = g_running[it->second].exitCode;
      return TRUE;
    }
  }
  return GetExitCodeThread(process, exitCode);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  HANDLE ended = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_opened.find(reinterpret_cast<uintptr_t>(process));
    if (it == g_opened.end() || cesim::FindHandle(process) == nullptr) {
      SetLastError(ERROR_ACCESS_DENIED);  // a program of this process cannot be stopped from outside
      return FALSE;
    }
    // Terminating a record that has already ended changes nothing and still returns TRUE; the
    // first exit code stays.
    Running& r = g_running[it->second];
    if (r.running) {
      r.running = false;
      r.exitCode = exitCode;
      ended = r.ended;
    }
  }
  // The event is set after the lock is released. This wakes anyone waiting on a handle from
  // OpenProcess.
  if (ended != nullptr) SetEvent(ended);
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if ((flags & TH32CS_SNAPPROCESS) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // A manual-reset event is used only as a unique handle value that keys g_snapshots.
  // CloseToolhelp32Snapshot closes it.
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (h == nullptr) return INVALID_HANDLE_VALUE;
  std::lock_guard<std::mutex> lk(g_lock);
  std::vector<PROCESSENTRY32> list;
  PROCESSENTRY32 e;
  // The list starts with this process under the name nk.exe, followed by the running records in
  // ascending id order. Programs started by CreateProcessW run as threads and are not listed.
  Fill(e, GetCurrentProcessId(), u"nk.exe");
  list.push_back(e);
  for (auto& [id, r] : g_running)
    if (r.running) {
      Fill(e, id, r.exeName);
      list.push_back(e);
    }
  g_snapshots[reinterpret_cast<uintptr_t>(h)] = std::move(list);
  g_snapshotPos[reinterpret_cast<uintptr_t>(h)] = 0;
  return h;
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_snapshots.count(reinterpret_cast<uintptr_t>(snapshot)) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Rewinds the cursor, so the Process32NextW call below returns entry 0 again.
    g_snapshotPos[reinterpret_cast<uintptr_t>(snapshot)] = 0;
  }
  return Process32NextW(snapshot, entry);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  // Checked before the lock is taken. dwSize must cover the whole PROCESSENTRY32, because the
  // whole entry is copied out.
  if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_snapshots.find(reinterpret_cast<uintptr_t>(snapshot));
  if (it == g_snapshots.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size_t& pos = g_snapshotPos[it->first];
  // ERROR_NO_MORE_FILES marks the end. Otherwise the cursor advances by one, so calls return the
  // list in order.
  if (pos >= it->second.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = it->second[pos++];
  return TRUE;
}

BOOL CloseToolhelp32Snapshot(HANDLE snapshot) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_snapshots.erase(reinterpret_cast<uintptr_t>(snapshot)) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    g_snapshotPos.erase(reinterpret_cast<uintptr_t>(snapshot));
  }
  // Closes the event made by CreateToolhelp32Snapshot, but only after the snapshot records have
  // been erased.
  return CloseHandle(snapshot);
}

}  // extern "C"

void CeSimRegisterProgram(const WCHAR* exeName, CeSimProgramMain main) {
  std::lock_guard<std::mutex> lk(g_lock);
  std::u16string key = cesim::LowerCase(exeName);
  // A null main removes the registration, so later CreateProcessW calls for that name fail with
  // ERROR_FILE_NOT_FOUND.
  if (main == nullptr) {
    Programs().erase(key);
  } else {
    Programs()[key] = Program{main};
  }
}

std::vector<CeSimStartedProcess> CeSimStartedProcesses() {
  std::lock_guard<std::mutex> lk(g_lock);
  // Returns a copy taken under the lock, so the caller can read it while other threads start
  // processes.
  return g_started;
}

void CeSimClearStartedProcesses() {
  std::lock_guard<std::mutex> lk(g_lock);
  g_started.clear();
}

DWORD CeSimAddRunningProcess(const WCHAR* exeName) {
  // The event is created outside the lock as manual-reset and not signaled. Only the first
  // TerminateProcess on the record sets it.
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::lock_guard<std::mutex> lk(g_lock);
  DWORD id = g_nextProcessId++;
  g_running[id] = Running{exeName, true, STILL_ACTIVE, ended};
  return id;
}

BOOL CeSimProcessExitCode(DWORD processId, DWORD* exitCode) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_running.find(processId);
  // FALSE both for an unknown id and for a record that is still running, so TRUE means the record
  // has ended and the exit code is final.
  if (it == g_running.end() || it->second.running) return FALSE;
  if (exitCode != nullptr) *exitCode = it->second.exitCode;
  return TRUE;
}

void CeSimClearRunningProcesses() {
  std::map<DWORD, Running> old;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // Records are swapped out under the lock and their events closed after it is released.
    // g_opened is cleared as well, so earlier OpenProcess handles no longer resolve to a record.
    old.swap(g_running);
    g_opened.clear();
  }
  for (auto& [id, r] : old) CloseHandle(r.ended);
}
