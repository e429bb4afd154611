// WinINet: the HTTP client functions the program uses, with their Windows contracts.
//
// Built on libcurl, so TLS is real and always verified (platform/net/net.h: hosts file, CA bundle,
// port-80 override, stall limit). Failures return NULL or FALSE and set the thread's last
// error to a WinINet code (ERROR_INTERNET_*); HTTP error statuses are not failures. Handles are
// opaque, checked on every call, and closed with InternetCloseHandle (ScopedInternetHandle
// does it for you).
//
// What differs from Windows, deliberately: there is no cache (every request goes to the
// server); an https request only follows redirects to https; credentials in InternetConnectW
// are not supported (non-empty ones fail with ERROR_NOT_SUPPORTED); a response body is held
// back in memory only up to a bounded window, the rest waits in the connection.
//
// A Windows program ends a blocking call by closing its handle from another thread; here the
// calling thread ends it itself, through two options of the stand-in's own (values Windows does
// not use), set on a session (its requests take them) or on a request before it is sent:
//   INTERNET_OPTION_END_TICK     a ULONGLONG tick of GetTickCount64 (the program's clock) from
//                                which every call on the request fails with
//                                ERROR_INTERNET_TIMEOUT (0: none);
//   INTERNET_OPTION_CANCEL_FLAG  a `const std::atomic<bool>*` (null: none) that, once set, fails
//                                every call on the request with ERROR_INTERNET_OPERATION_CANCELLED;
//                                the flag must outlive the handles that carry it.
// Both are checked while a call waits for the network (at least every 100 ms of real time) and
// before and after a read waits: a read that ends so fails, and what arrived for it is dropped.
//
// Access types: INTERNET_OPEN_TYPE_PRECONFIG uses the machine's system proxy (machine.ini
// [Network] Proxy), INTERNET_OPEN_TYPE_DIRECT none, INTERNET_OPEN_TYPE_PROXY the given one.
// Connect time-out: INTERNET_OPTION_CONNECT_TIMEOUT in ms (60000 unless set).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/win_types.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;  // the scheme's default port
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100u;

constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_END_TICK = 0x52560001u;
constexpr DWORD INTERNET_OPTION_CANCEL_FLAG = 0x52560002u;

constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// --- sessions, connections, requests ---
HINTERNET InternetOpenW(const std::wstring& agent, DWORD access_type, const std::wstring& proxy,
                        const std::wstring& proxy_bypass, DWORD flags);
// Options on a session (inherited by what it opens afterwards) or on a request before it is
// sent. Known: INTERNET_OPTION_CONNECT_TIMEOUT (a DWORD of ms), INTERNET_OPTION_END_TICK and
// INTERNET_OPTION_CANCEL_FLAG (above).
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
// Opens and sends a GET for an http or https URL, following redirects. `headers` are added
// request header lines ("Name: value\r\n..."), may be empty.
HINTERNET InternetOpenUrlW(HINTERNET session, const std::wstring& url, const std::wstring& headers,
                           DWORD flags, DWORD_PTR context);
// No traffic yet: remembers the server for the requests opened on it. A port of
// INTERNET_INVALID_PORT_NUMBER means 80, or 443 for a request with INTERNET_FLAG_SECURE.
HINTERNET InternetConnectW(HINTERNET session, const std::wstring& server, INTERNET_PORT port,
                           const std::wstring& user, const std::wstring& password, DWORD service,
                           DWORD flags, DWORD_PTR context);
// `verb` empty means GET; `object` is the path with query. `version`, `referrer` and the
// accepted types are not sent (the platform's defaults apply).
HINTERNET HttpOpenRequestW(HINTERNET connection, const std::wstring& verb, const std::wstring& object,
                           const std::wstring& version, const std::wstring& referrer, DWORD flags,
                           DWORD_PTR context);
// Sends the request with its body and returns when the response headers have arrived.
BOOL HttpSendRequestW(HINTERNET request, const std::wstring& headers, const void* optional,
                      DWORD optional_length);
// Streaming request body: HttpSendRequestExW announces `total_length` body bytes,
// InternetWriteFile sends them in pieces, HttpEndRequestW waits for the response headers.
BOOL HttpSendRequestExW(HINTERNET request, const std::wstring& headers, DWORD total_length);
BOOL InternetWriteFile(HINTERNET request, const void* buffer, DWORD length, DWORD* written);
BOOL HttpEndRequestW(HINTERNET request);

// Response headers of the final response (after redirects). The value is written as wide
// text into `buffer`, whose size `*length` is in bytes; on success *length is the text's size
// in bytes without the terminator. A buffer too small fails with ERROR_INSUFFICIENT_BUFFER
// and *length set to the size needed. With HTTP_QUERY_FLAG_NUMBER the value is a DWORD. With
// HTTP_QUERY_CUSTOM the buffer holds the header's name on input. A missing header fails with
// ERROR_HTTP_HEADER_NOT_FOUND. `index` may be null.
BOOL HttpQueryInfoW(HINTERNET request, DWORD info_level, void* buffer, DWORD* length, DWORD* index);

// Reads body bytes. A synchronous read fills the buffer unless the body ends first; TRUE with
// *read 0 means the body has ended (also when the server closed it before its announced
// length). FALSE for a broken connection or a transfer that stalled past the stall limit.
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD to_read, DWORD* read);

BOOL InternetCloseHandle(HINTERNET handle);

// --- URL splitting ---
enum INTERNET_SCHEME : int {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
};

// Every part has a capacity in characters, terminator included (0: the part is not wanted).
// On success each wanted part holds its text and its length field its length without the
// terminator. A part that does not fit fails the call with ERROR_INSUFFICIENT_BUFFER. When
// extra info is not wanted, the query ("?...") stays in the URL path, as on Windows.
struct URL_COMPONENTSW {
  std::wstring scheme;     DWORD dwSchemeLength = 0;
  INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
  std::wstring host_name;  DWORD dwHostNameLength = 0;
  INTERNET_PORT nPort = 0;
  std::wstring user_name;  DWORD dwUserNameLength = 0;
  std::wstring password;   DWORD dwPasswordLength = 0;
  std::wstring url_path;   DWORD dwUrlPathLength = 0;
  std::wstring extra_info; DWORD dwExtraInfoLength = 0;
};

// Splits an absolute URL ("scheme://[user[:password]@]host[:port][/path][?query]"). Fails
// with ERROR_INTERNET_INVALID_URL for text that is not such a URL or has a bad port.
BOOL InternetCrackUrlW(const std::wstring& url, DWORD flags, URL_COMPONENTSW* components);

// Closes an Internet handle when it goes out of scope.
class ScopedInternetHandle {
 public:
  ScopedInternetHandle() = default;
  explicit ScopedInternetHandle(HINTERNET h) : h_(h) {}
  ~ScopedInternetHandle() { reset(); }
  ScopedInternetHandle(const ScopedInternetHandle&) = delete;
  ScopedInternetHandle& operator=(const ScopedInternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HINTERNET h = nullptr) {
    if (h_) InternetCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_ = nullptr;
};
