// The process-wide objects of the core with explicit lifetimes: the configuration (with its
// server-configuration thread), the statistics client and the update checker.
//
// Start-up makes them after the deployment settings are in force, in this order, and installs
// each as the one object its accessor returns (AppConfig, TheStatistics, TheUpdate). The end
// takes them down in the reverse order: it stops each object's worker within a bound and
// destroys the object only when no worker of it, or of an object ended before it, may still
// reach it. An object such a worker may still use is left to the end of the process, which
// follows at once without exit handlers, so no late thread ever meets a destroyed object.
#pragma once

#include <memory>

#include "platform/kernel/win_types.h"

class CAppConfig;
class CStatistics;
class CUpdate;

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
  // server-configuration fetch waited for up to `bound_ms`). Returns true when every object was
  // destroyed, false when one was left to the process end because a worker still ran.
  bool End(DWORD bound_ms);

 private:
  std::unique_ptr<CAppConfig> config_;
  std::unique_ptr<CStatistics> statistics_;
  std::unique_ptr<CUpdate> update_;
  bool ended_ = false;
};
