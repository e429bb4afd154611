#include "ui/language_switcher.h"

#include <cwchar>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/restart_flag.h"
#include "platform/registry/ini_file.h"
#include "platform/text/text.h"
#include "uilib/controls.h"
#include "uilib/menu.h"

const LanguageMenuItem kLanguageMenuItems[kLanguageMenuItemCount] = {
    {L"menuEn", 0},     {L"menuJP", 932},   {L"menuTR", 950},   {L"menuDE", 1141},
    {L"menuES", 1145},  {L"menuKO", 1361},  {L"menuFR", 863},   {L"menuAR", 864},
    {L"menuRU", 866},   {L"menuPT", 860},   {L"menuID", 1057},  {L"menuTH", 1093},
    {L"menuIT", 10521}, {L"menuNL", 10522}, {L"menuPL", 12501}, {L"menuCZ", 12502},
    {L"menuMD", 12503}, {L"menuTK", 1254},  {L"menuIL", 1255},  {L"menuCY", 1253},
    {L"menuDK", 12524}, {L"menuSE", 1053},  {L"menuHU", 12504}, {L"menuUK", 1251},
};

namespace {

// The number a decimal text starts with (0 when it starts with none).
int DecimalValue(const std::wstring& text) {
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// Whether the next start will read `language_id` from the user Config.ini, where start-up
// looks first.
bool LanguageStored(std::int32_t language_id) {
  const std::wstring& path = AppConfig().UserConfigPath;
  if (path.empty()) return false;
  const int stored = static_cast<int>(GetPrivateProfileIntW(L"Setting", L"LCID", 0, path));
  return stored == StoredLcidOfLanguage(language_id);
}

}  // namespace

bool LanguageOfMenuItem(const std::wstring& item_name, std::int32_t* language_id) {
  for (const LanguageMenuItem& item : kLanguageMenuItems) {
    if (text::EqualsNoCase(item_name, item.name)) {
      if (language_id) *language_id = item.languageId;
      return true;
    }
  }
  return false;
}

void CLanguageSwitcher::ApplyControlText(CControlUI* control, const std::wstring& value,
                                         int kind) {
  if (!mainWindow_ || !control) return;
  auto* button = static_cast<CButtonUI*>(control->GetInterface(L"Button"));
  switch (kind) {
    case 0:
      control->SetText(value);
      break;
    case 1:
      control->SetToolTip(value);
      break;
    case 2:
      if (auto* edit = static_cast<CEditUI*>(control->GetInterface(L"Edit"))) edit->SetTipValue(value);
      break;
    case 3:
      control->SetAttribute(L"pos", value);
      control->NeedParentUpdate();
      break;
    case 4:
      control->SetFixedWidth(DecimalValue(value));
      break;
    case 5:
      control->SetFixedHeight(DecimalValue(value));
      break;
    case 6:
      if (button) button->SetNormalImage(value);
      break;
    case 7:
      if (button) button->SetHotImage(value);
      if (auto* header = static_cast<CListHeaderItemUI*>(control->GetInterface(L"ListHeaderItem"))) {
        header->SetHotImage(value);
      }
      break;
    case 8:
      if (button) button->SetPushedImage(value);
      break;
    case 9:
      if (button) button->SetDisabledImage(value);
      break;
    default:
      break;
  }
}

void CLanguageSwitcher::UpdateMenuChecks() {
  for (const LanguageMenuItem& item : kLanguageMenuItems) CMenuWnd::SetMenuItemInfoW(item.name, false);
  const std::int32_t current = AppInfo().LanguageId;
  const wchar_t* checked = L"menuEn";  // a language without an item of its own
  for (const LanguageMenuItem& item : kLanguageMenuItems) {
    if (item.languageId == current) checked = item.name;
  }
  CMenuWnd::SetMenuItemInfoW(checked, true);
}

void CLanguageSwitcher::RestoreMenuChecks() {
  const std::int32_t current = AppInfo().LanguageId;
  for (const LanguageMenuItem& item : kLanguageMenuItems) {
    CMenuWnd::SetMenuItemInfoW(item.name, item.languageId == current);
  }
}

void CLanguageSwitcher::OnLanguageCommand(const std::wstring& item_name) {
  std::int32_t language_id = 0;
  if (!LanguageOfMenuItem(item_name, &language_id)) return;
  if (language_id == AppInfo().LanguageId) return;
  const int answer = ShowMessageBox(mainWindow_, LoadLanguageString(L"RestartApp", L"Message"),
                                    LoadLanguageString(L"Title", L"Message"),
                                    MB_YESNO | MB_ICONINFORMATION, false);
  if (answer == IDYES) {
    AppConfig().SetLanguage(language_id);
    // A restart into a language that was not stored would come back in the old one: tell the
    // user instead and keep running.
    if (LanguageStored(language_id)) {
      RestartFlag = true;
      PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
      return;
    }
    ShowLanguageErrorBox(L"LanguageNotSaved", mainWindow_);
  }
  RestoreMenuChecks();
}
