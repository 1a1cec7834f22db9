// The headless shell: windows, their message queues, painting, message boxes, the
// Pocket PC menu bar and the other instance of a program.
//
// Nothing reaches a screen. A window is a record that gets its messages through its
// class's procedure; painting and message boxes are recorded; the user is played by a
// test (scripted taps and answers) or, for a program run by hand, by the console. One
// lock guards the records; no procedure is ever called while it is held, since
// procedures call back into the shell.
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>

#include "internal.h"
#include "wince_app_sim.h"

namespace {

using cesim::LowerCase;
using cesim::Narrow;

// A QVGA Pocket PC: the task bar above the window, the menu bar below it.
constexpr RECT kDefaultWindowRect{0, 26, 240, 294};

// A record for one window. `thread` is the creating thread, whose queue receives posts to the
// window. `invalid` starts true, so a window made visible gets a WM_PAINT from GetMessageW. A menu
// bar is also a Window with menuBar set and `owner` set to the window it serves.
struct Window {
  std::u16string className;
  std::u16string title;
  WNDPROC proc = nullptr;
  HWND owner = nullptr;
  DWORD thread = 0;
  bool visible = false;
  bool invalid = true;
  bool otherProcess = false;
  bool menuBar = false;
  RECT rect = kDefaultWindowRect;
  std::vector<CeSimMenuButton> buttons;  // a menu bar's
};

// The window of another running instance. FindWindowW finds it only after more than
// lookupsBeforeWindow lookups, and never when that count is 0xFFFFFFFF. `lookups` counts every
// FindWindowW call.
struct OtherInstance {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  DWORD lookupsBeforeWindow = 0;
  DWORD lookups = 0;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::map<std::u16string, WNDCLASSW> g_classes;          // by lower-cased name
std::map<std::u16string, std::u16string> g_classNames;  // lower-cased -> as registered
std::map<uintptr_t, Window> g_windows;
std::map<DWORD, std::deque<MSG>> g_queues;  // by thread
std::deque<WORD> g_taps;
std::vector<CeSimMessageBox> g_boxes;
std::vector<std::u16string> g_drawn;
std::vector<CeSimForegroundRequest> g_foreground;
std::function<int(const CeSimMessageBox&)> g_answer;
OtherInstance g_other;
bool g_console = false;
uintptr_t g_nextWindow = 0x00020000u;  // steps of 4: the lowest bit stays free

// The counter only grows, and CeSimResetShell does not rewind it, so a destroyed window's handle
// is never handed out again. For example, the first window gets 0x20000 and the next 0x20004.
HWND NewWindowLocked(Window w) {
  uintptr_t h = g_nextWindow;
  g_nextWindow += 4;
  g_windows.emplace(h, std::move(w));
  return reinterpret_cast<HWND>(h);
}

Window* FindLocked(HWND h) {
  auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
  return it == g_windows.end() ? nullptr : &it->second;
}

bool FoundByLookupLocked(HWND h) {
  if (h != g_other.window) return true;
  // For example, with lookupsBeforeWindow 2, the first two FindWindowW calls miss the window and
  // the third finds it.
  return g_other.lookupsBeforeWindow != 0xFFFFFFFFu && g_other.lookups > g_other.lookupsBeforeWindow;
}

// For example, the default rectangle gives a client area of {0, 0, 240, 268}.
RECT ClientOf(const Window& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

void PostLocked(DWORD thread, const MSG& m) {
  // The queue is created on first use. notify_all wakes every thread waiting in GetMessageW, and
  // each one rechecks its own queue.
  g_queues[thread].push_back(m);
  g_changed.notify_all();
}

// The menu bar of the calling thread that shows `command`, or null.
HWND MenuBarShowingLocked(DWORD thread, WORD command) {
  for (auto& [h, w] : g_windows) {
    if (!w.menuBar || w.thread != thread) continue;
    for (const auto& b : w.buttons)
      if (b.command == command && b.enabled && !b.hidden) return w.owner;
  }
  return nullptr;
}

// The console user's turn: shows the calling thread's menu bar and reads a tap.
// False when there is nothing to tap.
bool ConsoleTapLocked(std::unique_lock<std::mutex>& lk, DWORD thread) {
  const Window* bar = nullptr;
  for (auto& [h, w] : g_windows)
    if (w.menuBar && w.thread == thread) bar = &w;
  if (bar == nullptr) return false;
  HWND owner = bar->owner;
  std::vector<CeSimMenuButton> shown;
  for (const auto& b : bar->buttons)
    if (b.enabled && !b.hidden) shown.push_back(b);
  if (shown.empty()) return false;
  lk.unlock();
  std::string line;
  for (;;) {
    std::cout << "menu bar:";
    for (const auto& b : shown) std::cout << "  [" << Narrow(b.label) << "]";
    std::cout << "  tap> " << std::flush;
    if (!std::getline(std::cin, line)) {
      lk.lock();
      PostLocked(thread, MSG{owner, WM_CLOSE, 0, 0, GetTickCount(), {}});
      return true;
    }
    for (const auto& b : shown) {
      if (LowerCase(cesim::Widen(line)) == LowerCase(b.label)) {
        lk.lock();
        PostLocked(thread, MSG{owner, WM_COMMAND, b.command, 0, GetTickCount(), {}});
        return true;
      }
    }
  }
}

// Reads the procedure under the lock and calls it outside the lock. Unknown windows and another
// instance's window return 0 without any call. A window without a procedure, such as a menu bar,
// gets DefWindowProcW.
LRESULT CallProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    Window* w = FindLocked(h);
    if (w == nullptr || w->otherProcess) return 0;
    proc = w->proc;
  }
  return proc != nullptr ? proc(h, message, wParam, lParam) : DefWindowProcW(h, message, wParam, lParam);
}

}  // namespace

