/*
 * Loads pages for the headless engine. StartLoad takes a new generation number from the Shared
 * block and starts a worker thread. The worker fetches the page, queues a LoadResult and posts the
 * wake message to the view's window. DispatchEvents then runs on the UI thread: it drains the
 * queue, drops results older than the latest generation, and lets Finish report to the sink and
 * replay the page's script calls. Any sink call may destroy the view, so each step after one
 * checks a copy of the alive_ flag before touching members. Back, Forward and navigations keep a
 * history list with a current index.
 */
#include "uilib/web/web_view_scripted.h"

#include <chrono>
#include <deque>
#include <regex>

#include "platform/files/file_bytes.h"
#include "platform/kernel/thread.h"
#include "platform/net/wininet.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"

namespace uilib {

// ---- engine ----------------------------------------------------------------------------------

bool ScriptedWebEngine::Initialize() {
  // The counters sit under the engine's mutex and are read through the locked getters below.
  std::lock_guard<std::mutex> lock(mu_);
  ++initialize_calls_;
  return !fail_initialize;
}

std::unique_ptr<IWebView> ScriptedWebEngine::CreateView(HWND window, IWebViewSink* sink) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++views_made_;
  }
  return std::make_unique<ScriptedWebView>(window, sink, this);
}

void ScriptedWebEngine::SetProxy(int type) {
  std::lock_guard<std::mutex> lock(mu_);
  ++proxy_calls_;
  proxy_type_ = type;
}

int ScriptedWebEngine::InitializeCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return initialize_calls_;
}

int ScriptedWebEngine::ProxyCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return proxy_calls_;
}

int ScriptedWebEngine::ProxyType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return proxy_type_;
}

int ScriptedWebEngine::ViewsMade() const {
  std::lock_guard<std::mutex> lock(mu_);
  return views_made_;
}

// ---- loading off the UI thread ---------------------------------------------------------------

namespace {

// 4 << 20 is 4,194,304 bytes. Both file reads and HTTP bodies are capped at this size.
constexpr std::size_t kMaxPage = 4u << 20;

// The generation records which StartLoad made the result, so DispatchEvents can tell it from a
// newer load.
struct LoadResult {
  int generation = 0;
  std::wstring url;
  bool ok = false;
  std::string body;
  std::wstring reason;
};

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  // substr clamps when s is shorter than the prefix, so a short address simply fails to match.
  return Lower(s.substr(0, std::char_traits<wchar_t>::length(prefix))) == prefix;
}

// The Windows path of a "file:///C:\..." address, without its query and fragment.
std::wstring FilePathOf(const std::wstring& url) {
  std::wstring rest = url.substr(8);
  const auto cut = rest.find_first_of(L"?#");
  if (cut != std::wstring::npos) rest.resize(cut);
  return FromUtf8(PercentDecodeBytes(ToUtf8(rest)));
}

bool FetchHttp(const std::wstring& url, const std::string* post_body, std::string* body, std::wstring* reason) {
  ScopedInternetHandle session(InternetOpenW(L"RavendelWebView", INTERNET_OPEN_TYPE_DIRECT, L"", L"", 0));
  if (!session.get()) {
    *reason = L"no session";
    return false;
  }
  ScopedInternetHandle connection, request;
  // A POST cracks the address to open the connection and request itself, so it can send the form
  // body. A GET opens the address in one call.
  if (post_body) {
    URL_COMPONENTSW parts;
    parts.dwHostNameLength = 256;
    parts.dwUrlPathLength = 2048;
    parts.dwExtraInfoLength = 2048;
    parts.dwSchemeLength = 16;
    if (!InternetCrackUrlW(url, 0, &parts)) {
      *reason = L"bad address";
      return false;
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    connection.reset(InternetConnectW(session.get(), parts.host_name, parts.nPort, L"", L"", INTERNET_SERVICE_HTTP, 0, 0));
    if (connection.get())
      request.reset(HttpOpenRequestW(connection.get(), L"POST", parts.url_path + parts.extra_info, L"", L"",
                                     INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0), 0));
    if (!request.get() ||
        !HttpSendRequestW(request.get(), L"Content-Type: application/x-www-form-urlencoded\r\n", post_body->data(),
                          static_cast<DWORD>(post_body->size()))) {
      *reason = L"connection failed";
      return false;
    }
  } else {
    request.reset(InternetOpenUrlW(session.get(), url, L"", INTERNET_FLAG_RELOAD, 0));
    if (!request.get()) {
      *reason = L"connection failed";
      return false;
    }
  }
  // The status is read before the body, but an error status fails only after the whole body is
  // read.
  DWORD status = 0, size = sizeof(status);
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    *reason = L"no status";
    return false;
  }
  char block[16384];
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request.get(), block, sizeof(block), &got)) {
      *reason = L"connection broken";
      return false;
    }
    if (got == 0) break;
    // The size is checked before appending, so the body never grows past kMaxPage.
    if (body->size() + got > kMaxPage) {
      *reason = L"page too large";
      return false;
    }
    body->append(block, got);
  }
  // For example, a 404 fails with the reason "HTTP 404". Finish then discards the body it read.
  if (status >= 400) {
    *reason = L"HTTP " + std::to_wstring(status);
    return false;
  }
  return true;
}

