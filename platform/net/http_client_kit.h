// The HTTP client kit's multipart upload (CHttpClient and companions), over the WinINet
// stand-in: form parameters and files are posted as multipart/form-data in steps the caller
// drives, and the response's status, headers and body are read back.
//
// Errors are reported by return values, never thrown: Failed() tells that the kit gave up,
// LastError() why (a WinINet or file error code).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/win_types.h"
#include "platform/net/wininet.h"

class CHttpResponse {
 public:
  DWORD GetStatus() const { return status_; }
  // The first header of that name (no case); false when the response has none.
  bool GetHeader(const std::wstring& name, std::wstring* value) const;
  // Reads body bytes; a synchronous read fills the buffer unless the body ends (0 at the end).
  bool ReadContent(void* buffer, DWORD size, DWORD* read);

 private:
  friend class CHttpClient;
  ScopedInternetHandle session_, connection_, request_;
  DWORD status_ = 0;
};

class CHttpClient {
 public:
  enum ParamFlags : DWORD { ParamNormal = 0, ParamFile = 1 };

  explicit CHttpClient(const std::wstring& user_agent = L"");
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // A form field; with ParamFile, `value` is the Windows path of a file whose bytes become
  // the part (named after the file).
  void AddParam(const std::wstring& name, const std::wstring& value, DWORD flags = ParamNormal);

  // Opens the files and starts a multipart/form-data POST to an http or https URL. False on
  // failure (a file that cannot be read, a URL that does not split, no connection).
  bool BeginUpload(const std::wstring& url);

  // Sends up to `bytes` more of the body. Returns the response once the whole body is sent
  // and the response headers have arrived; null while more remains to be sent, or after a
  // failure (then Failed() is true).
  std::unique_ptr<CHttpResponse> Proceed(DWORD bytes);

  bool Failed() const { return failed_; }
  DWORD LastError() const { return error_; }

 private:
  struct Param {
    std::wstring name, value;
    DWORD flags;
  };
  struct Segment {
    std::string text;             // literal bytes, or
    HANDLE file = nullptr;        // a file's bytes
    std::uint64_t size = 0;
  };
  bool Fail(DWORD error);
  void CloseFiles();

  std::wstring agent_;
  std::vector<Param> params_;
  std::vector<Segment> segments_;
  std::size_t segment_ = 0;
  std::uint64_t offset_ = 0;  // within the current segment
  std::unique_ptr<CHttpResponse> response_;
  bool started_ = false, failed_ = false;
  DWORD error_ = 0;
};
