// The add-file dialog: asks for the name of one DLL that the user adds by hand to the missing
// dependencies of the chosen program.
//
// The name later becomes part of a path and of the outside site's address, so only a bare file
// name (engine/bare_name.h) is accepted; anything else is refused with the error box and the
// dialog stays open, as for an empty field.
#pragma once

#include <string>

#include "ui/my_base_window.h"

class CAddFileDlg : public MyBaseWindow {
 public:
  CAddFileDlg();
  ~CAddFileDlg() override;

  // The confirmed DLL name (".dll" appended where it lacks it); empty when the dialog closed
  // without one.
  std::wstring enteredName;

  // "btnClose": close (enteredName stays empty); "btnYes": Accept.
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_addfile") + L".xml"; }
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;

  // Takes the text of "editFile": empty or not a bare file name shows the "EmptyRepairDll"
  // error box over the dialog and keeps it open; otherwise ".dll" is appended when the text
  // does not end in it (no case), the name is kept and the dialog closes.
  void Accept();
};

// The name as the dialog keeps it: `text` with ".dll" appended unless it has at least five
// characters and ends in ".dll" (no case). Empty when `text` is empty or not a bare file name.
std::wstring NormalizeAddedDllName(const std::wstring& text);

// Shows the dialog modally over `parent` (never right to left), deletes it and returns the
// entered name (empty when none).
std::wstring ShowAddFileDialog(HWND parent);
