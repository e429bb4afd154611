// The program's entry: the one file that knows every layer. It hands start-up what the user
// interface provides (the drop-shadow class, the message dialog, the DPI, the skinned library's
// resources, the main window and its loop: ui/startup_wiring.h), hands the
// update checker the engine's unpacking of the list archive, starts the display face, makes
// the Windows command line from its arguments and runs wWinMain. The process then ends without
// exit handlers.
#include <string>

#include "core/startup.h"
#include "core/update.h"
#include "engine/unzip.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "ui/main_frame.h"
#include "ui/startup_wiring.h"
#include "uilib/live/live_window.h"

namespace {

// The main window. This is the one line that names it.
CWindowWnd* MakeMainWindow() { return new CMainFrame; }

// The data-list archive's files, unpacked by the engine's walk.
bool UnpackListArchive(const std::wstring& zip_path, const std::wstring& target_prefix) {
  return unzip::UnzipArchive(zip_path, target_prefix, L"").walked;
}

// One argument as the Windows rules read it back: quoted when it is empty or holds a blank,
// a tab or a quote; backslashes doubled only before a quote.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int main(int argc, char** argv) {
  SetStartupWiring(UiStartupWiring(&MakeMainWindow));
  SetListArchiveUnpacker(&UnpackListArchive);
  (void)uilib::live::StartLiveFace();

  // The text after the program name, as Windows hands it to wWinMain.
  std::wstring command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += L' ';
    command_line += QuoteArgument(text::Utf8ToWide(argv[i]));
  }
  const int result = wWinMain(nullptr, nullptr, command_line.c_str(), SW_SHOWDEFAULT);
  EndProcess(result);
}
