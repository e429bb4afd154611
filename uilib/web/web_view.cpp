/*
 * Hosts a web engine view inside a control of the skin tree. The control registers itself as a
 * message filter of its paint manager, creates the engine view lazily once the manager has a paint
 * window and an engine exists, and keeps the view's bounds and visibility in step with its own
 * position and shown state. Engine events come back through the OnEngine methods and go to the
 * callback when one is set, with a default result otherwise.
 */
#include "uilib/web/web_view.h"

#include "uilib/paint_manager.h"
#include "uilib/render.h"

CWkeWebkitUI::CWkeWebkitUI() = default;

CWkeWebkitUI::~CWkeWebkitUI() {
  // The filter is removed from the manager it was registered with, which is not necessarily the
  // current manager.
  if (filter_manager_) filter_manager_->RemoveMessageFilter(this);
  // The view goes first: an engine may still report while it is torn down.
  view_.reset();
}

void* CWkeWebkitUI::GetInterface(const std::wstring& name) {
  if (name == L"WkeWebkit" || name == L"WkeWebkit2") return this;
  return CControlUI::GetInterface(name);
}

void CWkeWebkitUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // When the manager changes, the filter leaves the old one before the base class switches, and it
  // is added to the new one just after, so it is registered with at most one manager at a time.
  if (filter_manager_ && filter_manager_ != manager) {
    filter_manager_->RemoveMessageFilter(this);
    filter_manager_ = nullptr;
  }
  CControlUI::SetManager(manager, parent, init);
  if (manager && !filter_manager_) {
    manager->AddMessageFilter(this);
    filter_manager_ = manager;
  }
  EnsureView();
}

void CWkeWebkitUI::EnsureView() {
  // No view is made without a manager and its paint window, or without an engine; later calls such
  // as Navigate try again.
  if (view_ || !manager_ || !manager_->GetPaintWindow()) return;
  uilib::IWebEngine* engine = uilib::GetWebEngine();
  if (!engine) return;
  view_ = engine->CreateView(manager_->GetPaintWindow(), this);
  UpdateBounds();
}

void CWkeWebkitUI::UpdateBounds() {
  if (view_) view_->SetBounds(pos_, IsShown());
}

void CWkeWebkitUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  UpdateBounds();
}

void CWkeWebkitUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  UpdateBounds();
}

void CWkeWebkitUI::DoPaint(Painter& painter) {
  CControlUI::DoPaint(painter);
  if (view_) view_->Paint(painter, pos_);
  // Bounds are pushed again after painting, since painting may follow a layout or visibility
  // change.
  UpdateBounds();
}

void CWkeWebkitUI::Navigate(const std::wstring& url) {
  EnsureView();
  if (view_) view_->Navigate(url);
}

void CWkeWebkitUI::PostUrl(const std::wstring& url, const wchar_t* data, int length) {
  EnsureView();
  if (!view_) return;
  std::wstring text;
  if (data && length > 0) {
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(length) && data[n] != L'\0') ++n;
    text.assign(data, n);
  }
  view_->PostUrl(url, uilib::ToUtf8(text));
}

void CWkeWebkitUI::Back() {
  if (view_) view_->Back();
}

void CWkeWebkitUI::Forward() {
  if (view_) view_->Forward();
}

void CWkeWebkitUI::Reload() {
  if (view_) view_->Reload();
}

std::wstring CWkeWebkitUI::GetUrl() const { return view_ ? view_->GetUrl() : std::wstring(); }

LRESULT CWkeWebkitUI::MessageHandler(UINT msg, WPARAM, LPARAM, bool&) {
  // Any message may follow a tab switch that hid or showed this view's page.
  UpdateBounds();
  // The handler never sets `handled` and always returns 0, so each message still reaches the other
  // filters and controls.
  if (msg == uilib::kMsgWebViewWake && view_) view_->DispatchEvents();
  return 0;
}

void CWkeWebkitUI::OnEngineTitle(const std::wstring& title) {
  if (callback_) callback_->OnTitleChanged(this, title);
}

void CWkeWebkitUI::OnEngineUrl(const std::wstring& url) {
  if (callback_) callback_->OnUrlChanged(this, url);
}

void CWkeWebkitUI::OnEngineAlert(const std::wstring& text) {
  if (callback_) callback_->OnAlert(this, text);
}

bool CWkeWebkitUI::OnEngineNavigation(int navigation_type, const std::wstring& url) {
  // With no callback every navigation gets true.
  if (!callback_) return true;
  return callback_->OnNavigation(this, static_cast<wkeNavigationType>(navigation_type), url.c_str());
}

void CWkeWebkitUI::OnEngineNewWindow(int navigation_type, const std::wstring* url) {
  if (!callback_) return;
  wkeStringData text;
  // The info record points at this local copy of the URL, so it is valid only for the length of
  // the callback; a null URL gives a null info.url.
  if (url) text.text = *url;
  wkeNewViewInfo info;
  info.navigationType = static_cast<wkeNavigationType>(navigation_type);
  info.url = url ? &text : nullptr;
  callback_->OnNewWindow(this, &info);
}

void CWkeWebkitUI::OnEngineDocumentReady() {
  if (callback_) callback_->OnWkeDocumentReady(this);
}

void CWkeWebkitUI::OnEngineLoading(const std::wstring& url, int result, const std::wstring& reason) {
  if (callback_) callback_->OnLoadingState(this, url, result, reason);
}

std::wstring CWkeWebkitUI::OnEngineJsCall(const std::wstring* command, const std::wstring& argument) {
  if (!callback_) return L"";
  // Without a callback a script call gets an empty string; a null command is passed on as a null
  // pointer.
  return callback_->OnJsCall(this, command ? command->c_str() : nullptr, argument);
}

bool CWkeWebkitUI::OnEngineDownload(const std::wstring& url) {
  // Without a callback a download gets false.
  return callback_ ? callback_->OnWkeDownload(this, url) : false;
}
