// WinINet URL-to-file download that reports each step to an IDownLoadCallBack. The body goes
// to "<target>.upd", which replaces the target only when every announced byte has arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/kernel/win_types.h"
#include "platform/net/wininet.h"

class IDownLoadCallBack {
 public:
  virtual ~IDownLoadCallBack() = default;
  // The HTTP status after the request was sent; once more with 500 whenever the download
  // fails for any reason.
  virtual int OnStatus(int status, std::uint32_t context) = 0;
  // The URL's path and the body's Content-Length.
  virtual int OnStart(const std::wstring& path, int length, std::uint32_t context) = 0;
  // After every read: `failed` 1 when that read or its write failed; 1 returned cancels.
  virtual int OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                         std::uint32_t context) = 0;
  virtual int OnFinished(std::uint32_t context) = 0;
};

class CUrlDownLoader {
 public:
  explicit CUrlDownLoader(std::uint32_t context = 0, IDownLoadCallBack* callback = nullptr)
      : context_(context), callback_(callback) {}

  // 0 when the target holds the whole body, E_FAIL otherwise (the cancel flag is cleared in
  // both cases). The connection goes to the URL's port (80 or 443 by default), over TLS for
  // https. A cancel or an incomplete body leaves the target as it was and removes the ".upd"
  // file.
  HRESULT DownloadToFile(const std::wstring& url, const std::wstring& target);

  // Set from any thread to stop a download between two blocks.
  void Cancel() { cancel_.store(true); }
  bool Cancelled() const { return cancel_.load(); }

  // Steps of DownloadToFile: 0 on success.
  int Fetch(const URL_COMPONENTSW& parts, const std::wstring& file);
  bool ReceiveToFile(HINTERNET request, const std::wstring& file, std::uint32_t total);

 private:
  std::uint32_t context_;
  IDownLoadCallBack* callback_;
  std::atomic<bool> cancel_{false};
};
