// Branding settings of a distributor (oem.ini in the program folder) and the skin archive of the
// language in force.
//
// oem.ini: [LANG] LCID; [Partner] Id (15 characters at most); [UI] TitleText, AboutLogo,
// ProductName, CompanyName, OfficialSite, DlgBgImage (259 characters at most; only nonempty
// values are taken), ShowOfficial, ShowVersion, Toolbox (integers, default 1); [Other]
// OpenTutorial (integer, default 1). A missing file, section or key gives the defaults.
#pragma once

#include <cstdint>
#include <string>

class COemSettings {
 public:
  COemSettings() = default;
  COemSettings(const COemSettings&) = delete;
  COemSettings& operator=(const COemSettings&) = delete;
  // `OemSettings() = COemSettings()` brings back the defaults (tests).
  COemSettings& operator=(COemSettings&&) = default;

  // Reads [LANG] LCID; nonzero sets AppInfo().LanguageId by the stored-LCID table. Returns the
  // LCID read.
  unsigned LoadLanguage();
  // Fills every field but SkinFile.
  void Load();
  // "skin\skin_<skin code>.skin" of the language in force: true with SkinFile set to its file
  // name when it exists; false (SkinFile unchanged) otherwise. No fall-back to English.
  bool SelectSkinFile();
  // OpenTutorial = false, and oem.ini [Other] OpenTutorial = "0".
  void DisableTutorial();
  // oem.ini [LANG] LCID = the LCID as "%d".
  void WriteLanguage(std::int32_t lcid);

  std::wstring PartnerId;
  std::wstring TitleText;
  std::wstring AboutLogo;
  std::wstring ProductName;
  std::wstring CompanyName;
  std::wstring OfficialSite;
  std::wstring DlgBgImage;
  bool ShowOfficial = true;
  bool OpenTutorial = false;
  bool ShowVersion = true;
  bool Toolbox = true;
  std::wstring SkinFile;
};

// The one branding object (constructed on first use, lives until exit).
COemSettings& OemSettings();
