// Steps the control families share (not part of the library's contract).
#pragma once

#include "uilib/controls.h"

namespace uilib::internal {

// Skin sizes are given at 96 DPI; the window's DPI scales them.
int ScaleBy(CPaintManagerUI* pm, int v);

RECT ScaleBy(CPaintManagerUI* pm, RECT r);

}  // namespace uilib::internal