extern "C" {

// Class names are matched ignoring case, and a second registration of the same name fails.
ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_lock);
  std::u16string key = LowerCase(windowClass->lpszClassName);
  if (g_classes.count(key) != 0) {
    SetLastError(1410);  // the class already exists
    return 0;
  }
  g_classes[key] = *windowClass;
  g_classNames[key] = windowClass->lpszClassName;
  // The stored class points at its own copy of the name, so the caller's string need not outlive
  // the call.
  g_classes[key].lpszClassName = g_classNames[key].c_str();
  // The atom counts registered classes. For example, the first class registered gets 0xC001.
  return static_cast<ATOM>(0xC000u + g_classes.size());
}

// Windows already created keep working, since each holds its own copy of the class name and
// procedure.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (className == nullptr) return FALSE;
  std::lock_guard<std::mutex> lk(g_lock);
  std::u16string key = LowerCase(className);
  g_classNames.erase(key);
  return g_classes.erase(key) != 0;
}

// The extended style, menu and instance are only passed through to WM_CREATE. Position and size
// keep the default rectangle when x or width is CW_USEDEFAULT.
HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND h = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_classes.find(LowerCase(className));
    if (it == g_classes.end()) {
      SetLastError(1407);  // no such class
      return nullptr;
    }
    Window w;
    w.className = g_classNames[it->first];
    w.title = windowName != nullptr ? windowName : u"";
    w.proc = it->second.lpfnWndProc;
    w.owner = parent;
    w.thread = GetCurrentThreadId();
    w.visible = (style & WS_VISIBLE) != 0;
    if (x != CW_USEDEFAULT && width != CW_USEDEFAULT) w.rect = RECT{x, y, x + width, y + height};
    h = NewWindowLocked(std::move(w));
  }
  // CREATESTRUCTW lists its fields in reverse order to the call's arguments, so height comes
  // before width and y before x.
  CREATESTRUCTW cs{param,      instance,  menu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, 0};
  // The lock is not held here, so the procedure may create, find or destroy windows while handling
  // WM_CREATE.
  LRESULT r = CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  if (r == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  if (!IsWindow(h)) {  // destroyed while it was being created
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  return h;
}

// Fails for unknown windows and for another instance's window.
BOOL DestroyWindow(HWND window) {
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    Window* w = FindLocked(window);
    if (w == nullptr || w->otherProcess) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    for (auto& [h, o] : g_windows)
      if (o.owner == window) owned.push_back(reinterpret_cast<HWND>(h));
  }
  // Owned windows, including the window's menu bar, are destroyed before the window gets
  // WM_DESTROY. The handles are collected under the lock but destroyed outside it, since
  // destroying calls procedures.
  for (HWND o : owned) DestroyWindow(o);
  CallProc(window, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lk(g_lock);
  g_windows.erase(reinterpret_cast<uintptr_t>(window));
  g_changed.notify_all();
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> lk(g_lock);
  return FindLocked(window) != nullptr;
}

// Returns the previous visibility. Any command other than SW_HIDE shows the window and marks it
// for painting.
BOOL ShowWindow(HWND window, int command) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  BOOL was = w->visible;
  w->visible = command != SW_HIDE;
  if (w->visible) w->invalid = true;
  g_changed.notify_all();
  return was;
}

