#include "ui/filler_wait.h"

#include "platform/kernel/clock.h"

bool WaitForFillerAndClose(platform::ThreadHandle& thread, DWORD ms) {
  if (!thread.Valid()) return true;
  const ULONGLONG start = GetTickCount64();
  bool finished = false;
  for (;;) {
    if (thread.Wait(0) == WAIT_OBJECT_0) {
      finished = true;
      break;
    }
    if (GetTickCount64() - start >= ms) break;
    Sleep(10);
  }
  thread.Close();
  return finished;
}
