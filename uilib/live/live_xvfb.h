// A private X display (Xvfb) and the X tools that act on it (xdotool for real input, import
// for screenshots, xwininfo): what the live face's tests, its benchmark and the screenshot step
// of the run script use to show the program somewhere without a desktop.
#pragma once

#include <string>
#include <vector>

namespace uilib::live {

class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  ~PrivateDisplay();  // stops the server
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Starts Xvfb on a display number it finds free itself, one screen of width x height at 24
  // bits, and points this process's DISPLAY at it. The server ends with this object, or with
  // the process if that dies first. False (and the reason in *error) when Xvfb is missing or
  // does not come up within a few seconds.
  bool Start(int width, int height, std::string* error = nullptr);
  void Stop();
  const std::string& Name() const { return name_; }  // ":N", empty when not started

 private:
  int pid_ = -1;
  std::string name_;
};

// Runs a program found on PATH with `args` (DISPLAY as this process has it), waits for it at
// most `timeout_ms` (then kills it) and gives its standard output. True when it exited with 0.
bool RunTool(const std::vector<std::string>& args, std::string* output = nullptr,
             int timeout_ms = 10000);

// Starts a program without waiting; its process id, or -1. StopProgram ends and reaps it.
int StartProgram(const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {});
void StopProgram(int pid);

}  // namespace uilib::live
