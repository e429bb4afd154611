/*
 * Builds list rows from a skin file, reading the file only for the first row and reusing the
 * builder's cached markup after that, and finds a named list control in a window.
 */
#include "ui/list_row_builder.h"

CControlUI* BuildListRow(CDialogBuilder& builder, bool* loaded, const std::wstring& file,
                         IDialogBuilderCallback* callback, CPaintManagerUI* manager) {
  if (*loaded) return builder.Create(callback, manager);
  CControlUI* row = builder.Create(file, nullptr, callback, manager);
  *loaded = builder.GetMarkup()->IsValid();
  return row;
}

CListUI* FindListControl(CPaintManagerUI& manager, const std::wstring& name) {
  CControlUI* control = manager.FindControl(name);
  return control ? static_cast<CListUI*>(control->GetInterface(L"List")) : nullptr;
}
