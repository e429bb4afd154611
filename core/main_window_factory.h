// How start-up makes the main window without knowing the user interface: the program's entry
// (app/) registers a factory before it calls wWinMain; RunApp asks it for the window object.
#pragma once

#include <functional>

class CWindowWnd;

// Makes the main window object on the heap, not yet created; nullptr when it cannot be made.
// The object deletes itself when its window goes (OnFinalMessage), so RunApp never deletes it.
// Its window class is "QuenlixWndClass", which the single-instance test and "/uninstall" find.
using MainWindowFactory = std::function<CWindowWnd*()>;

// Replaces the factory (an empty one removes it). Called on the UI thread before wWinMain.
void SetMainWindowFactory(MainWindowFactory factory);
// The registered factory; empty when none is registered.
const MainWindowFactory& GetMainWindowFactory();
