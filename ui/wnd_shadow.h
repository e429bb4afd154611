// The layered drop-shadow window class: start-up registers it once, before any window exists.
#pragma once

#include "platform/windows/window.h"

class CWndShadow {
 public:
  // True when this call did the set-up: it found UpdateLayeredWindow in user32 and registered
  // the class "CorvaneShadowWnd". False when the set-up had already run, or when the platform
  // lacks UpdateLayeredWindow (a later call then tries again).
  static bool Initialize(HINSTANCE instance);

 private:
  // Written once by Initialize (process-wide).
  static UpdateLayeredWindowFn s_UpdateLayeredWindow;
  static HINSTANCE s_hInstance;
};
