// Message boxes with texts from the language file.
//
// Every question and notice goes through the program's own message dialog. The dialog is a
// window of the user interface layer, which this layer may not include: the interface installs
// it here at start-up (SetMessageDialogRunner). Without it no dialog can be made and every box
// answers 0, which callers treat as "no".
//
// Each box is modal on the calling thread (the UI thread, or a worker thread showing over the
// main window) and returns IDYES (6), IDNO (7), or 0 when the dialog could not be made.
#pragma once

#include <functional>
#include <string>

#include "platform/windows/window.h"

// Caption "Title" and text `key` of section "Message" (each at most 259 characters, empty when
// missing); plain text.
int ShowLanguageMessageBox(const std::wstring& key, HWND owner, UINT type);
// The same with MB_ICONERROR.
int ShowLanguageErrorBox(const std::wstring& key, HWND owner);
// `stored_key` is the base64 text of a message key (StoredMessageKeys of language.h): decoded,
// made wide with the ANSI code page, then looked up like any key.
int ShowStoredKeyMessageBox(const std::string& stored_key, HWND owner, UINT type);
int ShowStoredKeyErrorBox(const std::string& stored_key, HWND owner);
// The dialog with the given texts, no language look-up.
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                   bool html);

// What the dialog is asked to show. `ex_style` is WS_EX_RTLREADING for right-to-left
// languages, else 0.
struct MessageDialogRequest {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  bool html = false;
  DWORD ex_style = 0;
};

// Creates, shows modally, reads and deletes the dialog; returns its result, or 0 when the
// dialog object could not be made.
using MessageDialogRunner = std::function<int(const MessageDialogRequest&)>;

// Installs the dialog (nullptr removes it). Thread-safe.
void SetMessageDialogRunner(MessageDialogRunner runner);
