/*
 * Sends signed S3 HEAD and GET requests for one object over one libcurl easy handle per client,
 * and turns the answers into outcomes. HeadObject and GetObject each build a Transfer and hand it
 * to Perform, which locks the client's mutex, resets the shared handle, signs the request, points
 * curl's callbacks at the Transfer and runs it. During the transfer OnHeader records
 * Content-Length and ETag, OnWrite stores a 2xx body within the cap or keeps a bounded error body,
 * and OnWrite and OnProgress ask the caller whether to go on. Afterwards FailureOf maps the
 * Transfer's flags, status and curl result to an Error, or the body is handed out as a stream.
 */
#include "cloud/s3_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/kernel/page_buffer.h"

namespace cloud::s3 {

namespace {

// Error answers keep at most 64 KiB of their body; that is enough for the XML the Code and Message
// are read from.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Plain text search, not an XML parse: it returns what lies between the first bare "<name>" and
// the next "</name>", or an empty string when either is absent. "<Error><Code>NoSuchKey</Code>"
// with "Code" gives "NoSuchKey".
std::string XmlElement(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  auto b = xml.find(open);
  if (b == std::string::npos) return std::string();
  b += open.size();
  auto e = xml.find(close, b);
  return e == std::string::npos ? std::string() : xml.substr(b, e - b);
}

// Supplies the message when an error answer carries no readable Message element.
std::string StatusText(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "HTTP error";
  }
}

// A received body in one mapping of its own (a 100 MB object in 4 KiB pages would cost as many
// page faults as the transfer itself takes from a local store).
using BodyBuffer = platform::PageBuffer;

// The body as the caller reads it: a stream over the buffer, which it owns.
class BodyStream : public std::istream {
 public:
  // The istream base is built before buf_ exists, so it starts with no buffer and is pointed at
  // buf_ once buf_ has been constructed.
  explicit BodyStream(BodyBuffer body) : std::istream(nullptr), buf_(std::move(body)) { rdbuf(&buf_); }

 private:
  struct Buf : std::streambuf {
    // The get area spans the whole buffer at once, and the buffer lives inside the stream, so the
    // bytes stay valid as long as the stream does.
    explicit Buf(BodyBuffer b) : body(std::move(b)) { setg(body.data(), body.data(), body.data() + body.size()); }
    BodyBuffer body;
  } buf_;
};

}  // namespace

// Per-request state that Perform shares with the libcurl callbacks through their data pointers. It
// lives on the stack of HeadObject or GetObject for the length of one Perform call.
struct S3Client::Transfer {
  const GetObjectRequest* get = nullptr;  // null for HEAD
  // Set by Perform from maxBodyBytes; OnWrite compares the announced and the received size against
  // it.
  std::uint64_t cap = 0;
  CURL* handle = nullptr;
  long status = 0;
  std::uint64_t contentLength = 0;
  bool haveLength = false;
  std::string eTag;
  BodyBuffer body;        // 2xx body
  std::string errorBody;  // body of an error answer (bounded)
  // Once set, it stays set: Continue never asks the handler again and keeps returning false.
  bool cancelled = false;
  bool tooLarge = false;
  bool outOfMemory = false;
  CURLcode result = CURLE_OK;

  // For HEAD, or a GET without a continue handler, nothing can set cancelled, so this returns
  // true.
  bool Continue() {
    if (get && get->continueRequestHandler && !get->continueRequestHandler()) cancelled = true;
    return !cancelled;
  }

