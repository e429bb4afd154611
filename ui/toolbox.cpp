// The toolbox popup: its window, skin, item buttons and installs.
#include "ui/toolbox.h"

#include <algorithm>
#include <chrono>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/shell_helpers.h"
#include "engine/bare_name.h"
#include "platform/files/file_bytes.h"
#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "ui/toolbox_shared.h"

namespace {

// Installs that may run at once; further clicks are refused until one ends.
constexpr std::size_t kMaxInstallThreads = 8;
// The total time window destruction waits for the install threads, shared by all of them rather
// than given to each.
constexpr DWORD kInstallWaitMs = 60000;
// How long the destructor or window destruction waits for the update thread before closing its
// handle.
constexpr DWORD kUpdateWaitMs = 20000;
// The size limit passed to the read of toolbox.dat: 64 << 20 bytes, that is 64 MiB.
constexpr std::size_t kMaxArchive = 64u << 20;

struct SkinRow {
  std::int32_t language_id;
  const wchar_t* file;
};

// Maps a language id to its skin file; SelectSkinFile scans it in order and uses skin.xml for any
// id that is not listed.
constexpr SkinRow kSkinFiles[] = {
    {860, L"skin_pt.xml"},   {863, L"skin_fr.xml"},   {864, L"skin_ar.xml"},   {866, L"skin_ru.xml"},
    {932, L"skin_jp.xml"},   {950, L"skin_tr.xml"},   {1053, L"skin_se.xml"},  {1141, L"skin_de.xml"},
    {1145, L"skin_es.xml"},  {1253, L"skin_cy.xml"},  {1254, L"skin_tk.xml"},  {1255, L"skin_il.xml"},
    {1361, L"skin_ko.xml"},  {1057, L"skin_id.xml"},  {10522, L"skin_nl.xml"}, {12501, L"skin_pl.xml"},
    {12502, L"skin_cz.xml"}, {12503, L"skin_md.xml"}, {12504, L"skin_hu.xml"}, {12524, L"skin_dk.xml"},
    {10521, L"skin_it.xml"},
};

}  // namespace

// Install threads hold this shared record, so it can outlive the popup while a thread still runs.
CToolbox::CToolbox() : m_shared(std::make_shared<Shared>()) {}

// Destroying the window runs WM_DESTROY, and with it DestructionWaits, which closes and resets the
// update thread handle. The check below then only matters when the window was never made or is
// already gone.
CToolbox::~CToolbox() {
  if (GetHWND() && IsWindow(GetHWND())) DestroyWindow(GetHWND());
  // Without a window the update check has not been waited for yet.
  if (m_updateThread.Valid()) {
    m_updateThread.Wait(kUpdateWaitMs);
    m_updateThread.Close();
  }
  m_pm.ClearOwnResourceZip();
}

// Splits text on ';' and returns what follows "key=" in the first piece whose prefix matches
// case-insensitively, or empty when none does. For example, text "open=Open;get=Get" with key
// "GET" gives "Get". Because start <= size, a trailing empty piece is still visited: for "a=1;"
// the second pass starts at 4, finds no ';', and the loop ends at 5.
std::wstring CToolbox::GetItemValue(const std::wstring& text, const std::wstring& key) {
  const std::wstring wanted = key + L"=";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring piece = text.substr(start, end - start);
    if (!piece.empty() && ::text::EqualsNoCase(piece.substr(0, wanted.size()), wanted)) return piece.substr(wanted.size());
    start = end + 1;
  }
  return L"";
}

std::wstring CToolbox::GetInstalledPath(const std::wstring& item_text) {
  const std::wstring key = GetItemValue(item_text, L"regedit");
  if (key.empty()) return L"";
  std::wstring path;
  if (SHGetValueString(HKEY_LOCAL_MACHINE, L"Software\\" + key, L"Path", &path, MAX_PATH) != ERROR_SUCCESS) return L"";
  return path;
}

std::wstring CToolbox::SelectSkinFile() {
  for (const auto& row : kSkinFiles)
    if (row.language_id == AppInfo().LanguageId) return row.file;
  return L"skin.xml";
}

