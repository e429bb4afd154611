#include "uilib/test_driver.h"

#include <cstdint>
#include <deque>
#include <memory>

#include "uilib/window_impl.h"

namespace uilib {
namespace {

constexpr UINT kRunStep = WM_USER + 1;

struct Step {
  std::wstring class_name;
  std::function<void(UiDriver&)> run;
  std::uint64_t queued;  // the look that came with it; earlier looks pass it by
};

// The thread's steps waiting for their window, in the order they were queued. A look (a posted
// message) runs the first ready step queued before it; looks are posted when a step is queued,
// when one is taken to run, and whenever a window of the thread has had "windowinit". A step
// that is not ready waits without being looked at again, so a loop that waits for messages
// really waits.
thread_local std::deque<std::unique_ptr<Step>> t_pending;
thread_local std::uint64_t t_looks = 0;

HWND StepWindow();

void PostLook() { PostMessageW(StepWindow(), kRunStep, ++t_looks, 0); }

void LookAfterWindowInit() {
  if (!t_pending.empty()) PostLook();
}

LRESULT StepWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != kRunStep) return DefWindowProcW(hwnd, msg, wparam, lparam);
  for (auto it = t_pending.begin(); it != t_pending.end() && (*it)->queued <= wparam; ++it) {
    HWND target = UiDriver::FindWindowOfThread((*it)->class_name);
    if (!target) continue;
    std::unique_ptr<Step> step = std::move(*it);
    t_pending.erase(it);
    if (!t_pending.empty()) PostLook();  // the next ready step, one step per message
    UiDriver driver(target);
    step->run(driver);
    break;
  }
  return 0;
}

HWND StepWindow() {
  thread_local HWND hwnd = nullptr;
  if (hwnd && IsWindow(hwnd)) return hwnd;
  static bool registered = [] {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &StepWndProc;
    wc.lpszClassName = L"UiDriverStepWnd";
    uilib::SetWindowInitListener(&LookAfterWindowInit);
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  hwnd = CreateWindowExW(0, L"UiDriverStepWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                         nullptr, nullptr);
  return hwnd;
}

bool IsWithin(CControlUI* c, CControlUI* ancestor) {
  for (; c; c = c->GetParent())
    if (c == ancestor) return true;
  return false;
}

}  // namespace

UiDriver::UiDriver(HWND window) : hwnd_(window) {}

HWND UiDriver::FindWindowOfThread(const std::wstring& class_name) {
  auto windows = ThreadWindows(GetCurrentThreadId());
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!class_name.empty() && !EqualsNoCase(GetClassNameString(*it), class_name)) continue;
    CPaintManagerUI* pm = CPaintManagerUI::FromWindow(*it);
    if (pm && pm->GetRoot() && pm->WindowInitSent()) return *it;
  }
  return nullptr;
}

CPaintManagerUI* UiDriver::manager() const { return CPaintManagerUI::FromWindow(hwnd_); }

CControlUI* UiDriver::Find(const std::wstring& name) const {
  CPaintManagerUI* pm = manager();
  return pm && IsWindow(hwnd_) ? pm->FindControl(name) : nullptr;
}

bool UiDriver::Click(const std::wstring& name) { return ClickControl(Find(name)); }

// The centre of a shown control, a list scrolled to it first; false when the control is missing,
// hidden, disabled or covered there.
bool UiDriver::PointAt(CControlUI* c, POINT* pt, bool enabled_only) const {
  CPaintManagerUI* pm = manager();
  if (!c || !pm || !c->IsShown() || (enabled_only && !c->IsEnabled())) return false;
  pm->UpdateLayout();
  // Bring a row scrolled out of its list into view.
  for (CControlUI* p = c->GetParent(); p; p = p->GetParent()) {
    auto* box = dynamic_cast<CContainerUI*>(p);
    if (!box || box->GetScrollRange() == 0) continue;
    const RECT& cr = c->GetPos();
    const RECT& br = box->GetPos();
    if (cr.top < br.top) box->SetScrollPos(box->GetScrollPos() - (br.top - cr.top));
    else if (cr.bottom > br.bottom) box->SetScrollPos(box->GetScrollPos() + (cr.bottom - br.bottom));
    pm->UpdateLayout(true);
  }
  const RECT& r = c->GetPos();
  *pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  return IsWithin(pm->FindControl(*pt), c);
}

bool UiDriver::ClickControl(CControlUI* c) {
  POINT pt;
  if (!PointAt(c, &pt)) return false;
  LPARAM lp = MAKELPARAM(pt.x, pt.y);
  HWND hwnd = hwnd_;
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, lp);
  if (!IsWindow(hwnd)) return true;
  SendMessageW(hwnd, WM_LBUTTONDOWN, 1, lp);
  if (!IsWindow(hwnd)) return true;
  SendMessageW(hwnd, WM_LBUTTONUP, 0, lp);
  return true;
}

bool UiDriver::Hover(const std::wstring& name) {
  POINT pt;
  if (!PointAt(Find(name), &pt, false)) return false;
  SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  return true;
}

bool UiDriver::Type(const std::wstring& name, const std::wstring& text) {
  CControlUI* c = Find(name);
  if (!c || !ClickControl(c)) return false;
  CPaintManagerUI* pm = manager();
  if (!pm || pm->GetFocus() != c) return false;
  for (wchar_t ch : text) SendMessageW(hwnd_, WM_CHAR, ch, 0);
  return true;
}

void UiDriver::PressKey(WPARAM vk) { SendMessageW(hwnd_, WM_KEYDOWN, vk, 0); }

void UiDriver::CloseFromFrame() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

std::wstring UiDriver::Text(const std::wstring& name) const {
  CControlUI* c = Find(name);
  return c ? c->GetText() : L"";
}

bool UiDriver::Visible(const std::wstring& name) const {
  CControlUI* c = Find(name);
  return c && c->IsShown();
}

bool UiDriver::Enabled(const std::wstring& name) const {
  CControlUI* c = Find(name);
  return c && c->IsEnabled();
}

bool UiDriver::Selected(const std::wstring& name) const {
  auto* o = dynamic_cast<COptionUI*>(Find(name));
  return o && o->IsSelected();
}

UINT_PTR UiDriver::Tag(const std::wstring& name) const {
  CControlUI* c = Find(name);
  return c ? c->GetTag() : 0;
}

bool UiDriver::Snapshot(const std::string& png_path) const {
  CPaintManagerUI* pm = manager();
  return pm && pm->RenderToPng(png_path);
}

bool UiDriver::PumpOne() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  ::TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

void UiDriver::Pump() {
  while (PumpOne()) {
  }
}

void RunWhenReady(const std::wstring& class_name, std::function<void(UiDriver&)> step) {
  t_pending.push_back(std::make_unique<Step>(Step{class_name, std::move(step), t_looks + 1}));
  PostLook();
}

}  // namespace uilib
