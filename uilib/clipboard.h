// The clipboard of the library's edits: the display's clipboard in the live face, a clipboard
// of this process in the headless face (so copy and paste between edits work in tests too).
#pragma once

#include <string>

namespace uilib {

void SetClipboardText(const std::wstring& text);
// The clipboard's text; empty when it holds none.
std::wstring GetClipboardText();

}  // namespace uilib
