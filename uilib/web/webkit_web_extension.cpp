// The live web engine's part inside WebKit's web process (a module WebKit loads there; see
// webkit_engine.h). The engine's own process hears a page's alert, confirm and prompt without
// the document that made it, and the window shows an alert in a box of the program's own, but
// only for a page of the site it was opened for: that process must know whose words they are.
//
// - Every frame but the top one, of whatever site, and the frames inside it, gets dialogs that
//   show nothing and answer as a user who says no (confirm false, prompt null), and a print
//   that prints nothing: no frame is the page the window opened.
// - The top frame's dialogs put before the page's text the engine's mark (given to this module
//   by the engine's process when it loads it, never seen by a page) and the origin of the
//   document that calls them, read as the call is made; the engine's process takes a dialog
//   whose message lacks the mark for one of a page it does not know, and answers it no.
//
// Both are put in place before any script of the frame runs; a window's dialogs are its own
// properties, with nothing behind them on its prototypes, so a frame that deletes them is left
// with none. What the top frame's dialogs call is held in their closure, reached through
// functions taken before the page could change them, so no page script sees the mark. Built
// without the sanitizers: the web process that loads it is not instrumented.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

constexpr char kSilentDialogs[] =
    "Object.defineProperties(window, {"
    "  alert: {value: function alert() {}},"
    "  confirm: {value: function confirm() { return false; }},"
    "  prompt: {value: function prompt() { return null; }},"
    "  print: {value: function print() {}}"
    "});";

// A function of the mark that puts the top frame's dialogs in place.
constexpr char kMarkedDialogs[] =
    "(function (mark) {"
    "  'use strict';"
    "  var apply = Reflect.apply, text = String, win = window, place = window.location,"
    "      alertOf = window.alert, confirmOf = window.confirm, promptOf = window.prompt;"
    "  function said(args) { return mark + place.origin + '\\n' + (args.length ? text(args[0]) : ''); }"
    "  Object.defineProperties(win, {"
    "    alert: {value: function alert(message) { apply(alertOf, win, [said(arguments)]); }},"
    "    confirm: {value: function confirm(message) { return apply(confirmOf, win, [said(arguments)]); }},"
    "    prompt: {value: function prompt(message, value) {"
    "      return apply(promptOf, win, [said(arguments), arguments.length > 1 ? value : '']);"
    "    }}"
    "  });"
    "})";

std::string& Mark() {
  static auto* mark = new std::string;
  return *mark;
}

void Evaluate(JSCContext* context, const char* code, const char* argument) {
  JSCValue* done = jsc_context_evaluate(context, code, -1);
  if (done && argument && jsc_value_is_function(done)) {
    JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, argument, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (done) g_object_unref(done);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  if (!webkit_frame_is_main_frame(frame)) Evaluate(context, kSilentDialogs, nullptr);
  else if (!Mark().empty()) Evaluate(context, kMarkedDialogs, Mark().c_str());
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* user_data) {
  if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING))
    Mark() = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
