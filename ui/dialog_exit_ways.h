// The ways a user leaves a dialog without giving its answer, for tests that run each: the
// dialog's close button, the frame's close box, and Escape (which the program's dialogs take
// without closing) followed by the frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "uilib/test_driver.h"

namespace dialog_test {

struct ExitWay {
  std::string name;
  std::function<void(uilib::UiDriver&)> leave;
};

inline std::vector<ExitWay> WaysOutWithoutAnswer() {
  return {
      {"close button", [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnClose")); }},
      {"frame", [](uilib::UiDriver& d) { d.CloseFromFrame(); }},
      {"escape, then frame",
       [](uilib::UiDriver& d) {
         d.PressKey(VK_ESCAPE);
         uilib::UiDriver::Pump();
         EXPECT_TRUE(IsWindow(d.window())) << "Escape closed the dialog";
         d.CloseFromFrame();
       }},
  };
}

}  // namespace dialog_test
