// Window classes (see window.h for the contract).
#include "platform/windows/window.h"

#include <mutex>

#include "platform/windows/window_internal.h"

using namespace platform::internal;

// ---- Classes -----------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // A class needs a non-empty name and a procedure; anything less fails with
  // ERROR_INVALID_PARAMETER and atom 0.
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  // Classes are keyed by lower-case name, so "Foo" and "FOO" are one class and a second
  // registration fails with ERROR_CLASS_ALREADY_EXISTS.
  std::wstring key = Lower(wc->lpszClassName);
  if (reg.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass c;
  c.name = wc->lpszClassName;
  c.style = wc->style;
  c.proc = wc->lpfnWndProc;
  c.instance = wc->hInstance;
  c.cursor = wc->hCursor;
  c.background = wc->hbrBackground;
  c.icon = wc->hIcon;
  c.icon_small = wc->hIconSm;
  // Atoms count up from the registry's next_atom and are not handed out again after
  // UnregisterClassW.
  c.atom = reg.next_atom++;
  // Read before `c` is moved into the map.
  ATOM atom = c.atom;
  reg.classes.emplace(key, std::move(c));
  return atom;
}

// The instance is ignored; a class is found by its case-insensitive name only.
BOOL UnregisterClassW(const wchar_t* class_name, HINSTANCE) {
  if (!class_name) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  auto& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (reg.classes.erase(Lower(class_name)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, const wchar_t* class_name, WNDCLASSEXW* wc) {
  if (!class_name || !wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.classes.find(Lower(class_name));
  if (it == reg.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  const WindowClass& c = it->second;
  wc->style = c.style;
  wc->lpfnWndProc = c.proc;
  wc->hInstance = c.instance;
  wc->hCursor = c.cursor;
  wc->hbrBackground = c.background;
  wc->hIcon = c.icon;
  wc->hIconSm = c.icon_small;
  // Extra class and window bytes always read as zero; cbSize and lpszClassName are left as the
  // caller set them.
  wc->cbClsExtra = wc->cbWndExtra = 0;
  return TRUE;
}

// Only the IDC_ARROW pointer itself comes back, serving as its own handle; every other name gives
// null.
HCURSOR LoadCursorW(HINSTANCE, const wchar_t* name) {
  return name == IDC_ARROW ? const_cast<wchar_t*>(name) : nullptr;
}
