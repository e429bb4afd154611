// The language switch of the main menu and the texts of the language in force on controls.
//
// The switch is not applied in place: the chosen language is stored (user Config.ini and
// oem.ini), RestartFlag is set and the main window is closed; once its message loop has ended
// the program starts itself again with "/Restart" and reads the stored language.
//
// The main window embeds one switcher, attaches its window handle, calls UpdateMenuChecks each
// time it has built the main menu and OnLanguageCommand for a menu click whose user data is
// "menuLang". UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/window.h"

class CControlUI;

// The language items of the main menu and the language number each selects.
struct LanguageMenuItem {
  const wchar_t* name;
  std::int32_t languageId;
};
inline constexpr int kLanguageMenuItemCount = 24;
extern const LanguageMenuItem kLanguageMenuItems[kLanguageMenuItemCount];

// The language number of a menu item (name compared without case); false when not listed.
bool LanguageOfMenuItem(const std::wstring& item_name, std::int32_t* language_id);

class CLanguageSwitcher {
 public:
  // Stores the main window: the owner of the question and the window that is closed.
  void Attach(HWND main_window) { mainWindow_ = main_window; }
  HWND mainWindow() const { return mainWindow_; }

  // Applies one language text to a control by its kind (0 text, 1 tooltip, 2 edit hint, 3 pos,
  // 4 width, 5 height, 6-9 button images); nothing without an attached window, for a null
  // control, for a kind the control cannot take, or for another kind.
  void ApplyControlText(CControlUI* control, const std::wstring& value, int kind);

  // Clears the marks of all 24 language items, then checks the item of the language in force
  // (menuEn for a language without an item).
  void UpdateMenuChecks();

  // A click on a language item. Nothing for an unknown item or the language in force.
  // Otherwise asks whether to restart: yes stores the language and, when the store succeeded,
  // sets RestartFlag and posts WM_CLOSE to the main window; a failed store is reported and
  // nothing else happens. Any other answer, or a failed store, leaves only the item of the
  // language in force checked.
  void OnLanguageCommand(const std::wstring& item_name);

 private:
  // Each item checked when its language is the one in force.
  void RestoreMenuChecks();

  HWND mainWindow_ = nullptr;
};