// Chooses by scheme. "about:blank" succeeds with an empty body, and any other scheme fails as
// unknown.
LoadResult Fetch(int generation, const std::wstring& url, const std::string* post_body) {
  LoadResult r;
  r.generation = generation;
  r.url = url;
  if (url == L"about:blank") {
    r.ok = true;
  } else if (StartsWith(url, L"file:///")) {
    r.ok = ReadWholeFileW(FilePathOf(url), &r.body, kMaxPage);
    if (!r.ok) r.reason = L"file not found";
  } else if (StartsWith(url, L"http://") || StartsWith(url, L"https://")) {
    r.ok = FetchHttp(url, post_body, &r.body, &r.reason);
  } else {
    r.reason = L"unknown scheme";
  }
  return r;
}

}  // namespace

// The workers share this block through a shared_ptr, so a load that ends after its view is gone
// still has a queue and a mutex to use. generation is the number of the latest load started.
struct ScriptedWebView::Shared {
  std::mutex mu;
  std::deque<LoadResult> done;
  int generation = 0;
};

ScriptedWebView::ScriptedWebView(HWND window, IWebViewSink* sink, ScriptedWebEngine* engine)
    : window_(window), sink_(sink), engine_(engine), shared_(std::make_shared<Shared>()),
      alive_(std::make_shared<bool>(true)) {}

// alive_ is cleared first so callers up the stack holding a copy of it stop. All workers share one
// 5-second deadline, and any not done by then gets Close instead of a further wait.
ScriptedWebView::~ScriptedWebView() {
  *alive_ = false;
  // Loads end by their own time limits; this bounds the rest in real time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (auto& worker : workers_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || worker.Wait(static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) worker.Close();
  }
}

void ScriptedWebView::Navigate(const std::wstring& url) {
  // A refused navigation is only recorded in refused_; the history and the current address stay as
  // they were.
  if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_OTHER, url)) {
    refused_.push_back(url);
    return;
  }
  // Forward entries are cut first. With history [a,b,c] at index 0, navigating to d gives [a,d] at
  // index 1.
  if (history_pos_ + 1 < static_cast<int>(history_.size())) history_.resize(history_pos_ + 1);
  history_.push_back(url);
  history_pos_ = static_cast<int>(history_.size()) - 1;
  StartLoad(url, nullptr);
}

void ScriptedWebView::PostUrl(const std::wstring& url, const std::string& body) {
  if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_FORMSUBMITTE, url)) {
    refused_.push_back(url);
    return;
  }
  last_post_ = body;
  if (history_pos_ + 1 < static_cast<int>(history_.size())) history_.resize(history_pos_ + 1);
  history_.push_back(url);
  history_pos_ = static_cast<int>(history_.size()) - 1;
  StartLoad(url, &body);
}

void ScriptedWebView::Back() {
  // The sink is asked before the index moves, so a refused Back leaves the history position where
  // it was.
  if (!CanGoBack()) return;
  const std::wstring& url = history_[history_pos_ - 1];
  if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_BACKFORWARD, url)) {
    refused_.push_back(url);
    return;
  }
  --history_pos_;
  StartLoad(url, nullptr);
}

