// The list of a dialog and its rows, built from a row skin file: the first row reads the file,
// every further row is built from the builder's cached markup.
#pragma once

#include <string>

#include "uilib/builder.h"
#include "uilib/paint_manager.h"

// A row from `file` through `builder` (`*loaded` tells whether the markup is cached, and is set
// once it is); nullptr when the file cannot be read or gives no control.
CControlUI* BuildListRow(CDialogBuilder& builder, bool* loaded, const std::wstring& file,
                         IDialogBuilderCallback* callback, CPaintManagerUI* manager);

// The list control of that name in the window, or nullptr (none, or not a list).
CListUI* FindListControl(CPaintManagerUI& manager, const std::wstring& name);
