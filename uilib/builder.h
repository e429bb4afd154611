// Skin markup and the dialog builder.
//
// A skin file is XML: a <Window> root with the window's attributes (size="cx,cy",
// caption="l,t,r,b", roundcorner="cx,cy", mininfo="cx,cy", shadow="true", bkcolor) and
// <Font id name size bold italic underline default/> entries, then one control element (the
// root control). A row markup has a control element as its root. Control elements are named by
// class: Control, Container, VerticalLayout, HorizontalLayout, TabLayout, Label, Text, Button,
// Option, CheckBox, Edit, Progress, List, ListContainerElement, ListHeaderItem, ApngAnim; any
// other class is asked of the builder callback (the web view and other custom controls), and
// skipped when nobody makes it. Attributes are set on the control in document order.
#pragma once

#include <memory>
#include <string>

#include "uilib/controls.h"

class CPaintManagerUI;

// A parsed skin document.
class CMarkup {
 public:
  CMarkup();
  ~CMarkup();
  bool Load(const std::string& xml);
  bool IsValid() const;
  void Release();
  // The pugixml document (opaque to callers).
  const void* Document() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class CDialogBuilder {
 public:
  // Builds from a skin resource name, or from markup text when `xml_or_file` starts with "<".
  // Returns the root control (owned by the caller until attached), or nullptr when the markup
  // cannot be read or has no control. A <Window> root also sets the manager's window
  // attributes and fonts. The markup stays cached for the next Create without a name.
  CControlUI* Create(const std::wstring& xml_or_file, const wchar_t* type = nullptr,
                     IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  // Builds again from the cached markup.
  CControlUI* Create(IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  CMarkup* GetMarkup() { return &markup_; }

 private:
  CMarkup markup_;
};

namespace uilib {
// Makes a control of a built-in class name ("Button", "VerticalLayout", ...); nullptr else.
CControlUI* CreateBuiltinControl(const std::wstring& class_name);
}  // namespace uilib
