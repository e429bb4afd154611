#include "uilib/web/webkit_engine.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "platform/files/path_map.h"
#include "uilib/live/live_window.h"
#include "uilib/render.h"
#include "uilib/ui_base.h"

namespace uilib {
namespace {

// The script bridge. Its message handler lives in a script world of its own, which no page
// script can enter, so no frame of any page reaches it. Only the top frame's document gets the
// two halves below, both run before any script of the page: the page's world gets
// window.wkeCall, which hands each call over a detached element that only its closure holds,
// and the bridge's world listens on that element and forwards the call with the address of the
// document that made it. The two halves meet by one offer of the element at document start (in
// whichever order the engine runs the two worlds' scripts), before the page or any frame of it
// has run a line.
constexpr char kBridgeWorld[] = "wke-bridge";

constexpr char kBridgePageScript[] =
    "(function () {"
    "  var apply = Reflect.apply, dispatch = EventTarget.prototype.dispatchEvent,"
    "      listen = EventTarget.prototype.addEventListener, unlisten = EventTarget.prototype.removeEventListener,"
    "      setAttribute = Element.prototype.setAttribute, removeAttribute = Element.prototype.removeAttribute,"
    "      NewEvent = Event, NewMouseEvent = MouseEvent, text = String;"
    "  var port = document.createElement('wke-bridge');"
    "  function offer() {"
    "    return !apply(dispatch, document, [new NewMouseEvent('wke-bridge-offer', {cancelable: true, relatedTarget: port})]);"
    "  }"
    "  if (!offer()) {"
    "    var again = function () { if (offer()) apply(unlisten, document, ['wke-bridge-ready', again, true]); };"
    "    apply(listen, document, ['wke-bridge-ready', again, true]);"
    "  }"
    "  window.wkeCall = function (command, argument) {"
    "    if (command === undefined || command === null) apply(removeAttribute, port, ['command']);"
    "    else apply(setAttribute, port, ['command', text(command)]);"
    "    apply(setAttribute, port, ['argument', argument === undefined || argument === null ? '' : text(argument)]);"
    "    apply(dispatch, port, [new NewEvent('wke-bridge-call')]);"
    "    return '';"
    "  };"
    "})();";

constexpr char kBridgeWorldScript[] =
    "(function () {"
    "  var bridge = window.webkit.messageHandlers.wke, port = null;"
    "  function take(event) {"
    "    if (port || !(event.relatedTarget instanceof Element)) return;"
    "    port = event.relatedTarget;"
    "    event.preventDefault();"
    "    event.stopImmediatePropagation();"
    "    document.removeEventListener('wke-bridge-offer', take, true);"
    "    port.addEventListener('wke-bridge-call', function () {"
    "      bridge.postMessage([port.hasAttribute('command') ? port.getAttribute('command') : null,"
    "                          port.getAttribute('argument') || '', location.href]);"
    "    });"
    "  }"
    "  document.addEventListener('wke-bridge-offer', take, true);"
    "  document.dispatchEvent(new Event('wke-bridge-ready'));"
    "})();";

// The mark the page's process puts before the message of a top-frame dialog, with the origin of
// the document that raised it (webkit_web_extension.cpp): made afresh for each run of the
// program, so no page can know it.
const std::string& DialogMark() {
  static const std::string* mark = [] {
    gchar* id = g_uuid_string_random();
    auto* made = new std::string(std::string("wke-dialog-") + id + " ");
    g_free(id);
    return made;
  }();
  return *mark;
}

// A top-frame dialog's message split into the calling document's origin and the page's own text;
// false when it does not carry the mark.
bool Unmark(const char* message, std::string* origin, std::string* text) {
  const std::string said = message ? message : "";
  const std::string& mark = DialogMark();
  if (said.compare(0, mark.size(), mark) != 0) return false;
  const auto end = said.find('\n', mark.size());
  if (end == std::string::npos) return false;
  *origin = said.substr(mark.size(), end - mark.size());
  *text = said.substr(end + 1);
  return true;
}

// Has WebKit load the module that gives every frame but the top one dialogs that show nothing
// and the top frame dialogs that name their document (webkit_web_extension.cpp) from the build
// folder's web-extensions/, before the first page's process starts: WebKit reads the folder and
// the module's mark only when it starts one. Once per process (the flag).
void UseWebExtension() {
  static bool set = false;
  if (set) return;
  set = true;
  const char* build = std::getenv("RAVENDEL_BUILD_DIR");
  const std::string dir = std::string(build && *build ? build : RAVENDEL_DEFAULT_BUILD_DIR) + "/web-extensions";
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(DialogMark().c_str()));
}

// Whether two addresses are of one origin (scheme, host and port).
bool SameOrigin(const char* a, const char* b) {
  if (!a || !b) return false;
  WebKitSecurityOrigin* first = webkit_security_origin_new_for_uri(a);
  WebKitSecurityOrigin* second = webkit_security_origin_new_for_uri(b);
  auto same = [](const char* x, const char* y) { return g_strcmp0(x, y) == 0; };
  const bool equal = first && second &&
                     same(webkit_security_origin_get_protocol(first), webkit_security_origin_get_protocol(second)) &&
                     same(webkit_security_origin_get_host(first), webkit_security_origin_get_host(second)) &&
                     webkit_security_origin_get_port(first) == webkit_security_origin_get_port(second);
  if (first) webkit_security_origin_unref(first);
  if (second) webkit_security_origin_unref(second);
  return equal;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const std::string p(prefix);
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

std::string PercentEncodePath(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// "file:///C:\path?query" of the machine to the engine's "file:///host/path?query".
std::string ToEngineUrl(const std::wstring& url) {
  const std::string narrow = ToUtf8(url);
  if (!StartsWithNoCase(narrow, "file:///") || url.size() < 10 || url[9] != L':') return narrow;
  std::wstring rest = url.substr(8);
  std::wstring tail;
  const auto cut = rest.find_first_of(L"?#");
  if (cut != std::wstring::npos) {
    tail = rest.substr(cut);
    rest.resize(cut);
  }
  const std::string host = platform::MapPath(rest).string();
  return "file://" + PercentEncodePath(host) + ToUtf8(tail);
}

// The engine's file address back in the machine's form; other addresses as they are.
std::wstring FromEngineUrl(const char* uri) {
  if (!uri) return L"";
  const std::string s(uri);
  if (!StartsWithNoCase(s, "file://")) return FromUtf8(s);
  std::string path = s.substr(7);
  std::string tail;
  const auto cut = path.find_first_of("?#");
  if (cut != std::string::npos) {
    tail = path.substr(cut);
    path.resize(cut);
  }
  const std::wstring windows = platform::UnmapPath(PercentDecodeBytes(path));
  if (windows.empty()) return FromUtf8(s);
  return L"file:///" + windows + FromUtf8(tail);
}

// An alert of a page with the origin of the document that raised it, or a call of its script
// bridge with the address of the calling document.
struct PageEvent {
  bool alert = false;
  bool has_command = false;
  std::wstring command, argument;  // an alert's text in `argument`
  std::string caller;
  // An alert's dialog of the engine, held until the window has answered it: the page waits in
  // its alert() as long as the box is up.
  std::shared_ptr<WebKitScriptDialog> dialog;
};

class WebKitView : public IWebView {
 public:
  WebKitView(HWND window, IWebViewSink* sink) : window_(window), sink_(sink) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(content, "wke", kBridgeWorld);
    g_signal_connect(content, "script-message-received::wke", G_CALLBACK(&WebKitView::OnScriptMessage), this);
    for (WebKitUserScript* script :
         {webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr),
          webkit_user_script_new(kBridgePageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)}) {
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    content_ = content;
    view_ = webkit_web_view_new_with_user_content_manager(content);
    g_object_ref_sink(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitView::OnDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitView::OnLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitView::OnProcessEnded), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&WebKitView::OnTitle), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebKitView::OnScriptDialog), this);
    g_signal_connect(view_, "print", G_CALLBACK(&WebKitView::OnPrint), this);
  }

  ~WebKitView() override {
    *alive_ = false;
    page_events_.clear();  // their alerts' dialogs are answered while the view is still there
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_));
    live::RemoveChildWidget(window_, view_);
    g_object_unref(view_);
    g_object_unref(content_);
  }

  // The window is asked about an address before WebKit gets it, not only in the navigation's
  // policy decision: a "javascript:" address (a new window's, say) is never a navigation there,
  // WebKit runs it in whatever document the view shows.
  void Navigate(const std::wstring& url) override {
    if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_OTHER, url)) return;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), ToEngineUrl(url).c_str());
  }

  void PostUrl(const std::wstring& url, const std::string& body) override {
    if (!sink_->OnEngineNavigation(WKE_NAVIGATION_TYPE_FORMSUBMITTE, url)) return;
    // The engine has no POST call of its own: a page that submits the form at once.
    std::string form = "<html><body><form id=\"f\" method=\"post\" action=\"" + EscapeMarkup(url) + "\">";
    std::size_t start = 0;
    while (start <= body.size()) {
      std::size_t end = body.find('&', start);
      if (end == std::string::npos) end = body.size();
      const std::string pair = body.substr(start, end - start);
      const auto eq = pair.find('=');
      const std::string name = PercentDecodeBytes(pair.substr(0, eq));
      const std::string value = eq == std::string::npos ? "" : PercentDecodeBytes(pair.substr(eq + 1));
      if (!pair.empty())
        form += "<input type=\"hidden\" name=\"" + EscapeMarkup(FromUtf8(name)) + "\" value=\"" + EscapeMarkup(FromUtf8(value)) + "\">";
      start = end + 1;
    }
    form += "</form><script>document.getElementById('f').submit();</script></body></html>";
    // The form's own load is no load of the page: the window hears of the POST's answer.
    form_pending_ = true;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_), form.c_str(), ToUtf8(url).c_str());
  }

  void Back() override { webkit_web_view_go_back(WEBKIT_WEB_VIEW(view_)); }
  void Forward() override { webkit_web_view_go_forward(WEBKIT_WEB_VIEW(view_)); }
  // A page whose load failed before any of it came has nothing to reload: its address is
  // loaded again.
  void Reload() override {
    if (!failed_uri_.empty()) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), failed_uri_.c_str());
    else webkit_web_view_reload(WEBKIT_WEB_VIEW(view_));
  }
  bool CanGoBack() const override { return webkit_web_view_can_go_back(WEBKIT_WEB_VIEW(view_)); }
  bool CanGoForward() const override { return webkit_web_view_can_go_forward(WEBKIT_WEB_VIEW(view_)); }
  void SetZoomFactor(float factor) override { webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view_), factor); }
  float GetZoomFactor() const override {
    return static_cast<float>(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view_)));
  }
  std::wstring GetUrl() const override { return FromEngineUrl(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_))); }

  void SetBounds(const RECT& rc, bool visible) override {
    if (visible && rc.right > rc.left && rc.bottom > rc.top) {
      if (placed_ && EqualRect(rc, bounds_)) return;
      placed_ = live::PlaceChildWidget(window_, view_, rc);
      bounds_ = rc;
    } else if (placed_) {
      live::RemoveChildWidget(window_, view_);
      placed_ = false;
    }
  }

  // The page's alerts and bridge calls, in the order the page made them. A box shown for one
  // runs a message loop of its own, which may close the window (what the page asked for after
  // that is then dropped) or end this view; what the page does meanwhile waits until the box is
  // closed, so one box is up at a time. Either is passed on only while the view shows the
  // origin of the document that made it, since the window judges it by the view's address: a
  // page that runs on while the next page loads, of another site or of the window's own, speaks
  // for neither.
  void DispatchEvents() override {
    if (dispatching_) return;
    dispatching_ = true;
    const std::shared_ptr<bool> alive = alive_;
    while (*alive && IsWindow(window_) && !page_events_.empty()) {
      PageEvent event = std::move(page_events_.front());
      page_events_.pop_front();
      if (!SameOrigin(event.caller.c_str(), webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)))) continue;
      if (event.alert) sink_->OnEngineAlert(event.argument);
      else sink_->OnEngineJsCall(event.has_command ? &event.command : nullptr, event.argument);
    }
    if (*alive) dispatching_ = false;
  }

 private:
  static bool EqualRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const int navigation = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The window decides where a new window's page goes; the engine opens none itself.
        const std::wstring url = FromEngineUrl(uri);
        self->sink_->OnEngineNewWindow(navigation, uri ? &url : nullptr);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!self->sink_->OnEngineNavigation(navigation, FromEngineUrl(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      if (self->sink_->OnEngineDownload(FromEngineUrl(uri))) webkit_policy_decision_download(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    const std::wstring url = FromEngineUrl(webkit_web_view_get_uri(view));
    if (event == WEBKIT_LOAD_STARTED) {
      self->failed_ = false;
      self->failed_uri_.clear();
      // The first load after a POST is asked for is that of the form that sends it.
      self->in_form_load_ = self->form_pending_;
      self->form_pending_ = false;
    } else if (self->in_form_load_) {
      // Nothing of the form's own load is reported; its failure still is (below).
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      self->sink_->OnEngineUrl(url);
    } else if (event == WEBKIT_LOAD_FINISHED && !self->failed_) {
      self->sink_->OnEngineDocumentReady();
      self->sink_->OnEngineLoading(url, WKE_LOADING_SUCCEEDED, L"");
    }
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    self->failed_ = true;
    // A navigation this view refused, or one replaced by the next, is no failure of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return TRUE;
    self->ReportFailure(failing_uri, FromUtf8(error && error->message ? error->message : ""));
    return TRUE;  // the window shows its own error page
  }

  // The page's process crashed or was ended: no load report would follow, so the page would stay
  // on its loading placeholder. It is a failed load; a reload starts a new process.
  static void OnProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    self->failed_ = true;
    self->ReportFailure(webkit_web_view_get_uri(view), L"The page's process ended.");
  }

  // A failed load goes to the window, and a refresh loads its address again.
  void ReportFailure(const char* uri, const std::wstring& reason) {
    failed_uri_ = uri ? uri : "";
    sink_->OnEngineLoading(FromEngineUrl(uri), WKE_LOADING_FAILED, reason);
  }

  static void OnTitle(GObject* view, GParamSpec*, gpointer self_ptr) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    static_cast<WebKitView*>(self_ptr)->sink_->OnEngineTitle(FromUtf8(title ? title : ""));
  }

  // Only the top frame's dialogs come here, marked with the origin of the document that raised
  // them: the web process's module silences every other frame's, which the engine's signal
  // could not tell apart, and names the document of the top frame's, which the signal does not
  // either. An alert goes to the sink (above); a confirm or prompt, which the window has no box
  // for, and a dialog without the mark, whose page is not known, are answered no (false, null)
  // with nothing shown. The question before a page is left is the engine's own words and stays.
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    std::string origin, text;
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT || !Unmark(webkit_script_dialog_get_message(dialog), &origin, &text)) {
      if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    }
    PageEvent event;
    event.alert = true;
    event.caller = origin;
    event.argument = FromUtf8(text);
    event.dialog.reset(webkit_script_dialog_ref(dialog), [](WebKitScriptDialog* held) {
      webkit_script_dialog_close(held);
      webkit_script_dialog_unref(held);
    });
    static_cast<WebKitView*>(self_ptr)->Defer(std::move(event));
    return TRUE;
  }

  // No page prints: the engine's print dialog holds the window's loop until it is closed, and the
  // engine does not say which document asked, so a frame or a page of another site could raise
  // it as easily as the window's own.
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

  // The string at `index` of a bridge message; false when it is no string.
  static bool StringAt(JSCValue* message, unsigned index, std::string* out) {
    JSCValue* value = jsc_value_object_get_property_at_index(message, index);
    const bool is_string = value && jsc_value_is_string(value);
    if (is_string) {
      char* text = jsc_value_to_string(value);
      out->assign(text ? text : "");
      g_free(text);
    }
    if (value) g_object_unref(value);
    return is_string;
  }

  // [command or null, argument, the calling document's address], from the bridge's own world.
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_array(value)) return;
    PageEvent event;
    std::string command, argument;
    event.has_command = StringAt(value, 0, &command);
    StringAt(value, 1, &argument);
    if (!StringAt(value, 2, &event.caller)) return;
    event.command = FromUtf8(command);
    event.argument = FromUtf8(argument);
    static_cast<WebKitView*>(self_ptr)->Defer(std::move(event));
  }

  // The engine's signals come from the display's own dispatch, in which a window's message box
  // could never be shown: what may show one waits for the window's own message loop.
  void Defer(PageEvent event) {
    page_events_.push_back(std::move(event));
    PostMessageW(window_, kMsgWebViewWake, 0, 0);
  }

  HWND window_;
  IWebViewSink* sink_;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* view_ = nullptr;
  RECT bounds_{};
  bool placed_ = false;
  bool failed_ = false;
  bool form_pending_ = false;  // PostUrl has loaded the form that sends the POST; it has not started
  bool in_form_load_ = false;  // the current load is that of the form
  std::string failed_uri_;  // the engine's address of a load reported failed, until the next starts
  std::deque<PageEvent> page_events_;
  bool dispatching_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

bool WebKitEngine::Initialize() { return live::IsLive(); }

std::unique_ptr<IWebView> WebKitEngine::CreateView(HWND window, IWebViewSink* sink) {
  if (!live::IsLive() || !live::ContainerOf(window)) return nullptr;
  UseWebExtension();
  return std::make_unique<WebKitView>(window, sink);
}

void WebKitEngine::SetProxy(int type) {
  if (!live::IsLive() || type == proxy_type_) return;
  proxy_type_ = type;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  if (type == 0) webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  else webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
}

WebKitEngine& LiveWebKitEngine() {
  static auto* engine = new WebKitEngine;
  return *engine;
}

}  // namespace uilib
