/*
 * Reference-counts libcurl's global setup under a mutex: the first InitAPI initializes it, the
 * shutdown that brings the count back to zero cleans it up, and unmatched shutdowns are ignored.
 */
#include "cloud/sdk_init.h"

#include <curl/curl.h>

#include <mutex>

namespace cloud {

namespace {
std::mutex g_mu;
int g_count = 0;
}  // namespace

void InitAPI(const SDKOptions&) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_count++ == 0) curl_global_init(CURL_GLOBAL_ALL);
}

void ShutdownAPI(const SDKOptions&) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_count == 0) return;
  if (--g_count == 0) curl_global_cleanup();
}

int InitCount() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_count;
}

}  // namespace cloud
