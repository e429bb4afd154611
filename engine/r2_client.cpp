/*
 * Downloads one object from an S3-compatible store into a local file and reports each stage to an
 * IR2DownloadCallBack. The constructor starts the SDK and the destructor stops it, so SetConfig
 * and DownloadFile must run between them, with SetConfig first. DownloadFile asks HeadObject for
 * the size, then runs GetObject with two handlers, OnContinueRequest and OnDataReceived. Those
 * handlers share cancelRequested, receivedCount and currentSize with DownloadFile. The body is
 * then copied in 1 MiB blocks into a replacement file, which takes the target path only once every
 * byte has been written.
 */
#include "engine/r2_client.h"

#include <vector>

#include "cloud/s3_client.h"
#include "cloud/sdk_init.h"
#include "platform/files/file_replace.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"
#include "platform/net/net.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"

namespace {

constexpr int kSdkLogLevelInfo = 4;
constexpr DWORD kCopyBlock = 1048576;
// Copy progress fires only when the running total is an exact multiple of 10 MiB. With full 1 MiB
// blocks that is every tenth block.
constexpr std::uint32_t kCopyProgressStep = 10485760;

// The client's diagnostics are narrow UTF-8 lines (OutputDebugStringA on Windows).
void DebugLine(const std::string& utf8) { OutputDebugStringW(text::Utf8ToWide(utf8)); }

// Init and shutdown both build their options here, so the two calls always get the same options.
cloud::SDKOptions SdkOptions() {
  cloud::SDKOptions o;
  o.logLevel = kSdkLogLevelInfo;
  return o;
}

// Deleter for the output handle: a null handle and INVALID_HANDLE_VALUE both count as no handle,
// so nothing is closed for them.
struct FileCloser {
  void operator()(void* h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

CR2Client::CR2Client(IR2DownloadCallBack* cb, DWORD ctx) : callback(cb), context(ctx) {
  cloud::InitAPI(SdkOptions());
  sdkInitialised = 1;
}

// The client is dropped before the configuration and credentials it was built from, and all three
// before ShutdownAPI, so no SDK object outlives the SDK.
CR2Client::~CR2Client() {
  s3Client.reset();
  clientConfig.reset();
  credentials.reset();
  if (sdkInitialised) {
    cloud::ShutdownAPI(SdkOptions());
    sdkInitialised = 0;
  }
}

// An empty text gives an empty string without calling the converter.
std::string CR2Client::WideToUtf8(const std::wstring& text) { return text.empty() ? std::string() : text::WideToUtf8(text); }

void CR2Client::SetConfig(const std::string& account_id, const std::string& access_key, const std::string& secret_key,
                          const std::string& bucket_name) {
  accountId = account_id;
  accessKey = access_key;
  secretKey = secret_key;
  bucket = bucket_name;

  // Reconfiguring releases the previous client and its inputs before new ones are built, so at
  // most one client exists at a time.
  s3Client.reset();
  clientConfig.reset();
  credentials.reset();

  auto config = std::make_unique<cloud::s3::ClientConfiguration>();
  // The setting is the store's domain that follows the account id; written with or without its
  // leading dot.
  std::string suffix = text::WideToUtf8(platform::Settings().object_store_host);
  if (!suffix.empty() && suffix[0] != '.') suffix.insert(suffix.begin(), '.');
  config->endpointOverride = "https://" + accountId + suffix;
  config->region = "auto";
  // Path-style addressing puts the bucket in the request path, for example "/packages/<key>",
  // rather than in the host name.
  config->useVirtualAddressing = false;
  config->configureHandle = [](CURL* h, const std::string& url) { platform::ApplyMachineNetwork(h, url); };
  config->clock = [] { return UnixTimeNow(); };
  credentials = std::make_unique<cloud::auth::Credentials>(cloud::auth::Credentials{accessKey, secretKey, ""});
  // The client is built from *config before the pointer moves into clientConfig. Moving a
  // unique_ptr leaves the object at the same address.
  s3Client = std::make_unique<cloud::s3::S3Client>(*credentials, *config);
  clientConfig = std::move(config);
  DebugLine("R2 Client configured: " + clientConfig->endpointOverride + "\n");
}

// Stays true until an OnProgress call returns 1. Nothing clears cancelRequested, so every later
// GetObject on this client is stopped as well.
bool CR2Client::OnContinueRequest() const { return cancelRequested == 0; }

void CR2Client::OnDataReceived(std::int64_t bytes) {
  if (bytes <= 0) return;
  receivedCount += static_cast<std::uint64_t>(bytes);
  // The clamp keeps the reported count at or below the size from HeadObject, so progress never
  // passes 100 percent.
  if (receivedCount > currentSize) receivedCount = currentSize;
  if (callback &&
      callback->OnProgress(nullptr, 0, static_cast<std::uint32_t>(receivedCount), currentSize, context) == 1) {
    cancelRequested = 1;
  }
}

HRESULT CR2Client::DownloadFile(const std::wstring& object_key, const std::wstring& local_path) {
  if (!s3Client) {
    DebugLine("ERROR: S3 client not initialized. Call SetConfig first.\n");
    return E_FAIL;
  }
  const std::string key = WideToUtf8(object_key);
  DebugLine("Downloading: " + bucket + "/" + key + "\n");

  auto head = s3Client->HeadObject({bucket, key});
  if (!head.IsSuccess()) {
    DebugLine("HeadObject failed: " + head.GetError().message + "\n");
    // Any HeadObject failure, whatever its cause, is reported as 404.
    if (callback) callback->OnStatus(404, context);
    return E_FAIL;
  }
  // Only the low 32 bits of the size are kept. currentSize is both the progress total and the cap
  // in OnDataReceived.
  currentSize = static_cast<std::uint32_t>(head.GetResult().contentLength);
  DebugLine("File size: " + std::to_string(currentSize) + " bytes\n");
  if (callback) {
    callback->OnStatus(200, context);
    callback->OnFileSize(object_key, currentSize, context);
  }

  // The received count restarts for each download, but the cancel flag does not.
  receivedCount = 0;
  cloud::s3::GetObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  request.continueRequestHandler = [this] { return OnContinueRequest(); };
  request.dataReceivedHandler = [this](std::int64_t n) { OnDataReceived(n); };
  auto get = s3Client->GetObject(request);
  if (!get.IsSuccess()) {
    DebugLine("GetObject failed: " + get.GetError().message + "\n");
    return E_FAIL;
  }

  // The package goes beside its path and replaces what is there only once whole.
  std::unique_ptr<void, FileCloser> file(CreateReplacementFileW(local_path));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    DebugLine("Failed to create file: " + WideToUtf8(local_path) + "\n");
    return E_FAIL;
  }

  std::istream& body = get.GetResult().GetBody();
  std::vector<char> buffer(kCopyBlock);
  std::uint32_t written_total = 0;
  for (;;) {
    body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const DWORD got = static_cast<DWORD>(body.gcount());
    // A short read at the end still returns its bytes through gcount. Zero bytes ends the loop,
    // and an empty body ends it at once.
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer.data(), got, &written) || written != got) {
      // A package cut short on disk would later unpack as damaged or, worse, install as a
      // truncated library: the download counts as failed, and closing the unfinished file
      // leaves the path as it was.
      file.reset();
      DebugLine("Failed to write file: " + WideToUtf8(local_path) + "\n");
      return E_FAIL;
    }
    written_total += got;
    // Example: a 25 MiB body fills 25 blocks, and progress is reported after blocks 10 and 20.
    if (callback && written_total % kCopyProgressStep == 0) {
      callback->OnProgress(nullptr, 0, written_total, currentSize, context);
    }
  }
  if (!CommitReplacementFile(file.get(), FALSE)) {
    file.reset();
    DebugLine("Failed to write file: " + WideToUtf8(local_path) + "\n");
    return E_FAIL;
  }
  file.reset();
  DebugLine("Download completed!\n");
  // OnFinished is called only after the commit has succeeded.
  if (callback) callback->OnFinished(context);
  return S_OK;
}
