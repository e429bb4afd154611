// Process-wide start and end of the cloud SDKs.
//
// InitAPI and ShutdownAPI are counted: the first InitAPI initialises libcurl globally, the
// matching last ShutdownAPI releases it; calls in between only move the count. libcurl keeps its
// own count as well, so pairs made here never end an initialisation that other code holds.
// Safe to call from several threads.
#pragma once

namespace cloud {

struct SDKOptions {
  // Log level of the SDK (0 off ... 6 trace). The stand-in writes no log files; the level is
  // kept so callers configure it as they would the real SDK.
  int logLevel = 0;
};

void InitAPI(const SDKOptions& options);
void ShutdownAPI(const SDKOptions& options);
// Current count of InitAPI calls without a matching ShutdownAPI (tests).
int InitCount();

}  // namespace cloud
