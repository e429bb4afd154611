// The statistics client: action reports, install-data reports and the crash-dump upload.
//
// One global object (TheStatistics()). Its identity is filled once at start-up and only read
// afterwards. Three requests exist, all plain HTTP:
// - "action.ashx" on the statistics host: the action body (statistics_request.h) encrypted with
//   AES-128-ECB/PKCS#7 under the StatisticsBodyKey setting and base64-encoded, as the raw body;
// - "softInstallData" on the install-statistics API: the signed install-data form, sent before
//   every action report (not switched off by cd.dat's SendUaa);
// - "errorfile.ashx" on the statistics host: a multipart upload of one file (part "file").
// cd.dat's SendUaa=0 stops the action reports and the uploads. No request reports an error to the
// user or the run log; each returns false.
//
// One asynchronous sender thread at most; an asynchronous send is refused while it runs. The
// sender works on a copy of what it sends, so it never touches the object; the destructor waits
// a bounded time for it.
#pragma once

#include <memory>
#include <string>

#include "core/statistics_request.h"
#include "platform/kernel/win_types.h"

class CStatistics {
 public:
  CStatistics();
  ~CStatistics();
  CStatistics(const CStatistics&) = delete;
  CStatistics& operator=(const CStatistics&) = delete;

  // Identity fields, written by start-up before any request (InitStatisticsFields).
  std::wstring statistics_host;  // host name only, no scheme or path
  StatisticsIdentity identity;   // app_api_id is the product id from construction on

  // Install-data report, then (unless SendUaa is 0) the action report. Synchronous: true when
  // either succeeded. Asynchronous: false while the sender runs (nothing is sent, no pending
  // field changes), else starts the sender with the encrypted body and returns true.
  bool SendAction(int type, bool asynchronous);
  // The install-data report alone: false when the server time cannot be had.
  bool SendInstallData(int type);
  // False when SendUaa is 0. Synchronous: the upload's result. Asynchronous: refused while the
  // sender runs, else started (true).
  bool SendErrorFile(const std::wstring& path, bool asynchronous);
  // Multipart upload of the file as part "file" to errorfile.ashx; true when the service
  // accepted it (IsErrorFileAnswerAccepted).
  bool UploadErrorFile(const std::wstring& path);
  // Base64 of the AES-128-ECB/PKCS#7 encryption of the JSON text; empty on an encryption error.
  std::string EncryptBody(const std::string& json);

  // What the last asynchronous send left for the sender (kind 1-4: an action, 7: an upload).
  int pending_kind() const { return pending_kind_; }
  const std::string& pending_body() const { return pending_body_; }
  const std::wstring& pending_path() const { return pending_path_; }
  // Waits up to `ms` for the sender to end; true when no sender runs (then or any more).
  bool WaitForSender(DWORD ms);

 private:
  struct Sender;
  int pending_kind_ = 0;
  std::string pending_body_;
  std::wstring pending_path_;
  std::unique_ptr<Sender> sender_;
  bool StartSender(int kind);
};

// The server time text of the install-statistics API, empty on any failure; *message (may be
// null) receives the service's "msg" when its code is not 1.
std::wstring GetServerTime(std::wstring* message);

// The one statistics client: the one start-up made (InstallStatistics), else one made on first
// use that is never destroyed, so a late worker never reaches a destroyed client.
CStatistics& TheStatistics();
// Makes `statistics` the one client (nullptr: back to the first-use one). Start-up only.
void InstallStatistics(CStatistics* statistics);