  // libcurl passes one header line per call, the status line included; returning anything other
  // than n would abort the transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line starts a new header block (interim answers included).
      self->haveLength = false;
      self->eTag.clear();
      return n;
    }
    // The blank line that ends the headers, and any other line without a colon, is accepted and
    // ignored.
    auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, so they are lower-cased before the comparison:
    // "Content-Length" and "content-length" both match.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (name == "content-length") {
      // std::stoull throws on a value without leading digits; the length then counts as not
      // announced, and the body grows as it arrives.
      try {
        self->contentLength = std::stoull(value);
        self->haveLength = true;
      } catch (...) {
        self->haveLength = false;
      }
    } else if (name == "etag") {
      // Kept as sent, quotes included.
      self->eTag = value;
    }
    return n;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    // The status is read with each block so that the block lands in the body or the error body
    // according to the answer it belongs to.
    curl_easy_getinfo(self->handle, CURLINFO_RESPONSE_CODE, &self->status);
    // Error bytes past the 64 KiB bound are dropped but still acknowledged, so curl finishes
    // normally and the status of the error answer survives. A 70 KiB error body keeps its first 64
    // KiB.
    if (self->status < 200 || self->status >= 300) {
      if (self->errorBody.size() < kMaxErrorBody) {
        self->errorBody.append(data, std::min(n, kMaxErrorBody - self->errorBody.size()));
      }
      return n;
    }
    // An announced length above the cap fails on the first block, before anything is stored;
    // without a length the running total is checked instead. With a 1 MiB cap and a Content-Length
    // of 3 MiB, the first call sets tooLarge. Returning 0 makes curl abort with a write error.
    if ((self->haveLength && self->contentLength > self->cap) || self->body.size() + n > self->cap) {
      self->tooLarge = true;
      return 0;
    }
    // On the first block, an announced length is reserved in one step so the buffer does not grow
    // piece by piece. A failed Reserve or Append marks the transfer as out of memory.
    if ((self->body.size() == 0 && self->haveLength && !self->body.Reserve(self->contentLength)) ||
        !self->body.Append(data, n)) {
      self->outOfMemory = true;
      return 0;
    }
    // The handler sees each block after it is stored and before the continue check, so the block
    // that ends in cancellation is still counted.
    if (self->get && self->get->dataReceivedHandler) {
      self->get->dataReceivedHandler(static_cast<std::int64_t>(n));
    }
    // Returning 0 instead of n makes curl abort the transfer after this block.
    return self->Continue() ? n : 0;
  }

  // Called periodically even when no bytes move, so cancellation also works while the store is
  // silent. A non-zero return aborts the transfer.
  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->Continue() ? 0 : 1;
  }
};

S3Client::S3Client(const auth::Credentials& credentials, const ClientConfiguration& config)
    : credentials_(credentials), config_(config) {
  std::string endpoint = config.endpointOverride;
  auto sep = endpoint.find("://");
  if (sep == std::string::npos) {
    scheme_ = "https";
  } else {
    scheme_ = endpoint.substr(0, sep);
    endpoint = endpoint.substr(sep + 3);
  }
  authority_ = endpoint.substr(0, endpoint.find('/'));
}

