// The S3 client subset the object-store downloads use: HeadObject and GetObject of one object,
// signed with AWS Signature Version 4, over libcurl with TLS verification always on.
//
// Contract, as the SDK's: every operation returns an outcome (success with a result, or an
// error with the HTTP status, the S3 error code and message); nothing throws. Errors carry no
// key, secret or header value. GetObject receives the whole body into memory before it returns
// (the SDK's default response stream); the body is capped (maxBodyBytes) so that an object or a
// server that announces or sends more fails instead of exhausting memory. The path is sent
// exactly as it was signed: a key's "." and ".." parts are part of the object's name.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/sigv4.h"

namespace cloud::s3 {

struct ClientConfiguration {
  // "https://host[:port]" of the store; a text without scheme gets "https://".
  std::string endpointOverride;
  std::string region = "us-east-1";
  // true: https://<bucket>.<host>/<key>; false: path style https://<host>/<bucket>/<key>.
  bool useVirtualAddressing = true;
  // PEM bundle that the server certificate is verified against (empty: libcurl's default).
  // Peer and host-name verification are always on; there is no switch to turn them off.
  std::string caFile;
  // Applied to every transfer handle with its URL before the client sets its own options (name
  // resolution, CA bundle and other facts of the machine the client runs on). The client's
  // options then take precedence: verification on, its time-outs, its callbacks.
  std::function<void(CURL*, const std::string& url)> configureHandle;
  long connectTimeoutMs = 1000;
  // A transfer that moves no byte for this long fails.
  long requestTimeoutMs = 3000;
  std::uint64_t maxBodyBytes = 256ull << 20;
  // Unix seconds for the request dates; empty: the system clock.
  std::function<std::int64_t()> clock;
};

struct Error {
  int httpStatus = 0;    // 0 when no answer arrived
  std::string code;      // S3 error code ("NoSuchKey", ...), or "NetworkError", "RequestCancelled"
  std::string message;   // readable text, free of secrets
};

struct HeadObjectRequest {
  std::string bucket;
  std::string key;  // UTF-8
};

struct HeadObjectResult {
  std::uint64_t contentLength = 0;
  std::string eTag;
};

struct GetObjectRequest {
  std::string bucket;
  std::string key;  // UTF-8
  // Called with the size of every block of body bytes as it arrives.
  std::function<void(std::int64_t bytes)> dataReceivedHandler;
  // Asked during the transfer; false stops it (the outcome is then "RequestCancelled").
  std::function<bool()> continueRequestHandler;
};

class GetObjectResult {
 public:
  GetObjectResult() = default;
  GetObjectResult(std::uint64_t length, std::unique_ptr<std::istream> body)
      : contentLength_(length), body_(std::move(body)) {}
  std::uint64_t GetContentLength() const { return contentLength_; }
  // The received body; valid while the result lives.
  std::istream& GetBody() { return *body_; }

 private:
  std::uint64_t contentLength_ = 0;
  std::unique_ptr<std::istream> body_;
};

template <typename R>
class Outcome {
 public:
  explicit Outcome(R result) : success_(true), result_(std::move(result)) {}
  explicit Outcome(Error error) : success_(false), error_(std::move(error)) {}
  bool IsSuccess() const { return success_; }
  R& GetResult() { return result_; }
  const Error& GetError() const { return error_; }

 private:
  bool success_;
  R result_{};
  Error error_;
};

using HeadObjectOutcome = Outcome<HeadObjectResult>;
using GetObjectOutcome = Outcome<GetObjectResult>;

class S3Client {
 public:
  S3Client(const auth::Credentials& credentials, const ClientConfiguration& config);
  HeadObjectOutcome HeadObject(const HeadObjectRequest& request) const;
  GetObjectOutcome GetObject(const GetObjectRequest& request) const;

 private:
  struct Transfer;
  bool Perform(const char* method, const std::string& bucket, const std::string& key,
               Transfer* transfer) const;

  struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };

  auth::Credentials credentials_;
  ClientConfiguration config_;
  std::string scheme_;     // "https"
  std::string authority_;  // "host[:port]"
  // Requests of one client run one at a time over one handle (and its open connection).
  mutable std::unique_ptr<CURL, CurlDeleter> handle_;
  std::unique_ptr<std::mutex> handleMutex_ = std::make_unique<std::mutex>();
};

}  // namespace cloud::s3
