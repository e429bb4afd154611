#include "core/startup_objects.h"

#include "core/app_config.h"
#include "core/statistics.h"
#include "core/update.h"

StartupObjects::StartupObjects()
    : config_(std::make_unique<CAppConfig>()),
      statistics_(std::make_unique<CStatistics>()),
      update_(std::make_unique<CUpdate>()) {
  InstallAppConfig(config_.get());
  InstallStatistics(statistics_.get());
  InstallUpdate(update_.get());
}

StartupObjects::~StartupObjects() { End(0); }

bool StartupObjects::End(DWORD bound_ms) {
  if (ended_) return true;
  ended_ = true;
  // The update worker calls the statistics client and reads the configuration, so while it
  // runs neither may go.
  bool workers_done = update_->StopCheck(bound_ms);
  InstallUpdate(nullptr);
  update_.reset();  // starts the setup taken for the end, when it verifies
  if (!workers_done) {
    (void)statistics_.release();  // left to the process end, still installed
    (void)config_.release();
    return false;
  }
  InstallStatistics(nullptr);
  statistics_.reset();  // its sender works on copies; the destructor bounds its wait
  // The server-configuration fetch works on the configuration object itself.
  CAppConfig* config = config_.get();
  if (config->ServerConfigThread.Valid() && config->ServerConfigThread.Wait(bound_ms) != WAIT_OBJECT_0) {
    (void)config_.release();
    return false;
  }
  InstallAppConfig(nullptr);
  config_.reset();
  return true;
}
