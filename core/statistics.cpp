// Statistics client over the HTTP transports.
#include "core/statistics.h"

#include <json/json.h>

#include <atomic>
#include <vector>

#include "core/app_identity.h"
#include "core/cipher.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "core/json_util.h"
#include "core/update.h"
#include "platform/kernel/thread.h"
#include "platform/net/http_client_kit.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// The sender's wait at destruction: long enough for one request to end, short enough not to
// hold up the end of the program.
constexpr DWORD kSenderExitWaitMs = 5000;

// The sender thread picks its work from this kind alone, so it must differ from every action type
// passed to SendAction (1-4 per the header); only this value makes the thread upload a file
// instead of posting reports.
constexpr int kErrorFileKind = 7;

std::wstring ActionUrl(const std::wstring& host) { return L"http://" + host + L"/action.ashx"; }

// What one request needs, copied so that a sender thread depends on nothing else.
struct Request {
  std::wstring statistics_host;
  // The install-statistics API base from the endpoint table; the server-time GET goes to it, and
  // the form post goes to it with "/qrtsoft/softInstallData" appended.
  std::wstring api_url;
  StatisticsIdentity identity;
  std::wstring cd_dat;  // read anew at every send, so a new cd.dat counts from the next request

  // The switch is read from the file on each call, so only a value of 0 turns off action reports
  // and uploads.
  bool SendUaa() const { return ReadCdDatSwitch(cd_dat, L"SendUaa") != 0; }
};

// The fields are copied when the request is made, so a later change to statistics_host or identity
// never reaches a request already handed to a sender.
Request MakeRequest(const std::wstring& statistics_host, const StatisticsIdentity& identity) {
  return Request{statistics_host, Endpoints().StatisticsApiUrl, identity,
                 GetAppDataFilePath(L"cd.dat")};
}

// The answer read as the services' decimal number (leading digits; 0 for anything else).
int AnswerNumber(const std::wstring& answer) { return LeadingDecimal(text::WideToUtf8(answer)); }

// A time is returned only for a JSON object whose "code" is the integer 1 and whose "time" is a
// string. An empty answer, a first character other than '{', a parse failure or a non-object gives
// empty and leaves *message alone. The time is widened from the ANSI code page, while "msg" is
// decoded as UTF-8.
std::wstring ServerTimeFrom(const std::wstring& api_url, std::wstring* message) {
  const std::wstring answer = HttpGetString(api_url, true);
  if (answer.empty() || answer[0] != L'{') return {};
  const std::string utf8 = text::WideToUtf8(answer);
  Json::Value root;
  if (!ParseJsonText(utf8, &root) || !root.isObject()) return {};
  const Json::Value& code = root["code"];
  if (code.isIntegral() && code.asLargestInt() == 1) {
    const Json::Value& time = root["time"];
    return time.isString() ? text::ToWide(time.asString(), CP_ACP) : std::wstring();
  }
  const Json::Value& msg = root["msg"];
  if (message && msg.isString()) *message = text::Utf8ToWide(msg.asString());
  return {};
}

bool PostInstallData(const Request& request, int type) {
  // Without a server time there is nothing to sign, so the form is never posted; SendAction still
  // goes on to the action report.
  const std::wstring t = ServerTimeFrom(request.api_url, nullptr);
  if (t.empty()) return false;
  const std::string t_utf8 = text::WideToUtf8(t);
  const int product_id = static_cast<int>(request.identity.app_api_id);
  // The MD5 hex of the decimal product id followed by the time text: id 161 and time
  // "20240101120000" hash "16120240101120000".
  const std::string sign = Md5HexOfString(std::to_string(product_id) + t_utf8);
  const std::string form = BuildInstallDataForm(request.identity, product_id, type, t_utf8, sign);
  std::wstring answer;
  const int posted = HttpPostForm(request.api_url + L"/qrtsoft/softInstallData", form.data(),
                                  static_cast<int>(form.size()), &answer);
  // The leading number must be positive: "1" or "2abc" pass, while "0", "ok" and "-1" fail.
  return posted != 0 && AnswerNumber(answer) > 0;
}

bool PostAction(const Request& request, const std::string& encrypted_body) {
  std::wstring answer;
  const int posted = HttpPostForm(ActionUrl(request.statistics_host), encrypted_body.data(),
                                  static_cast<int>(encrypted_body.size()), &answer);
  // Any answer whose leading number is 1 or more counts as accepted: "2" passes, "ok" and "0" do
  // not.
  return posted != 0 && AnswerNumber(answer) >= 1;
}