// Paints synchronously, and only when the window is visible and marked invalid. Otherwise it
// succeeds without calling the procedure.
BOOL UpdateWindow(HWND window) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    Window* w = FindLocked(window);
    if (w == nullptr) return FALSE;
    if (!w->visible || !w->invalid) return TRUE;
  }
  CallProc(window, WM_PAINT, 0, 0);
  return TRUE;
}

// The whole window is marked, whatever rectangle is passed. The notify wakes GetMessageW so it can
// deliver the WM_PAINT.
BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  w->invalid = true;
  g_changed.notify_all();
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = ClientOf(*w);
  return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  w->rect = RECT{x, y, x + width, y + height};
  if (repaint) w->invalid = true;
  g_changed.notify_all();
  return TRUE;
}

// The z-order handle is ignored. A move keeps the size: moving {0, 26, 240, 294} to (10, 0) with
// SWP_NOSIZE gives {10, 0, 250, 268}. Every call marks the window for painting.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr) return FALSE;
  RECT r = w->rect;
  if ((flags & SWP_NOMOVE) == 0) {
    r.right += x - r.left;
    r.bottom += y - r.top;
    r.left = x;
    r.top = y;
  }
  if ((flags & SWP_NOSIZE) == 0) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  w->rect = r;
  w->invalid = true;
  g_changed.notify_all();
  return TRUE;
}

// Menu bars are never found. Class names are compared ignoring case and titles exactly; a null
// argument matches anything. The first match in handle order wins.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard<std::mutex> lk(g_lock);
  ++g_other.lookups;
  for (auto& [h, w] : g_windows) {
    if (w.menuBar) continue;
    if (className != nullptr && LowerCase(className) != LowerCase(w.className)) continue;
    if (windowName != nullptr && w.title != windowName) continue;
    HWND hw = reinterpret_cast<HWND>(h);
    if (!FoundByLookupLocked(hw)) continue;
    return hw;
  }
  return nullptr;
}

// The handle's lowest bit is carried in as a flag. For example, 0x20001 records window 0x20000
// with the flag set. The request is only recorded.
BOOL SetForegroundWindow(HWND window) {
  uintptr_t v = reinterpret_cast<uintptr_t>(window);
  HWND h = reinterpret_cast<HWND>(v & ~static_cast<uintptr_t>(1));
  std::lock_guard<std::mutex> lk(g_lock);
  if (FindLocked(h) == nullptr) return FALSE;
  g_foreground.push_back(CeSimForegroundRequest{h, (v & 1u) != 0});
  return TRUE;
}

// WM_PAINT is validated through BeginPaint, so a procedure that passes WM_PAINT here stops getting
// it. Every message returns 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

// A menu bar handles only TB_HIDEBUTTON; a nonzero LOWORD(lParam) hides the button. Every other
// message goes to the procedure synchronously, on the calling thread.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    Window* w = FindLocked(window);
    if (w == nullptr) return 0;
    if (w->menuBar) {
      if (message != TB_HIDEBUTTON) return 0;
      for (auto& b : w->buttons)
        if (b.command == static_cast<WORD>(wParam)) {
          b.hidden = LOWORD(lParam) != 0;
          return TRUE;
        }
      return FALSE;
    }
  }
  return CallProc(window, message, wParam, lParam);
}

// A null window posts to the calling thread's own queue. Posts to another instance's window are
// accepted and dropped.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lk(g_lock);
  DWORD thread = GetCurrentThreadId();
  if (window != nullptr) {
    Window* w = FindLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (w->otherProcess) return TRUE;
    thread = w->thread;
  }
  PostLocked(thread, MSG{window, message, wParam, lParam, GetTickCount(), {}});
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lk(g_lock);
  PostLocked(GetCurrentThreadId(), MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, GetTickCount(), {}});
}

