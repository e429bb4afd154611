/*
 * Downloads a URL into a replacement file beside the target, and commits it over the target only
 * when libcurl reports success. The caller's double-form progress callback reaches libcurl through
 * a bridge on the stack, whose address is passed as the transfer-info data. The global init and
 * clean-up wrappers log an init failure and count every clean-up in an atomic that
 * CurlGlobalCleanupCalls reads.
 */
#include "core/curl_downloader.h"

#include <curl/curl.h>

#include <memory>

#include "core/run_log.h"
#include "platform/files/file_replace.h"
#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/net/net.h"

namespace {

constexpr long kMaxRedirects = 5;

// Atomic because clients end, and so clean up, on several threads at once.
std::atomic<int> g_global_cleanups{0};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};


size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  DWORD written = 0;
  // A short write (a full disk) fails the transfer.
  WriteFile(static_cast<HANDLE>(file), data, static_cast<DWORD>(size * count), &written);
  return written;
}

// Carries the caller's double-form callback through libcurl's transfer-info callback.
struct ProgressBridge {
  CurlProgressFunction progress;
  CurlProgressRecord* record;
};

// Widens libcurl's integer counts to double for the caller, and passes the callback's answer back
// unchanged, so a nonzero answer aborts the transfer.
int OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* bridge = static_cast<ProgressBridge*>(user);
  return bridge->progress(bridge->record, static_cast<double>(dltotal), static_cast<double>(dlnow),
                          static_cast<double>(ultotal), static_cast<double>(ulnow));
}

}  // namespace

bool CCurlDownloader::DownloadFile(const std::string& url, const std::wstring& path, CurlProgressFunction progress,
                                   CurlProgressRecord* record) {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return false;
  // The body goes beside the target and replaces it only once whole; a failed transfer leaves
  // whatever was there.
  platform::ScopedHandle file(CreateReplacementFileW(path));
  if (!file.valid()) {
    DebugTrace(L"fopen error\n");
    return false;
  }
  platform::ApplyMachineNetwork(h.get(), url);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, file.get());
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  // FAILONERROR makes an HTTP status of 400 or more a failed transfer, instead of a file holding
  // the error page.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, 256L * 1024L);
  // The bridge lives on this frame, which outlasts curl_easy_perform, the only time libcurl calls
  // back through it.
  ProgressBridge bridge{progress, record};
  if (progress) {
    if (record) record->transfer = h.get();
    // Progress reports only through the caller's callback: libcurl's own meter stays off.
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &bridge);
  }
  CURLcode code = curl_easy_perform(h.get());
  if (code != CURLE_OK) DebugTrace(L"curl_easy_perform error = %d\n", static_cast<int>(code));
  h.reset();
  return code == CURLE_OK && CommitReplacementFile(file.get(), FALSE);
}

void CurlGlobalInit() {
  if (curl_global_init(CURL_GLOBAL_ALL) != 0) DebugTrace(L"curl_global_init return code err.\n");
}

void CurlGlobalCleanup() {
  ++g_global_cleanups;
  curl_global_cleanup();
}

int CurlGlobalCleanupCalls() { return g_global_cleanups.load(); }