bool UploadErrorFileTo(const Request& request, const std::wstring& path) {
  // Checked before any network work, so with SendUaa=0 no request is made.
  if (!request.SendUaa()) return false;
  const std::wstring& host = request.statistics_host;
  const StatisticsIdentity& identity = request.identity;
  const std::wstring url =
      FormatW(L"http://%s/%s?aid=%d&v=%s&os=%s", host, L"errorfile.ashx",
              static_cast<int>(identity.app_id), text::ToWide(identity.version, CP_ACP),
              text::ToWide(identity.os, CP_ACP));
  CHttpClient client;
  client.AddParam(L"file", path, CHttpClient::ParamFile);
  if (!client.BeginUpload(url)) return false;
  std::unique_ptr<CHttpResponse> response;
  // Proceed is called with a step of 1024 until it yields a response; a failure reported by
  // Failed() ends the upload with false instead of looping on.
  while (!(response = client.Proceed(1024))) {
    if (client.Failed()) return false;
  }
  std::wstring content_type;
  response->GetHeader(L"Content-Type", &content_type);
  // The first 1023 bytes at most are read; the answer that counts is a single "1".
  std::string body;
  char buffer[1023];
  DWORD read = 0;
  // Each read asks only for the room left below 1023 bytes and stops at a failed or zero-length
  // read, so the body never grows past what IsErrorFileAnswerAccepted looks at.
  while (body.size() < sizeof(buffer) &&
         response->ReadContent(buffer, static_cast<DWORD>(sizeof(buffer) - body.size()), &read) &&
         read > 0) {
    body.append(buffer, read);
  }
  return IsErrorFileAnswerAccepted(static_cast<int>(response->GetStatus()),
                                   text::WideToUtf8(content_type), body);
}

}  // namespace

struct CStatistics::Sender {
  platform::ThreadHandle thread;
};

// Set here so the product id is present before start-up fills the rest of the identity.
CStatistics::CStatistics() : sender_(std::make_unique<Sender>()) { identity.app_api_id = 161; }

CStatistics::~CStatistics() {
  // If the sender is still running after kSenderExitWaitMs, only its handle is closed and the
  // thread finishes on its own copies; that is why the thread's lambda never captures the object.
  if (sender_->thread.Valid() && sender_->thread.Wait(kSenderExitWaitMs) != WAIT_OBJECT_0) {
    sender_->thread.Close();
  }
}

std::string CStatistics::EncryptBody(const std::string& json) {
  // Anything but a 16-byte key gives an empty body instead of encrypting under a wrong-length key.
  const std::string& key = platform::Settings().statistics_body_key;
  if (key.size() != 16) return {};
  std::vector<std::uint8_t> cipher;
  if (AesEncryptBuffer(json.data(), json.size(), &cipher,
                       reinterpret_cast<const std::uint8_t*>(key.data())) != 0) {
    return {};
  }
  return Base64Encode(cipher.data(), cipher.size());
}

bool CStatistics::UploadErrorFile(const std::wstring& path) {
  return UploadErrorFileTo(MakeRequest(statistics_host, identity), path);
}

bool CStatistics::SendInstallData(int type) {
  return PostInstallData(MakeRequest(statistics_host, identity), type);
}

bool CStatistics::SendAction(int type, bool asynchronous) {
  if (asynchronous) {
    // Refused before any pending field is written, so pending_kind, pending_body and pending_path
    // keep describing the send in progress.
    if (sender_->thread.Running()) return false;
    pending_kind_ = type;
    // Encrypted here on the caller's thread; the sender posts these bytes as given.
    pending_body_ = EncryptBody(BuildActionBody(identity, type));
    return StartSender(type);
  }
  const std::string body = BuildActionBody(identity, type);
  const Request request = MakeRequest(statistics_host, identity);
  // The install result only sets the starting value; a successful action report then makes the
  // send true, so the result is the OR of both reports.
  bool result = PostInstallData(request, type);
  if (request.SendUaa() && PostAction(request, EncryptBody(body))) {
    result = true;
  }
  return result;
}

bool CStatistics::SendErrorFile(const std::wstring& path, bool asynchronous) {
  // Checked first, so with SendUaa=0 neither the synchronous nor the asynchronous path runs and
  // pending_path stays as it was.
  if (!MakeRequest(statistics_host, identity).SendUaa()) return false;
  if (!asynchronous) return UploadErrorFile(path);
  if (sender_->thread.Running()) return false;
  pending_path_ = path;
  pending_kind_ = kErrorFileKind;
  return StartSender(kErrorFileKind);
}

bool CStatistics::StartSender(int kind) {
  // Releases the handle of an earlier sender that has finished, since both callers have already
  // refused while one runs.
  sender_->thread.Close();
  const Request request = MakeRequest(statistics_host, identity);
  // Copies captured by value, so the thread never reads pending_* or the object again.
  std::string body = pending_body_;
  std::wstring path = pending_path_;
  sender_->thread = platform::ThreadHandle([request, body, path, kind] {
    try {
      if (kind == kErrorFileKind) {
        (void)UploadErrorFileTo(request, path);
        return;
      }
      (void)PostInstallData(request, kind);
      if (request.SendUaa()) (void)PostAction(request, body);
    } catch (...) {
      // A fault inside a send drops that send, never the program.
    }
  });
  // A thread that cannot be had is an invalid handle, not an exception: nothing is sent.
  return sender_->thread.Valid();
}

bool CStatistics::WaitForSender(DWORD ms) {
  return !sender_->thread.Valid() || sender_->thread.Wait(ms) == WAIT_OBJECT_0;
}

std::wstring GetServerTime(std::wstring* message) {
  return ServerTimeFrom(Endpoints().StatisticsApiUrl, message);
}

namespace {
// Atomic, so a thread calling TheStatistics reads the pointer stored by InstallStatistics on
// another thread as a whole value.
std::atomic<CStatistics*> g_installed_statistics{nullptr};
}  // namespace

void InstallStatistics(CStatistics* statistics) { g_installed_statistics = statistics; }

CStatistics& TheStatistics() {
  if (CStatistics* installed = g_installed_statistics.load()) return *installed;
  static CStatistics* statistics = new CStatistics;  // never destroyed: workers may outlive main
  return *statistics;
}