// Hands out, in this order: posted messages, then a WM_PAINT for a visible invalid window of this
// thread, then the oldest scripted tap, then a console tap. When none of these is available it
// waits for a change. It returns 0 only for WM_QUIT.
BOOL GetMessageW(LPMSG message, HWND, UINT, UINT) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD thread = GetCurrentThreadId();
  std::unique_lock<std::mutex> lk(g_lock);
  for (;;) {
    auto& queue = g_queues[thread];
    if (!queue.empty()) {
      *message = queue.front();
      queue.pop_front();
      return message->message == WM_QUIT ? 0 : 1;
    }
    for (auto& [h, w] : g_windows) {
      if (w.thread == thread && !w.menuBar && !w.otherProcess && w.visible && w.invalid) {
        *message = MSG{reinterpret_cast<HWND>(h), WM_PAINT, 0, 0, GetTickCount(), {}};
        return 1;
      }
    }
    if (!g_taps.empty()) {
      // Only the oldest tap is tried. A tap whose button is not showing on this thread's bar
      // blocks the taps behind it until the button shows.
      if (HWND owner = MenuBarShowingLocked(thread, g_taps.front())) {
        *message = MSG{owner, WM_COMMAND, g_taps.front(), 0, GetTickCount(), {}};
        g_taps.pop_front();
        return 1;
      }
    }
    if (g_console && ConsoleTapLocked(lk, thread)) continue;
    g_changed.wait(lk);
  }
}

// No character messages are made, so a program sees only what the queue holds.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  return CallProc(message->hwnd, message->message, message->wParam, message->lParam);
}

// The device context handed out is the window handle itself. The paint area is always the whole
// client area.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  std::lock_guard<std::mutex> lk(g_lock);
  Window* w = FindLocked(window);
  if (w == nullptr || paint == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = reinterpret_cast<HDC>(window);
  paint->rcPaint = ClientOf(*w);
  w->invalid = false;
  return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

// The text is recorded rather than drawn. With no length limit given, it runs to its terminating
// zero.
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT, UINT) {
  if (dc == nullptr || text == nullptr) return 0;
  std::u16string s = length < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(length));
  bool console;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_drawn.push_back(s);
    console = g_console;
  }
  if (console) std::cout << "screen: " << Narrow(s) << std::endl;
  return 16;  // one line's height
}

// Each box is recorded. The console user only presses Enter; the answer comes from the test's
// callback, or is IDOK without one. The callback runs outside the lock, so it may call back into
// the shell.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  CeSimMessageBox box{owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"Error", type};
  std::function<int(const CeSimMessageBox&)> answer;
  bool console;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_boxes.push_back(box);
    answer = g_answer;
    console = g_console;
  }
  if (console) {
    std::cout << "[" << Narrow(box.caption) << "] " << Narrow(box.text) << "  (Enter: OK) " << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
  return answer ? answer(box) : IDOK;
}

