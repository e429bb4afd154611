/*
 * Reads and writes the distributor's oem.ini in the program folder through the profile functions,
 * and keeps the values in one process-wide COemSettings. LoadLanguage touches only the language
 * id, and Load fills the branding fields. SelectSkinFile picks the skin archive from whichever
 * language id is in force when it is called.
 */
#include "core/oem_settings.h"

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/language.h"
#include "platform/files/win_file.h"
#include "platform/registry/ini_file.h"
#include "platform/shell/shell_path.h"
#include "platform/text/format.h"

namespace {
std::wstring OemIni() { return MakeFilePath(L"oem.ini"); }
}  // namespace

COemSettings& OemSettings() {
  static COemSettings* settings = new COemSettings;  // lives for the whole process
  return *settings;
}

unsigned COemSettings::LoadLanguage() {
  // A missing key reads as 0, which leaves the language id as it was.
  UINT lcid = GetPrivateProfileIntW(L"LANG", L"LCID", 0, OemIni());
  if (lcid != 0) AppInfo().LanguageId = LanguageIdFromStoredLcid(static_cast<std::int32_t>(lcid));
  return lcid;
}

void COemSettings::Load() {
  const std::wstring ini = OemIni();
  // A 16-character buffer keeps at most 15 characters: a 20-letter id comes back as its first 15.
  PartnerId = GetPrivateProfileStringW(L"Partner", L"Id", L"", 16, ini);
  struct Text {
    const wchar_t* key;
    std::wstring COemSettings::*field;
  };
  // Pointers to members let one loop read each UI text with the same MAX_PATH limit and the same
  // rule that an empty value keeps the field.
  static const Text kTexts[] = {
      {L"TitleText", &COemSettings::TitleText},     {L"AboutLogo", &COemSettings::AboutLogo},
      {L"ProductName", &COemSettings::ProductName}, {L"CompanyName", &COemSettings::CompanyName},
      {L"OfficialSite", &COemSettings::OfficialSite}, {L"DlgBgImage", &COemSettings::DlgBgImage},
  };
  for (const Text& t : kTexts) {
    std::wstring value = GetPrivateProfileStringW(L"UI", t.key, L"", MAX_PATH, ini);
    if (!value.empty()) this->*(t.field) = value;
  }
  // A non-numeric value reads as 0, so "yes" turns a switch off; a missing key gives 1.
  ShowOfficial = GetPrivateProfileIntW(L"UI", L"ShowOfficial", 1, ini) != 0;
  ShowVersion = GetPrivateProfileIntW(L"UI", L"ShowVersion", 1, ini) != 0;
  Toolbox = GetPrivateProfileIntW(L"UI", L"Toolbox", 1, ini) != 0;
  OpenTutorial = GetPrivateProfileIntW(L"Other", L"OpenTutorial", 1, ini) != 0;
}

bool COemSettings::SelectSkinFile() {
  std::wstring path = MakeFilePath(std::wstring(L"skin\\skin_") + SkinCode(AppInfo().LanguageId) + L".skin");
  if (!PathFileExistsW(path)) return false;
  SkinFile = PathFindFileNameW(path);
  return true;
}

void COemSettings::DisableTutorial() {
  OpenTutorial = false;
  WritePrivateProfileStringW(L"Other", L"OpenTutorial", L"0", OemIni());
}

void COemSettings::WriteLanguage(std::int32_t lcid) {
  WritePrivateProfileStringW(L"LANG", L"LCID", FormatW(L"%d", lcid), OemIni());
}
