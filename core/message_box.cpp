/*
 * Holds the installed message dialog behind a mutex and turns message keys into dialog requests.
 * The key variants read the caption and text from the language file's Message section.
 * ShowMessageBox then copies the runner under the lock and calls it outside the lock, adding the
 * right-to-left reading style when the language needs it.
 */
#include "core/message_box.h"

#include <memory>
#include <mutex>

#include "core/cipher.h"
#include "core/language.h"
#include "platform/text/text.h"

namespace {

std::mutex g_mu;
// Allocated on the heap and never destroyed, so a box shown during exit still finds a valid,
// possibly empty, pointer.
std::shared_ptr<MessageDialogRunner>& Runner() {
  static auto* runner = new std::shared_ptr<MessageDialogRunner>;
  return *runner;
}

// The language file's texts are read into buffers of 260 characters.
constexpr DWORD kTextBuffer = 260;

}  // namespace

void SetMessageDialogRunner(MessageDialogRunner runner) {
  std::lock_guard<std::mutex> lock(g_mu);
  Runner() = runner ? std::make_shared<MessageDialogRunner>(std::move(runner)) : nullptr;
}

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                   bool html) {
  // The copy keeps the runner alive while its modal dialog runs, even if SetMessageDialogRunner
  // replaces it meanwhile, and the lock is not held during the dialog.
  std::shared_ptr<MessageDialogRunner> runner;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    runner = Runner();
  }
  if (!runner) return 0;
  MessageDialogRequest request;
  request.owner = owner;
  request.text = text;
  request.caption = caption;
  request.type = type;
  request.html = html;
  request.ex_style = IsRightToLeftLanguage() ? WS_EX_RTLREADING : 0;
  return (*runner)(request);
}

int ShowLanguageMessageBox(const std::wstring& key, HWND owner, UINT type) {
  std::wstring path = GetLanguageFilePath();
  std::wstring caption, text;
  ReadLanguageValue(L"Message", L"Title", L"", &caption, kTextBuffer, path);
  ReadLanguageValue(L"Message", key, L"", &text, kTextBuffer, path);
  return ShowMessageBox(owner, text, caption, type, false);
}

int ShowLanguageErrorBox(const std::wstring& key, HWND owner) {
  return ShowLanguageMessageBox(key, owner, MB_ICONERROR);
}

int ShowStoredKeyMessageBox(const std::string& stored_key, HWND owner, UINT type) {
  std::wstring key = text::ToWide(Base64Decode(stored_key), CP_ACP);
  return ShowLanguageMessageBox(key, owner, type);
}

int ShowStoredKeyErrorBox(const std::string& stored_key, HWND owner) {
  return ShowStoredKeyMessageBox(stored_key, owner, MB_ICONERROR);
}