// The RT_RCDATA resource must hold an SHMENUBARDESC followed by buttonCount SHMENUBARBUTTON
// records. Each button's label is loaded from the string table. The bar is visible unless
// SHCMBF_HIDDEN is given.
BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
  if (info == nullptr || info->cbSize < sizeof(SHMENUBARINFO) || info->hwndParent == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HRSRC found = FindResourceW(info->hInstRes, MAKEINTRESOURCE(info->nToolBarId), RT_RCDATA);
  DWORD size = found != nullptr ? SizeofResource(info->hInstRes, found) : 0;
  const BYTE* data =
      found != nullptr ? static_cast<const BYTE*>(LockResource(LoadResource(info->hInstRes, found))) : nullptr;
  SHMENUBARDESC desc{};
  if (data == nullptr || size < sizeof desc) {
    SetLastError(1814);  // the resource is not there
    return FALSE;
  }
  std::memcpy(&desc, data, sizeof desc);
  // For example, a header of h bytes with 3 buttons of b bytes needs at least h + 3 * b bytes.
  if (size < sizeof desc + desc.buttonCount * sizeof(SHMENUBARBUTTON)) {
    SetLastError(ERROR_BAD_FORMAT);
    return FALSE;
  }
  Window bar;
  bar.className = u"menu_worker";
  bar.owner = info->hwndParent;
  bar.thread = GetCurrentThreadId();
  bar.visible = (info->dwFlags & SHCMBF_HIDDEN) == 0;
  bar.menuBar = true;
  // The bar sits directly below the default window rectangle, which ends at 294.
  bar.rect = RECT{0, 294, 240, 320};
  for (WORD i = 0; i < desc.buttonCount; ++i) {
    SHMENUBARBUTTON b;
    std::memcpy(&b, data + sizeof desc + i * sizeof b, sizeof b);
    WCHAR label[64];
    if (LoadStringW(info->hInstRes, b.labelStringId, label, 64) == 0) {
      SetLastError(1814);
      return FALSE;
    }
    bar.buttons.push_back(CeSimMenuButton{b.command, label, (b.state & TBSTATE_ENABLED) != 0, false});
  }
  // The parent is checked only now, under the lock, after the resources were read outside it.
  std::lock_guard<std::mutex> lk(g_lock);
  if (FindLocked(info->hwndParent) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  info->hwndMB = NewWindowLocked(std::move(bar));
  g_changed.notify_all();
  return TRUE;
}

}  // extern "C"

// Returns copies of the records, so a test can keep them after the shell is reset.
std::vector<CeSimMessageBox> CeSimMessageBoxes() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_boxes;
}

void CeSimSetMessageBoxAnswer(std::function<int(const CeSimMessageBox&)> answer) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_answer = std::move(answer);
}

std::vector<CeSimWindowInfo> CeSimWindows() {
  std::lock_guard<std::mutex> lk(g_lock);
  std::vector<CeSimWindowInfo> out;
  for (auto& [h, w] : g_windows)
    if (!w.menuBar)
      out.push_back(CeSimWindowInfo{reinterpret_cast<HWND>(h), w.className, w.title, w.visible, w.otherProcess});
  return out;
}

std::vector<std::u16string> CeSimDrawnTexts() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_drawn;
}

std::vector<CeSimMenuButton> CeSimMenuBarButtons(HWND owner) {
  std::lock_guard<std::mutex> lk(g_lock);
  for (auto& [h, w] : g_windows)
    if (w.menuBar && w.owner == owner) return w.buttons;
  return {};
}

std::vector<CeSimForegroundRequest> CeSimForegroundRequests() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_foreground;
}

// Queued taps are handed out by GetMessageW on the thread whose menu bar shows the command.
void CeSimTapMenuBarButton(WORD command) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_taps.push_back(command);
  g_changed.notify_all();
}

// The mutex is closed after the lock is released.
void CeSimEndOtherInstance() {
  HANDLE mutex;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    mutex = g_other.mutex;
    if (g_other.window != nullptr) g_windows.erase(reinterpret_cast<uintptr_t>(g_other.window));
    g_other = OtherInstance{};
  }
  if (mutex != nullptr) CloseHandle(mutex);
}

// The console setting and the handle counter are kept across resets.
void CeSimResetShell() {
  CeSimEndOtherInstance();
  std::lock_guard<std::mutex> lk(g_lock);
  g_classes.clear();
  g_classNames.clear();
  g_windows.clear();
  g_queues.clear();
  g_taps.clear();
  g_boxes.clear();
  g_drawn.clear();
  g_foreground.clear();
  g_answer = nullptr;
}

void CeSimUseConsoleUser(bool on) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_console = on;
}

// Any earlier other instance is ended first. The named mutex exists for as long as the instance
// does. Its window has no thread, and PostMessageW and the shell's procedure calls drop its
// messages.
HWND CeSimStartOtherInstance(const WCHAR* mutexName, const WCHAR* className, const WCHAR* title,
                             DWORD lookupsBeforeWindow) {
  CeSimEndOtherInstance();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName);
  std::lock_guard<std::mutex> lk(g_lock);
  Window w;
  w.className = className != nullptr ? className : u"";
  w.title = title != nullptr ? title : u"";
  w.visible = true;
  w.otherProcess = true;
  HWND h = NewWindowLocked(std::move(w));
  g_other = OtherInstance{mutex, h, lookupsBeforeWindow, 0};
  return h;
}
