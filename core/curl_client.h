// The libcurl client for text requests: the first transport of HttpGetString and
// HttpPostForm (core/http_get.h). One client serves one request on one thread.
//
// Every construction initialises libcurl (CURL_GLOBAL_ALL) and every destruction releases it;
// libcurl counts these, so clients may come and go on several threads at once.
//
// The network facts of the machine apply to every request (platform/net/net.h): hosts file, CA
// bundle with peer and host checks always on, the port-80 override, and the stall limit, so a
// server that stops sending ends the request instead of holding its thread. The client's limits
// (core/fetch_limits.h) hold an answer up to their cap — a longer one ends the transfer with
// what arrived so far — and end a GET once their time is up or their stop flag is set.
#pragma once

#include <cstddef>
#include <string>

#include "core/fetch_limits.h"

class CCurlClient {
 public:
  static constexpr std::size_t kMaxAnswerBytes = ::kMaxAnswerBytes;

  explicit CCurlClient(bool utf8, const FetchLimits& limits = {});
  ~CCurlClient();
  CCurlClient(const CCurlClient&) = delete;
  CCurlClient& operator=(const CCurlClient&) = delete;

  // GET: the body as text, whatever the status (an error page is an answer), or what arrived
  // before a failure; empty when nothing came. Connect time-out 5 s; redirects are not
  // followed. The deployment's HTTP basic credential goes only to the maker's own hosts over
  // https. A URL the thread's ANSI code page cannot hold is not requested: empty.
  std::wstring Get(const std::wstring& url);

  // POST of url-encoded form fields with the credentials "user:password" (a lone ":" when both
  // are empty). True when the transfer succeeded (10 s in all, 5 s to connect). `answer`, when
  // given, receives the answer text in both outcomes. A URL the thread's ANSI code page cannot
  // hold is not requested: false.
  bool PostFields(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                  const std::wstring& fields, std::wstring* answer);

  // The answer text so far (what the write callback gathered).
  const std::wstring& Answer() const { return answer_; }

 private:
  friend std::size_t CurlWriteToResponse(char* data, std::size_t size, std::size_t count, void* client);
  std::wstring answer_;
  std::size_t answer_bytes_ = 0;
  bool utf8_;
  FetchLimits limits_;
};

// The write callback of both requests: converts exactly the block it is given (UTF-8 or the
// thread's ANSI code page, as the client says) and appends it to the client's answer. 0 without
// a client or past the answer cap, which ends the transfer.
std::size_t CurlWriteToResponse(char* data, std::size_t size, std::size_t count, void* client);

// True when the deployment's HTTP basic credential may go to `url`: https, and the host is
// one of the maker's own service hosts (never the outside DLL site, the outside live-chat
// service or the cloud stores).
bool MayCarryBasicCredential(const std::wstring& url);
