// libcurl URL-to-file download with a progress callback, and the program-wide libcurl
// initialisation of start-up.
#pragma once

#include <atomic>
#include <string>

// The record a caller and its progress callback share during a download.
struct CurlProgressRecord {
  void* owner = nullptr;                      // the window the callback reports to
  const std::atomic<bool>* cancel = nullptr;  // set when the user asked to stop
  void* transfer = nullptr;                   // the running download's easy handle (CURL*)
};

// libcurl's progress-callback form: (record, total to download, downloaded, total to upload,
// uploaded). Nonzero aborts the transfer.
using CurlProgressFunction = int (*)(void* record, double dltotal, double dlnow, double ultotal, double ulnow);

class CCurlDownloader {
 public:
  explicit CCurlDownloader(int /*unused*/ = 0) {}

  // Fetches `url` into the file at `path` (a Windows path), following up to 5 redirects (an
  // https URL only to https). True when the whole file arrived; after any failure — an HTTP
  // status of 400 or more, a cancel from the callback, a broken or stalled transfer — the
  // file is deleted. A target that cannot be created fails before any traffic, with
  // "fopen error\n" in the debug trace. With a callback, `record->transfer` receives the easy
  // handle before the transfer starts; without one the record is not touched.
  bool DownloadFile(const std::string& url, const std::wstring& path, CurlProgressFunction progress,
                    CurlProgressRecord* record);
};

// libcurl's global initialisation (CURL_GLOBAL_ALL), made once by start-up. The program never
// cleans libcurl up: workers (update checks, statistics, downloads) may outlive the main window
// inside a transfer, and the process ends without exit handlers. Holding this initialisation
// also keeps the objects that pair their own init and clean-up from ever tearing libcurl down.
void CurlGlobalInit();
// The clean-up, for programs whose transfers have all ended (benchmarks) and for the objects
// that pair it with their own initialisation. Every clean-up of the program goes through here.
void CurlGlobalCleanup();
// How many times CurlGlobalCleanup has run in this process.
int CurlGlobalCleanupCalls();
