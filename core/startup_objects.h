// The process-wide objects of the core with explicit lifetimes: the configuration (with its
// server-configuration thread), the statistics client and the update checker.
//
// Start-up makes them after the deployment settings are in force, in this order, and installs
// each as the one object its accessor returns (AppConfig, TheStatistics, TheUpdate). The end
// takes them down in the reverse order: it stops each object's worker within a bound and
// destroys the object only when no worker of it, or of an object ended before it, may still
// reach it, and none at all while a worker that its owner let go may still reach them (see
// StartupObjectsHold). An object such a worker may still use is left to the end of the process,
// still installed, which follows at once without exit handlers, so no late thread ever meets a
// destroyed object.
#pragma once

#include <memory>

#include "platform/kernel/win_types.h"

class CAppConfig;
class CStatistics;
class CUpdate;

// Held for a worker that its owner may let go after a bounded wait (the repair worker inside an
// installer's unbounded wait, the update dialog's setup download, the toolbox's check), for as
// long as that worker may still reach the configuration, the statistics client or the update
// checker. Made on the UI thread before the worker starts and kept in what the worker shares
// with its owner, so it goes with the worker's last reference; the end, on the UI thread too,
// therefore never misses one.
class StartupObjectsHold {
 public:
  StartupObjectsHold();
  ~StartupObjectsHold();
  StartupObjectsHold(const StartupObjectsHold&) = delete;
  StartupObjectsHold& operator=(const StartupObjectsHold&) = delete;

  // Whether any is held now.
  static bool AnyHeld();
};

class StartupObjects {
 public:
  // Makes and installs the objects. The deployment settings must be loaded.
  StartupObjects();
  // Ends what End has not ended yet.
  ~StartupObjects();
  StartupObjects(const StartupObjects&) = delete;
  StartupObjects& operator=(const StartupObjects&) = delete;

  // In reverse order: the update checker (its check asked to stop and waited for up to
  // `bound_ms`; its destructor starts a setup the user took at exit when it verifies), the
  // statistics client (its sender waited for within its own bound), the configuration (the
  // server-configuration fetch waited for up to `bound_ms`). While a StartupObjectsHold is held
  // none of the three goes: the update check is still asked to stop and the setup taken for
  // the end still starts, and all three stay installed for the process end. Returns true when
  // every object was destroyed, false when one was left to the process end.
  bool End(DWORD bound_ms);

 private:
  std::unique_ptr<CAppConfig> config_;
  std::unique_ptr<CStatistics> statistics_;
  std::unique_ptr<CUpdate> update_;
  bool ended_ = false;
};
