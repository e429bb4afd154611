// What pages and the toolbox archive hand to the program as text: the web-view window's
// "SetWindowSize" argument and the toolbox items' key=value lists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/text.h"
#include "ui/toolbox.h"
#include "ui/web_browser_dlg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = text::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  int width = 0, height = 0;
  if (CWebBrowserDlg::ParseWindowSize(text, &width, &height)) {
    if (width < 1 || width > 99999 || height == 0 || height < -1 || height > 99999) __builtin_trap();
  }
  for (const wchar_t* key : {L"url", L"regedit", L"exe", L"installer", L"setupcommond", L"open", L""}) {
    const std::wstring value = CToolbox::GetItemValue(text, key);
    if (value.size() > text.size() || value.find(L';') != std::wstring::npos) __builtin_trap();
  }
  return 0;
}
