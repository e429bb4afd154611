/*
 * Builds a multipart/form-data POST from queued fields and files as a list of segments, each
 * either literal text or an open file. BeginUpload lays out every segment, totals the body length
 * and opens the WinINet session, connection and request with that length. The caller then calls
 * Proceed repeatedly; each call sends the next slice of the segments. Once the last slice is sent,
 * Proceed ends the request and hands over the response object that owns the handles. Any failure
 * records the error, closes the files and drops the response, so every later Proceed returns null.
 */
#include "platform/net/http_client_kit.h"

#include <algorithm>
#include <random>

#include "platform/files/win_file.h"
#include "platform/text/text.h"

namespace {

// Quotes and line breaks would end the header they stand in.
std::string HeaderSafe(const std::wstring& s) {
  // Turns a quote into "%22" and drops CR and LF, so a field named na"me is sent as na%22me.
  std::string out;
  for (char c : text::WideToUtf8(s)) {
    if (c == '"') {
      out += "%22";
    } else if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

std::wstring BaseName(const std::wstring& path) {
  // Either separator counts, so "C:\dir\Error.tmp" and "dir/Error.tmp" both give "Error.tmp".
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string MakeBoundary() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string b = "----RavendelFormBoundary";
  // Appends 16 random hex digits, so the boundary is unlikely to occur inside file bytes.
  for (int i = 0; i < 16; ++i) b += kHex[rd() & 15];
  return b;
}

}  // namespace

bool CHttpResponse::GetHeader(const std::wstring& name, std::wstring* value) const {
  // The custom-header query reads the header name from the buffer and writes the value over it.
  // The buffer holds at least 1024 characters, or the name plus a terminator if that is longer.
  std::vector<wchar_t> buffer(name.begin(), name.end());
  buffer.resize(std::max<size_t>(buffer.size() + 1, 1024), 0);
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (!HttpQueryInfoW(request_.get(), HTTP_QUERY_CUSTOM, buffer.data(), &size, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    // The first call may have overwritten the name, so it is written again. The buffer is then
    // grown to the byte count the failed call reported, plus one character.
    buffer.assign(name.begin(), name.end());
    buffer.resize(size / sizeof(wchar_t) + 1, 0);
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request_.get(), HTTP_QUERY_CUSTOM, buffer.data(), &size, nullptr)) return false;
  }
  // The size after a successful query gives the value's length in bytes, halved to get characters.
  if (value) value->assign(buffer.data(), size / sizeof(wchar_t));
  return true;
}

bool CHttpResponse::ReadContent(void* buffer, DWORD size, DWORD* read) {
  return InternetReadFile(request_.get(), buffer, size, read) != FALSE;
}

CHttpClient::CHttpClient(const std::wstring& user_agent) : agent_(user_agent) {}

CHttpClient::~CHttpClient() { CloseFiles(); }

void CHttpClient::CloseFiles() {
  for (auto& s : segments_) {
    if (s.file && s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
    s.file = nullptr;
  }
}

bool CHttpClient::Fail(DWORD error) {
  failed_ = true;
  error_ = error;
  CloseFiles();
  response_.reset();
  return false;
}

void CHttpClient::AddParam(const std::wstring& name, const std::wstring& value, DWORD flags) {
  params_.push_back({name, value, flags});
}

bool CHttpClient::BeginUpload(const std::wstring& url) {
  // An upload runs once per client; a second BeginUpload fails and marks the client failed.
  if (started_) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  started_ = true;
  std::string boundary = MakeBoundary();
  std::uint64_t total = 0;
  for (const auto& p : params_) {
    Segment head;
    head.text = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + HeaderSafe(p.name) + "\"";
    if (p.flags & ParamFile) {
      // An earlier file that was opened is already in segments_, so Fail's CloseFiles releases it.
      HANDLE file = CreateFileW(p.value, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
      if (file == INVALID_HANDLE_VALUE) return Fail(GetLastError());
      LONGLONG size = 0;
      Segment body;
      body.file = file;
      if (!GetFileSizeEx(file, &size) || size < 0) {
        // The handle is stored before failing, so CloseFiles closes it.
        segments_.push_back(body);
        return Fail(GetLastError());
      }
      body.size = static_cast<std::uint64_t>(size);
      head.text += "; filename=\"" + HeaderSafe(BaseName(p.value)) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
      // A file part is three segments: header text, the file's bytes, and a closing CRLF.
      total += head.text.size() + body.size;
      segments_.push_back(std::move(head));
      segments_.push_back(body);
      Segment tail;
      tail.text = "\r\n";
      total += tail.text.size();
      segments_.push_back(std::move(tail));
    } else {
      head.text += "\r\n\r\n" + text::WideToUtf8(p.value) + "\r\n";
      total += head.text.size();
      segments_.push_back(std::move(head));
    }
  }
  Segment end;
  end.text = "--" + boundary + "--\r\n";
  total += end.text.size();
  segments_.push_back(std::move(end));
  for (auto& s : segments_) {
    // File segments keep their file size; text segments take their text length.
    if (!s.file) s.size = s.text.size();
  }
  // The total is passed to HttpSendRequestExW as a DWORD, so a body over 4 GiB is refused before
  // any connection opens.
  if (total > 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);

  URL_COMPONENTSW parts;
  parts.dwHostNameLength = 1024;
  parts.dwUrlPathLength = 4096;
  if (!InternetCrackUrlW(url, 0, &parts)) return Fail(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  }
  response_ = std::make_unique<CHttpResponse>();
  response_->session_.reset(InternetOpenW(agent_, INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0));
  if (!response_->session_) return Fail(GetLastError());
  response_->connection_.reset(InternetConnectW(response_->session_.get(), parts.host_name, parts.nPort, L"", L"",
                                                INTERNET_SERVICE_HTTP, 0, 0));
  if (!response_->connection_) return Fail(GetLastError());
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
  response_->request_.reset(HttpOpenRequestW(response_->connection_.get(), L"POST", parts.url_path, L"", L"",
                                             flags | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  if (!response_->request_) return Fail(GetLastError());
  std::wstring headers = L"Content-Type: multipart/form-data; boundary=" + text::Utf8ToWide(boundary);
  // The declared length must match the bytes that Proceed will later write.
  if (!HttpSendRequestExW(response_->request_.get(), headers, static_cast<DWORD>(total))) return Fail(GetLastError());
  return true;
}

std::unique_ptr<CHttpResponse> CHttpClient::Proceed(DWORD bytes) {
  if (failed_) return nullptr;
  if (!started_ || !response_) {
    Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return nullptr;
  }
  std::string chunk;
  // Fills one chunk across segment boundaries. With bytes = 1024 and a 150-byte header, it takes
  // the header and then 874 file bytes.
  while (chunk.size() < bytes && segment_ < segments_.size()) {
    Segment& s = segments_[segment_];
    std::uint64_t want = std::min<std::uint64_t>(bytes - chunk.size(), s.size - offset_);
    if (s.file) {
      std::string part(static_cast<size_t>(want), '\0');
      DWORD got = 0;
      // A short read means the file shrank after its size was taken; that is reported as
      // ERROR_HANDLE_EOF.
      if (want > 0 && (!ReadFile(s.file, part.data(), static_cast<DWORD>(want), &got) || got != want)) {
        Fail(got != want ? ERROR_HANDLE_EOF : GetLastError());
        return nullptr;
      }
      chunk += part;
    } else {
      chunk.append(s.text, static_cast<size_t>(offset_), static_cast<size_t>(want));
    }
    offset_ += want;
    if (offset_ == s.size) {
      ++segment_;
      offset_ = 0;
    }
  }
  // When bytes is 0, nothing is gathered or written and the call makes no progress.
  if (!chunk.empty()) {
    DWORD written = 0;
    if (!InternetWriteFile(response_->request_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written)) {
      Fail(GetLastError());
      return nullptr;
    }
  }
  // Segments remain, so the response is not ready yet.
  if (segment_ < segments_.size()) return nullptr;
  if (!HttpEndRequestW(response_->request_.get())) {
    Fail(GetLastError());
    return nullptr;
  }
  DWORD status = 0, size = sizeof(status);
  // If the status query fails, the status stays 0.
  if (HttpQueryInfoW(response_->request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    response_->status_ = status;
  }
  CloseFiles();
  // Moving the response out leaves response_ null, so a later Proceed fails with
  // ERROR_INTERNET_INCORRECT_HANDLE_STATE.
  return std::move(response_);
}