void ScriptedWebView::Forward() {
  if (!CanGoForward()) return;
  const std::wstring& url = history_[history_pos_ + 1];
  if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_BACKFORWARD, url)) {
    refused_.push_back(url);
    return;
  }
  ++history_pos_;
  StartLoad(url, nullptr);
}

void ScriptedWebView::Reload() {
  // Does nothing before the first navigation, when the index is still -1.
  if (history_pos_ < 0) return;
  const std::wstring url = history_[history_pos_];
  if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_RELOAD, url)) {
    refused_.push_back(url);
    return;
  }
  StartLoad(url, nullptr);
}

void ScriptedWebView::StartLoad(const std::wstring& url, const std::string* post_body) {
  int generation;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    // Raising the generation makes any load still in flight stale, so its result is dropped when
    // it arrives.
    generation = ++shared_->generation;
  }
  loading_ = true;
  // url_ is set at once, so GetUrl shows the address being loaded before it finishes.
  url_ = url;
  std::shared_ptr<Shared> shared = shared_;
  HWND window = window_;
  // The worker gets its own copy of the body. is_post tells an empty POST body apart from a GET.
  std::string post = post_body ? *post_body : std::string();
  const bool is_post = post_body != nullptr;
  // The lambda captures only copies, never the view itself, so a worker that outlives the view
  // touches nothing of it.
  platform::ThreadHandle worker([shared, window, generation, url, post, is_post] {
    LoadResult r = Fetch(generation, url, is_post ? &post : nullptr);
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->done.push_back(std::move(r));
    }
    // The wake message makes the window's control call DispatchEvents on the UI thread.
    PostMessageW(window, kMsgWebViewWake, 0, 0);
  });
  if (!worker.Valid()) {
    // When no thread could start, the failure is reported right away, in the caller's own call.
    Finish(url, false, std::string(), L"no worker");
    return;
  }
  // Finished workers are pruned before the new one is added, so the list does not grow with every
  // load.
  std::erase_if(workers_, [](platform::ThreadHandle& w) { return w.Wait(0) == WAIT_OBJECT_0; });
  workers_.push_back(std::move(worker));
}

void ScriptedWebView::DispatchEvents() {
  std::shared_ptr<bool> alive = alive_;
  for (;;) {
    LoadResult r;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      // Each result is taken under the lock, but Finish runs without it. Sink callbacks can then
      // start new loads, which take the same mutex.
      if (shared_->done.empty()) return;
      r = std::move(shared_->done.front());
      shared_->done.pop_front();
      // A newer navigation replaced this load: it is dropped, as an engine drops it.
      if (r.generation != shared_->generation) continue;
    }
    Finish(r.url, r.ok, r.body, r.reason);
    if (!*alive) return;
  }
}

// A failure clears the body and title and reports only the failed loading result. Success reports
// the address, title, document ready and loaded, in that order, then runs the page's scripts.
void ScriptedWebView::Finish(const std::wstring& url, bool ok, const std::string& body, const std::wstring& reason) {
  std::shared_ptr<bool> alive = alive_;
  loading_ = false;
  ++loads_finished_;
  if (!ok) {
    body_.clear();
    title_.clear();
    sink_->OnEngineLoading(url, WKE_LOADING_FAILED, reason);
    return;
  }
  body_ = body;
  title_.clear();
  // The first title element is matched in any letter case, so "<TITLE>Home</TITLE>" gives "Home".
  // A title holding '<' does not match and leaves the title empty.
  static const std::regex kTitle("<title>([^<]*)</title>", std::regex::icase);
  std::smatch m;
  if (std::regex_search(body_, m, kTitle)) title_ = FromUtf8(m[1].str());
  sink_->OnEngineUrl(url);
  if (!*alive) return;
  sink_->OnEngineTitle(title_);
  if (!*alive) return;
  sink_->OnEngineDocumentReady();
  if (!*alive) return;
  sink_->OnEngineLoading(url, WKE_LOADING_SUCCEEDED, L"");
  if (!*alive) return;
  RunPageScripts();
}

