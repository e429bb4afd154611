/*
 * Downloads one URL over WinINet into a file. DownloadToFile splits the URL and hands it to Fetch.
 * Fetch opens the session, connection and request, and requires status 200 and a Content-Length.
 * ReceiveToFile then copies the body, block by block, into a temporary file. Only when the byte
 * count matches the announced length does DownloadToFile move that file over the target; otherwise
 * it deletes it. The atomic cancel flag is read between blocks and cleared after each attempt.
 */
#include "core/url_downloader.h"

#include <cwchar>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"

namespace {

// Size of each read, so progress moves in these steps: for a 20000-byte body it reports 8192,
// 16384, then 20000.
constexpr DWORD kBlock = 8192;
constexpr size_t kPathBuffer = 260;


// A response header as a decimal number; false when the header is missing or not a number.
bool QueryNumber(HINTERNET request, DWORD level, long long* value) {
  // This holds 256 wide characters; HttpQueryInfoW takes the size in bytes and fails when the
  // header does not fit.
  wchar_t text[512 / sizeof(wchar_t)] = {};
  DWORD size = sizeof(text);
  if (!HttpQueryInfoW(request, level, text, &size, nullptr)) return false;
  wchar_t* end = nullptr;
  *value = std::wcstoll(text, &end, 10);
  // When no digit is read, end stays at text, so a header such as "abc" gives false.
  return end != text;
}

}  // namespace

HRESULT CUrlDownLoader::DownloadToFile(const std::wstring& url, const std::wstring& target) {
  URL_COMPONENTSW parts;
  parts.dwSchemeLength = 32;
  parts.dwHostNameLength = 260;
  parts.dwUrlPathLength = 520;
  std::wstring temp = target + L".upd";
  // The checks short-circuit, so a URL that does not split, or a temporary name of 260 characters
  // or more, fails before any request is sent.
  bool ok = InternetCrackUrlW(url, 0, &parts) && temp.size() < kPathBuffer && Fetch(parts, temp) == 0;
  // The flag is cleared on every path, so a cancel raised during this call does not stop the next
  // one.
  cancel_.store(false);
  if (ok && MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING)) return S_OK;
  // A partial body is of no use to anyone: only the target, as it was, stays.
  DeleteFileW(temp);
  return E_FAIL;
}

int CUrlDownLoader::Fetch(const URL_COMPONENTSW& parts, const std::wstring& file) {
  bool ok = false;
  {
    ScopedInternetHandle session(InternetOpenW(L"MyDownLoad", INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0));
    ScopedInternetHandle connection;
    ScopedInternetHandle request;
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (session) {
      connection.reset(InternetConnectW(session.get(), parts.host_name, parts.nPort, L"", L"",
                                        INTERNET_SERVICE_HTTP, 0, 0));
    }
    if (connection) {
      request.reset(HttpOpenRequestW(connection.get(), L"", parts.url_path, L"", L"",
                                     INTERNET_FLAG_KEEP_CONNECTION | (secure ? INTERNET_FLAG_SECURE : 0), 0));
    }
    long long status = 0, length = 0;
    if (request && HttpSendRequestW(request.get(), L"", nullptr, 0) &&
        QueryNumber(request.get(), HTTP_QUERY_STATUS_CODE, &status)) {
      if (callback_) callback_->OnStatus(static_cast<int>(status), context_);
      // A length that does not fit the callbacks' counts is refused, not trusted.
      if (status == 200 && QueryNumber(request.get(), HTTP_QUERY_CONTENT_LENGTH, &length) && length >= 0 &&
          length <= 0x7FFFFFFF) {
        if (callback_) callback_->OnStart(parts.url_path, static_cast<int>(length), context_);
        ok = ReceiveToFile(request.get(), file, static_cast<std::uint32_t>(length));
      }
    }
  }
  if (ok) return 0;
  if (callback_) callback_->OnStatus(500, context_);
  return 1;
}

bool CUrlDownLoader::ReceiveToFile(HINTERNET request, const std::wstring& file, std::uint32_t total) {
  std::uint32_t received = 0;
  {
    // The handle closes at the end of this block, before DownloadToFile moves or deletes the file.
    platform::ScopedHandle out(CreateFileW(file, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    if (out.get() != INVALID_HANDLE_VALUE) {
      std::vector<char> block(kBlock);
      while (received < total && !cancel_.load()) {
        DWORD got = 0, written = 0;
        bool read_ok = InternetReadFile(request, block.data(), kBlock, &got) != FALSE;
        bool write_ok = read_ok && WriteFile(out.get(), block.data(), got, &written) && written == got;
        if (write_ok) received += got;
        int answer = callback_ ? callback_->OnProgress(write_ok ? 0 : 1, 0, received, total, context_) : 0;
        // A zero-byte read still reports progress before the loop ends, so a body cut off early
        // repeats its last count once; received then differs from total and the result is false.
        if (answer == 1 || !write_ok || got == 0) break;
      }
    }
  }
  if (received != total) return false;
  if (callback_) callback_->OnFinished(context_);
  return true;
}
