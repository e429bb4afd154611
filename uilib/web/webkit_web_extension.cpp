// The live web engine's part inside WebKit's web process (a module WebKit loads there; see
// webkit_engine.h). The engine's own process hears a page's alert, confirm and prompt without
// the frame that made it, and the window shows an alert in a box of the program's own: only the
// top frame's document is the page the window opened. So every other frame, of whatever site,
// and the frames inside it, gets dialogs that show nothing and answer as a user who says no
// (confirm false, prompt null). They are put in place before any script of the frame runs; a
// window's dialogs are its own properties, with nothing behind them on its prototypes, so a
// frame that deletes these is left with none. Built without the sanitizers: the web process
// that loads it is not instrumented.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr char kSilentDialogs[] =
    "Object.defineProperties(window, {"
    "  alert: {value: function alert() {}},"
    "  confirm: {value: function confirm() { return false; }},"
    "  prompt: {value: function prompt() { return null; }}"
    "});";

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* done = jsc_context_evaluate(context, kSilentDialogs, -1);
  if (done) g_object_unref(done);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
