#include "core/main_window_factory.h"

#include <utility>

namespace {

// Written on the UI thread before wWinMain and read there by RunApp; never destroyed, so a
// late reader at exit still finds a valid (possibly empty) object.
MainWindowFactory& Factory() {
  static auto* factory = new MainWindowFactory;
  return *factory;
}

}  // namespace

void SetMainWindowFactory(MainWindowFactory factory) { Factory() = std::move(factory); }

const MainWindowFactory& GetMainWindowFactory() { return Factory(); }