// An existing window is reused: its resources are bound again, it moves only when the point
// changed, and it is shown with refreshed buttons. Otherwise toolbox.dat is read whole, and a
// missing, unreadable or empty file leaves no popup at all.
void CToolbox::ShowAt(CControlUI* anchor, int x, int y) {
  if (GetHWND() && IsWindow(GetHWND())) {
    UseToolboxResources();
    if (x != m_x || y != m_y) {
      m_x = x;
      m_y = y;
      PlacePopup();
    }
    ::ShowWindow(GetHWND(), SW_SHOW);
    if (m_rootWindow) SendMessageW(m_rootWindow, WM_NCACTIVATE, 1, 0);
    RefreshButtons();
    return;
  }
  // Dropped before the read, so a failed read leaves m_archive null, which OnCreate and
  // UseToolboxResources both check.
  m_archive.reset();  // a paint manager that still reads the old bytes keeps its own share
  std::string bytes;
  if (!ReadWholeFileW(GetAppDataFilePath(L"toolbox.dat"), &bytes, kMaxArchive) || bytes.empty()) return;
  m_archive = std::make_shared<const std::string>(std::move(bytes));
  CreatePopup(anchor, x, y);
  RefreshButtons();
}

void CToolbox::CreatePopup(CControlUI* anchor, int x, int y) {
  m_x = x;
  m_y = y;
  HWND owner = anchor && anchor->GetManager() ? anchor->GetManager()->GetPaintWindow() : nullptr;
  // Create sends WM_CREATE, so OnCreate builds, sizes and places the window before the lines below
  // run; m_x and m_y are set first because PlacePopup reads them there.
  if (!Create(owner, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) return;
  HWND root = GetHWND();
  // Climbs to the top ancestor, which is sent WM_NCACTIVATE so its frame stays drawn as active
  // while the popup shows; the value is null when the popup has no parent.
  for (HWND up = GetParent(root); up; up = GetParent(up)) root = up;
  m_rootWindow = root == GetHWND() ? nullptr : root;
  ::ShowWindow(GetHWND(), SW_SHOW);
  if (m_rootWindow) SendMessageW(m_rootWindow, WM_NCACTIVATE, 1, 0);
  CControlUI* list = m_pm.FindControl(L"list");
  m_pList = list ? static_cast<CListUI*>(list->GetInterface(L"List")) : nullptr;
  if (!m_pList) return;
  // The list's user data holds the button captions as key=value pairs that GetItemValue reads.
  const std::wstring& text = m_pList->GetUserData();
  m_open = GetItemValue(text, L"open");
  m_get = GetItemValue(text, L"get");
  m_learn = GetItemValue(text, L"learn");
  m_installing = GetItemValue(text, L"installing");
}

void CToolbox::UseToolboxResources() {
  // The popup reads its own archive through its own paint manager; the resource archive of the
  // other windows stays as it is.
  if (!m_archive) return;
  m_pm.SetOwnResourceZip(m_archive, platform::Settings().skin_archive_password);
}

void CToolbox::Hide() {
  if (GetHWND() && IsWindow(GetHWND())) ::ShowWindow(GetHWND(), SW_HIDE);
}

// Keeps the popup inside the work area of its monitor, or of the primary monitor when it is on
// none. For example, with a work bottom of 1040, a height of 300 and a requested y of 900, 900 +
// 300 overshoots, so y becomes 740. A popup taller than the work area goes to 0 instead.
void CToolbox::PlacePopup() {
  HWND hwnd = GetHWND();
  RECT rc{};
  if (!GetWindowRect(hwnd, &rc)) return;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  MONITORINFO info;
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
  if (!monitor) monitor = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  if (!GetMonitorInfoW(monitor, &info)) return;
  const RECT& work = info.rcWork;
  int x = m_x, y = m_y;
  if (y + h > work.bottom) y = h < work.bottom - work.top ? work.bottom - h : 0;
  if (x + w > work.right) x = w < work.right - work.left ? work.right - w : 0;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

// Runs from WM_CREATE. It tries the language's skin file and then skin.xml. When no archive was
// loaded or both files fail, it returns and leaves an empty window. The window takes the skin's
// initial size when the skin gives one, then is placed.
void CToolbox::OnCreate() {
  if (!m_archive) return;
  m_pm.Init(GetHWND());
  UseToolboxResources();
  const std::wstring file = SelectSkinFile();
  CDialogBuilder builder;
  CControlUI* root = builder.Create(file, nullptr, nullptr, &m_pm);
  if (!root && file != L"skin.xml") {
    CDialogBuilder fallback;
    root = fallback.Create(L"skin.xml", nullptr, nullptr, &m_pm);
  }
  if (!root) return;
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  m_pm.SetRoundCorner(3, 3);
  const SIZE size = m_pm.GetInitSize();
  if (size.cx > 0 && size.cy > 0)
    SetWindowPos(GetHWND(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  PlacePopup();
}

// Runs on WM_DESTROY. Clearing the popup handle and setting the stop event tell workers, through
// the shared record, that the window is going; cancel is raised only when installs were started.
void CToolbox::DestructionWaits() {
  m_shared->popup.store(nullptr);
  SetEvent(m_shared->stopEvent);
  if (!m_installThreads.empty()) {
    m_shared->cancel.store(true);
    // One deadline for all of them together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstallWaitMs);
    for (auto& thread : m_installThreads) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Each wait gets what is left of the shared deadline, clamped at 0, so a thread reached
      // after the deadline is only polled.
      thread.Wait(static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
      thread.Close();  // a thread still running holds only the shared record
    }
    m_installThreads.clear();
    m_installIndexes.clear();
  }
  if (m_updateThread.Valid()) {
    m_updateThread.Wait(kUpdateWaitMs);
    m_updateThread.Close();
    m_updateThread = platform::ThreadHandle();
  }
  // A window made again later starts with a fresh stop event.
  m_shared = std::make_shared<Shared>();
}

// lparam is the list row and wparam the progress value. A progress message only updates the bar.
// The three end states show the button with the installing, get or open caption and hide the bar.
// Any other message changes nothing.
void CToolbox::SetItemState(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!m_pList) return;
  CControlUI* item = m_pList->GetItemAt(static_cast<int>(lparam));
  if (!item) return;
  auto* button = m_pm.FindSubControlByName(item, L"button");
  auto* progress_control = m_pm.FindSubControlByName(item, L"progress");
  auto* progress = progress_control ? static_cast<CProgressUI*>(progress_control->GetInterface(L"Progress")) : nullptr;
  switch (msg) {
    case WM_TOOLBOX_ITEM_PROGRESS:
      if (progress) progress->SetValue(static_cast<int>(wparam));
      return;
    case WM_TOOLBOX_ITEM_DOWNLOADED:
      if (button) {
        button->SetVisible(true);
        button->SetText(m_installing);
        button->SetEnabled(false);
      }
      break;
    case WM_TOOLBOX_ITEM_FAILED:
      if (button) {
        button->SetVisible(true);
        button->SetText(m_get);
        button->SetEnabled(true);
      }
      break;
    case WM_TOOLBOX_ITEM_INSTALLED:
      if (button) {
        button->SetVisible(true);
        button->SetEnabled(true);
        button->SetText(m_open);
      }
      break;
    default:
      return;
  }
  if (progress) progress->SetVisible(false);
}

LRESULT CToolbox::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE:
      m_shared->popup.store(GetHWND());
      OnCreate();
      return 0;
    case WM_DESTROY:
      DestructionWaits();
      return 0;
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) {
        const SIZE corner = m_pm.GetRoundCorner();
        // Clips the window to the skin's rounded corners; the +1 covers the right and bottom edges
        // that the rounded region leaves out.
        if (corner.cx != 0 || corner.cy != 0) {
          RECT rc{};
          GetWindowRect(GetHWND(), &rc);
          SetWindowRgn(GetHWND(),
                       CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, corner.cx, corner.cy),
                       TRUE);
        }
      }
      break;
    case WM_KILLFOCUS:
      // wparam is the window that gains focus; the popup hides whenever that is not itself.
      if (reinterpret_cast<HWND>(wparam) != GetHWND()) Hide();
      return 0;
    case WM_CLOSE:
      DestroyWindow(GetHWND());
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE) Hide();
      return 0;
    // Wheel messages stop here and never reach the paint manager.
    case WM_MOUSEWHEEL:
      return 0;
    case WM_TOOLBOX_ITEM_PROGRESS:
    case WM_TOOLBOX_ITEM_DOWNLOADED:
    case WM_TOOLBOX_ITEM_FAILED:
    case WM_TOOLBOX_ITEM_INSTALLED:
      SetItemState(msg, wparam, lparam);
      return 0;
    default:
      break;
  }
  LRESULT result = 0;
  // Other messages go to the paint manager only once a skin root is attached.
  if (m_pm.GetRoot() && m_pm.MessageHandler(msg, wparam, lparam, result)) return result;
  return CWindowWnd::HandleMessage(msg, wparam, lparam);
}

