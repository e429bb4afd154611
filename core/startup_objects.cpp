#include "core/startup_objects.h"

#include <atomic>
#include <vector>

#include "core/app_config.h"
#include "core/statistics.h"
#include "core/update.h"

namespace {

std::atomic<int> g_holds{0};

// Keeps an object a late worker may still reach, reachable and never destroyed, for the rest of
// the process (its accessor still returns it).
template <typename T>
void LeaveToProcessEnd(std::unique_ptr<T>& object) {
  static auto* left = new std::vector<std::unique_ptr<T>>;
  left->push_back(std::move(object));
}

}  // namespace

StartupObjectsHold::StartupObjectsHold() { ++g_holds; }
StartupObjectsHold::~StartupObjectsHold() { --g_holds; }
bool StartupObjectsHold::AnyHeld() { return g_holds.load() > 0; }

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
  const bool update_stopped = update_->StopCheck(bound_ms);
  if (StartupObjectsHold::AnyHeld()) {
    // A worker let go by its owner may reach any of the three at its next step (a repair
    // returning from an installer's wait goes on to the configuration).
    update_->StartSetupAtExit();
    LeaveToProcessEnd(update_);
    LeaveToProcessEnd(statistics_);
    LeaveToProcessEnd(config_);
    return false;
  }
  InstallUpdate(nullptr);
  update_.reset();  // starts the setup taken for the end, when it verifies
  if (!update_stopped) {
    LeaveToProcessEnd(statistics_);
    LeaveToProcessEnd(config_);
    return false;
  }
  InstallStatistics(nullptr);
  statistics_.reset();  // its sender works on copies; the destructor bounds its wait
  // The server-configuration fetch works on the configuration object itself.
  CAppConfig* config = config_.get();
  if (config->ServerConfigThread.Valid() && config->ServerConfigThread.Wait(bound_ms) != WAIT_OBJECT_0) {
    LeaveToProcessEnd(config_);
    return false;
  }
  InstallAppConfig(nullptr);
  config_.reset();
  return true;
}
