/*
 * Holds the process-wide choice of web engine and the C-style wke calls that forward to it.
 * SetWebEngine stores the engine and clears the loaded mark, so the next LoadWebEngine runs
 * Initialize for it. LoadWebEngine runs Initialize at most once per engine while that engine stays
 * in force. The configuration and zoom calls do nothing when the engine, view or settings are
 * null.
 */
#include "uilib/web/web_view_engine.h"

#include <atomic>
#include <cctype>
#include <string>

#include "platform/machine/machine.h"
#include "uilib/live/live_window.h"
#include "uilib/web/webkit_engine.h"

namespace uilib {
namespace {
std::atomic<IWebEngine*> g_engine{nullptr};
// Set once LoadWebEngine has readied the engine in force.
std::atomic<IWebEngine*> g_loaded{nullptr};
}  // namespace

void SetWebEngine(IWebEngine* engine) {
  g_engine.store(engine);
  // Clearing the mark means even setting the same engine again makes the next LoadWebEngine call
  // Initialize once more.
  g_loaded.store(nullptr);
}

std::string PercentDecodeBytes(const std::string& text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be inside the text: "a%41" decodes its escape, while a trailing "%4"
    // stays as it is because i + 2 equals the size.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

IWebEngine* GetWebEngine() {
  if (IWebEngine* engine = g_engine.load()) return engine;
  // Without a chosen engine, the live face brings its own.
  return live::IsLive() ? &LiveWebKitEngine() : nullptr;
}

}  // namespace uilib

bool LoadWebEngine() {
  if (platform::HookEnabled(L"FailLoad:node.dll")) return false;
  uilib::IWebEngine* engine = uilib::GetWebEngine();
  if (!engine) return false;
  // An engine already readied is not initialized twice; a failed Initialize leaves the mark unset,
  // so a later call tries again.
  if (uilib::g_loaded.load() == engine) return true;
  if (!engine->Initialize()) return false;
  uilib::g_loaded.store(engine);
  return true;
}

bool wkeHasConfigure() {
  uilib::IWebEngine* engine = uilib::GetWebEngine();
  return engine && engine->HasConfigure();
}

void wkeConfigure(const wkeSettings* settings) {
  uilib::IWebEngine* engine = uilib::GetWebEngine();
  if (!engine || !settings || !engine->HasConfigure()) return;
  if (settings->mask & WKE_ENABLE_PROXY) engine->SetProxy(settings->proxy.type);
}

void wkeSetZoomFactor(wkeWebView view, float factor) {
  if (view) view->SetZoomFactor(factor);
}

const wchar_t* wkeGetStringW(wkeString text) { return text ? text->text.c_str() : nullptr; }