// Captions follow each item's state. A url means learn, and an existing installed path means open.
// Otherwise the caption is get, unless that row's install thread still runs, in which case the
// progress messages keep setting it.
void CToolbox::RefreshButtons() {
  if (!m_pList) return;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    CControlUI* item = m_pList->GetItemAt(i);
    CControlUI* button = m_pm.FindSubControlByName(item, L"button");
    if (!button) continue;
    const std::wstring& text = item->GetUserData();
    const std::wstring installed = GetInstalledPath(text);
    if (!GetItemValue(text, L"url").empty()) {
      button->SetText(m_learn);
    } else if (!installed.empty() && PathFileExistsW(installed)) {
      button->SetText(m_open);
    } else {
      const auto at = std::find(m_installIndexes.begin(), m_installIndexes.end(), i);
      const bool running = at != m_installIndexes.end() &&
                           m_installThreads[static_cast<std::size_t>(at - m_installIndexes.begin())].Running();
      if (!running) button->SetText(m_get);
    }
  }
}

void CToolbox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"button") OnItemClick(msg.pSender);
}

void CToolbox::OnItemClick(CControlUI* button) {
  CControlUI* item = button->GetParent();
  if (!item) return;
  const std::wstring text = item->GetUserData();
  const std::wstring installed = GetInstalledPath(text);
  const std::wstring url = GetItemValue(text, L"url");
  if (!url.empty()) {
    // Only web addresses are handed to the browser.
    OpenUrlInBrowser(url, GetHWND());
    return;
  }
  if (!installed.empty() && PathFileExistsW(installed)) {
    const std::wstring exe = GetItemValue(text, L"exe");
    // Only a bare file name is run from the install folder; any other exe value makes the click do
    // nothing.
    if (!exe.empty() && !IsBareFileName(exe)) return;
    ShellExecuteW(GetHWND(), L"open", installed + L"\\" + exe, L"", L"", SW_SHOW);
    return;
  }
  const std::wstring installer = GetItemValue(text, L"installer");
  // An installer value that is not a bare file name is ignored before any control is changed.
  if (!IsBareFileName(installer)) return;
  button->SetVisible(false);
  if (CControlUI* progress_control = m_pm.FindSubControlByName(item, L"progress")) {
    progress_control->SetVisible(true);
    if (auto* progress = static_cast<CProgressUI*>(progress_control->GetInterface(L"Progress"))) progress->SetValue(0);
  }
  StartInstall(Endpoints().ToolboxBaseUrl + L"/download/" + installer, GetItemValue(text, L"setupcommond"), item);
}

