// The object-store client: one zip package at a time from the maker's S3-compatible store.
//
// CR2Client wraps the S3 client of the cloud SDK: the constructor initialises the SDK and the
// destructor shuts it down; SetConfig builds a path-style client for "https://" + account id +
// the store's host suffix (deployment setting), region "auto", with static credentials and the
// machine's network facts (hosts-file names, CA bundle, verification on). DownloadFile reads
// the object's size (HeadObject), fetches it (GetObject, whole body in memory, capped) and
// writes it to a local file, reporting through IR2DownloadCallBack. Diagnostics go to the
// debugger output, never keys, secrets or request headers.
//
// A client is used by one thread; its callbacks run on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/win_types.h"

namespace cloud::auth {
struct Credentials;
}
namespace cloud::s3 {
class S3Client;
struct ClientConfiguration;
}  // namespace cloud::s3

// Progress reports of an object-store download. Results of OnStatus, OnFileSize and OnFinished
// are ignored.
class IR2DownloadCallBack {
 public:
  virtual ~IR2DownloadCallBack() = default;
  // 200 after a successful HeadObject, 404 after any failed one.
  virtual int OnStatus(std::int32_t status, DWORD context) = 0;
  // The key exactly as passed to DownloadFile; the object's size (low 32 bits).
  virtual int OnFileSize(const std::wstring& key, std::uint32_t size, DWORD context) = 0;
  // `data` is always null and `length` 0. Returning 1 asks the client to stop the transfer.
  virtual int OnProgress(const void* data, std::uint32_t length, std::uint32_t received, std::uint32_t total,
                         DWORD context) = 0;
  // After the file was written completely.
  virtual int OnFinished(DWORD context) = 0;
};

class CR2Client {
 public:
  CR2Client(IR2DownloadCallBack* callback, DWORD context);
  ~CR2Client();
  CR2Client(const CR2Client&) = delete;
  CR2Client& operator=(const CR2Client&) = delete;

  // Stores the four texts and builds the S3 client (replacing one made before).
  void SetConfig(const std::string& account_id, const std::string& access_key, const std::string& secret_key,
                 const std::string& bucket);
  // 0 on success, E_FAIL on any failure (not configured, HeadObject or GetObject failed or was
  // cancelled, local file not created or not written completely).
  HRESULT DownloadFile(const std::wstring& object_key, const std::wstring& local_path);

  static std::string WideToUtf8(const std::wstring& text);

 private:
  bool OnContinueRequest() const;
  void OnDataReceived(std::int64_t bytes);

  IR2DownloadCallBack* callback;
  DWORD context;
  BYTE cancelRequested = 0;
  std::string accountId;
  std::string accessKey;
  std::string secretKey;
  std::string bucket;
  std::unique_ptr<cloud::s3::S3Client> s3Client;
  std::unique_ptr<cloud::s3::ClientConfiguration> clientConfig;
  std::unique_ptr<cloud::auth::Credentials> credentials;
  BYTE sdkInitialised = 0;

  // State of the GetObject under way.
  std::uint64_t receivedCount = 0;
  std::uint32_t currentSize = 0;
};
