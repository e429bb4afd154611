// The program's main window until the full one is plugged into the factory: a bare skinned
// frame of the main window class "QuenlixWndClass", with the duties start-up relies on from any
// main window — it ends the message loop when it goes, deletes itself, starts the daily update
// check with itself as the window told of a new version, and shows the network-lost message
// when the server configuration fails while it is open.
#pragma once

#include <string>

#include "uilib/window_impl.h"

class CBareFrame : public WindowImplBase {
 public:
  CBareFrame() = default;

  std::wstring GetWndClassName() const override { return L"QuenlixWndClass"; }
  std::wstring GetSkinXmlName() override;
  void Init() override;
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  void OnFinalMessage(HWND hwnd) override;
};