void ScriptedWebView::RunPageScripts() {
  std::shared_ptr<bool> alive = alive_;
  // A location.href navigation run below raises the generation, and the loop then stops at the
  // comparison after that call.
  const int generation = shared_->generation;
  static const std::regex kScript("<script[^>]*>([\\s\\S]*?)</script>", std::regex::icase);
  // Group 1 names the call and groups 2 and 3 are its one or two double-quoted arguments. Group 4
  // is the target of a location.href assignment.
  static const std::regex kCall(
      "(wkeCall|alert|window\\.open)\\(\\s*\"([^\"]*)\"(?:\\s*,\\s*\"([^\"]*)\")?\\s*\\)|location\\.href\\s*=\\s*\"([^\"]*)\"");
  // A frame's document is not the page's: the scripts of an inline frame (in its srcdoc, or in
  // the text up to its end tag, which a browser never runs) are not the page's own.
  static const std::regex kFrame("<iframe\\b(?:[^>\"']|\"[^\"]*\"|'[^']*')*>[\\s\\S]*?(?:</iframe\\s*>|$)",
                                 std::regex::icase);
  // An inline frame with no end tag swallows the rest of the page, because the pattern also ends
  // at the end of the text.
  const std::string page = std::regex_replace(body_, kFrame, " ");
  for (std::sregex_iterator s(page.begin(), page.end(), kScript), end; s != end; ++s) {
    const std::string code = (*s)[1].str();
    for (std::sregex_iterator c(code.begin(), code.end(), kCall); c != end; ++c) {
      const std::smatch& m = *c;
      if (m[4].matched) {
        Navigate(FromUtf8(m[4].str()));
      } else if (m[1].str() == "wkeCall") {
        const std::wstring command = FromUtf8(m[2].str());
        JsCall(&command, FromUtf8(m[3].str()));
      } else if (m[1].str() == "alert") {
        Alert(FromUtf8(m[2].str()));
      } else {
        const std::wstring url = FromUtf8(m[2].str());
        RequestNewWindow(&url);
      }
      // The page is gone (its window closed, or it navigated away): its scripts stop.
      if (!*alive || shared_->generation != generation) return;
    }
  }
}

std::wstring ScriptedWebView::JsCall(const std::wstring* command, const std::wstring& argument) {
  std::shared_ptr<bool> alive = alive_;
  std::wstring answer = sink_->OnEngineJsCall(command, argument);
  // The answer is recorded only when the view survived the sink call, but it is returned either
  // way.
  if (*alive) answers_.push_back(answer);
  return answer;
}

void ScriptedWebView::RequestNewWindow(const std::wstring* url) {
  // New-window requests from this engine are always reported as link clicks.
  sink_->OnEngineNewWindow(WKE_NAVIGATION_TYPE_LINKCLICK, url);
}

void ScriptedWebView::Alert(const std::wstring& text) { sink_->OnEngineAlert(text); }

void ScriptedWebView::Paint(Painter& painter, const RECT& rc) {
  // The page's title and its text without markup: enough to tell the pages apart in a snapshot.
  static const std::regex kTags("<script[\\s\\S]*?</script>|<style[\\s\\S]*?</style>|<[^>]*>", std::regex::icase);
  static const std::regex kSpace("\\s+");
  // Scripts, styles and tags become spaces, then runs of white space collapse to one.
  std::string text = std::regex_replace(std::regex_replace(body_, kTags, " "), kSpace, " ");
  const bool rtl = painter.Manager() && painter.Manager()->IsRtl();
  RECT inner{rc.left + 12, rc.top + 12, rc.right - 12, rc.bottom - 12};
  // The text sits 12 pixels inside the rectangle. A rectangle 24 pixels or less wide or tall, such
  // as 20 wide giving an inner width of -4, draws nothing.
  if (inner.right <= inner.left || inner.bottom <= inner.top) return;
  painter.DrawText(inner, FromUtf8(text), 0xFF333333, -1, DT_WORDBREAK, false, rtl);
}

// The dynamic_cast gives null for a view of any other engine.
ScriptedWebView* AsScripted(IWebView* view) { return dynamic_cast<ScriptedWebView*>(view); }

}  // namespace uilib