// Returns true only when curl finished the exchange. The HTTP status comes back in t->status, and
// the callers check it themselves.
bool S3Client::Perform(const char* method, const std::string& bucket, const std::string& key,
                       Transfer* t) const {
  std::lock_guard<std::mutex> lock(*handleMutex_);
  // One handle for the client's life keeps the connection between HeadObject and GetObject.
  if (!handle_) handle_.reset(curl_easy_init());
  if (!handle_) {
    t->result = CURLE_FAILED_INIT;
    return false;
  }
  CURL* h = handle_.get();
  // Clears the previous request's options, such as NOBODY left by a HEAD, while the handle keeps
  // its open connection.
  curl_easy_reset(h);
  t->handle = h;
  t->cap = config_.maxBodyBytes;

  auth::SigningInput in;
  in.method = method;
  // With bucket "b" and key "k", virtual addressing signs host "b.<authority>" and path "/k",
  // while path style signs "<authority>" and "/b/k".
  if (config_.useVirtualAddressing) {
    in.host = bucket + "." + authority_;
    in.canonicalUri = "/" + auth::UriEncode(key, true);
  } else {
    in.host = authority_;
    in.canonicalUri = "/" + auth::UriEncode(bucket, false) + "/" + auth::UriEncode(key, true);
  }
  // The time is taken once, so all signed headers of this request carry the same date.
  const std::int64_t now =
      config_.clock ? config_.clock()
                    : std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl_slist_append returns the list head, which is a new list on the first call, or null on
  // failure, in which case the line is dropped and the list is kept. The head is released before
  // reset because it is the same pointer as next, and reset would otherwise free the list it is
  // being given.
  auto add = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  // The Host header is sent explicitly so the server receives exactly the host that was signed.
  add("Host: " + in.host);
  for (const auto& [name, value] : auth::SignRequest(in, credentials_, config_.region, "s3", now)) {
    add(name + ": " + value);
  }
  add("Accept:");  // libcurl's default Accept header is not part of an S3 request

  const std::string url = scheme_ + "://" + in.host + in.canonicalUri;
  // Runs before the client's own options, so any option it sets that the client also sets is
  // overridden below.
  if (config_.configureHandle) config_.configureHandle(h, url);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keys are names, not paths: "." and ".." parts belong to them. libcurl would drop them from
  // the path after it was signed, and the store would check the signature against another path.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for its time-outs, which matters when requests run on threads
  // other than the main one.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config_.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, config_.connectTimeoutMs);
  // Fails a transfer that moves less than 1 byte per second for the whole window. requestTimeoutMs
  // 3000 gives 3 s, 1500 truncates to 1 s, and 500 is raised to the minimum of 1 s.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, config_.requestTimeoutMs / 1000));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t);
  // A 512 KiB receive buffer lets each write callback carry up to that much, so fewer, larger
  // blocks reach OnWrite.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  // The progress callback is only invoked when progress reporting is switched on.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t);
  // With NOBODY set, curl sends a HEAD and does not wait for a body after the headers.
  if (std::string(method) == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

  t->result = curl_easy_perform(h);
  // Read even after a failure; it stays 0 when no answer arrived, which becomes Error::httpStatus.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t->status);
  return t->result == CURLE_OK;
}

namespace {

// The order of the checks matters. An abort from a callback also leaves curl with a write error
// and status 200, so the flags come first. An error status comes before a transfer failure, so an
// error answer cut short still reports the store's status. A finished 2xx answer other than 200,
// such as 206, ends as UnexpectedStatus.
template <typename Result, typename T>
Outcome<Result> FailureOf(const T& t) {
  const bool performed = t.result == CURLE_OK;
  const long status = t.status;
  const std::string& error_body = t.errorBody;
  const bool cancelled = t.cancelled, too_large = t.tooLarge, out_of_memory = t.outOfMemory;
  Error e;
  e.httpStatus = static_cast<int>(status);
  if (cancelled) {
    e.code = "RequestCancelled";
    e.message = "Request cancelled by the caller";
  } else if (too_large) {
    e.code = "ResponseTooLarge";
    e.message = "Response body exceeds the client's limit";
  } else if (out_of_memory) {
    e.code = "OutOfMemory";
    e.message = "Not enough memory for the response body";
  } else if (status >= 300) {
    // A HEAD error has no body, so both lookups come back empty: a 404 then gets code "404" and
    // message "Not Found (HTTP 404)".
    e.code = XmlElement(error_body, "Code");
    e.message = XmlElement(error_body, "Message");
    if (e.code.empty()) e.code = std::to_string(status);
    if (e.message.empty()) e.message = StatusText(status) + " (HTTP " + std::to_string(status) + ")";
  } else if (!performed) {
    e.code = "NetworkError";
    e.message = std::string("Transfer failed: ") + curl_easy_strerror(t.result);
  } else {
    e.code = "UnexpectedStatus";
    e.message = "Unexpected HTTP status " + std::to_string(status);
  }
  return Outcome<Result>(std::move(e));
}

}  // namespace

// Only a finished transfer with status 200 counts as success; any other status becomes an error
// outcome.
HeadObjectOutcome S3Client::HeadObject(const HeadObjectRequest& request) const {
  Transfer t;
  const bool ok = Perform("HEAD", request.bucket, request.key, &t);
  if (!ok || t.status != 200) {
    return FailureOf<HeadObjectResult>(t);
  }
  HeadObjectResult r;
  r.contentLength = t.contentLength;
  r.eTag = t.eTag;
  return HeadObjectOutcome(std::move(r));
}

GetObjectOutcome S3Client::GetObject(const GetObjectRequest& request) const {
  Transfer t;
  t.get = &request;
  // The caller can refuse before any connection is made; the outcome is then RequestCancelled with
  // httpStatus 0.
  if (!t.Continue()) return FailureOf<GetObjectResult>(t);
  const bool ok = Perform("GET", request.bucket, request.key, &t);
  if (!ok || t.status != 200) {
    return FailureOf<GetObjectResult>(t);
  }
  // The reported length is the number of bytes received, not the header, so a body sent without
  // Content-Length still gets its length.
  const std::uint64_t length = t.body.size();
  return GetObjectOutcome(GetObjectResult(length, std::make_unique<BodyStream>(std::move(t.body))));
}

}  // namespace cloud::s3