// A finished thread for the same row is closed and dropped, while a row whose thread still runs
// ignores the click. With kMaxInstallThreads installs running, or when the thread cannot start,
// the row shows the failed state at once.
void CToolbox::StartInstall(const std::wstring& url, const std::wstring& command_line, CControlUI* item) {
  if (!m_pList) return;
  const int index = m_pList->GetItemIndex(item);
  if (index == -1) return;
  const auto at = std::find(m_installIndexes.begin(), m_installIndexes.end(), index);
  if (at != m_installIndexes.end()) {
    const auto pos = static_cast<std::size_t>(at - m_installIndexes.begin());
    if (m_installThreads[pos].Wait(0) == WAIT_TIMEOUT) return;
    m_installThreads[pos].Close();
    m_installThreads.erase(m_installThreads.begin() + static_cast<std::ptrdiff_t>(pos));
    m_installIndexes.erase(at);
  }
  if (static_cast<std::size_t>(RunningInstalls()) >= kMaxInstallThreads) {
    SetItemState(WM_TOOLBOX_ITEM_FAILED, 0, index);
    return;
  }
  // The job passes to the thread procedure once the thread starts; it is deleted here only when
  // the thread did not start.
  auto* job = new ToolboxInstallJob{url, command_line, index, m_shared};
  platform::ThreadHandle thread([job] { ToolboxInstallThreadProc(job); });
  if (!thread.Valid()) {
    delete job;
    SetItemState(WM_TOOLBOX_ITEM_FAILED, 0, index);
    return;
  }
  // The two vectors stay parallel: entry i of the indexes is the list row of thread i.
  m_installIndexes.push_back(index);
  m_installThreads.push_back(std::move(thread));
}

int CToolbox::RunningInstalls() {
  int running = 0;
  for (auto& thread : m_installThreads)
    if (thread.Running()) ++running;
  return running;
}

// Each download callback builds a fresh reporter over the current shared record and returns its
// result.
int CToolbox::OnStatus(int status, std::uint32_t context) {
  return ToolboxDownloadReports(m_shared).OnStatus(status, context);
}

int CToolbox::OnStart(const std::wstring& path, int length, std::uint32_t context) {
  return ToolboxDownloadReports(m_shared).OnStart(path, length, context);
}

int CToolbox::OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total, std::uint32_t context) {
  return ToolboxDownloadReports(m_shared).OnProgress(failed, reserved, received, total, context);
}

int CToolbox::OnFinished(std::uint32_t context) { return ToolboxDownloadReports(m_shared).OnFinished(context); }
