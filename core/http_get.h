// The program's HTTP GET and form POST: blocking free functions, callable from any thread,
// that build and release their own connections on every call and keep nothing between calls.
// Transport failures never reach the caller as errors: an empty text, or 0.
#pragma once

#include <string>

#include "core/fetch_limits.h"

// GET of an absolute http or https URL whose query is already encoded and signed. Tries
// libcurl, then WinINet (pre-configured access, then direct), then — for http URLs only — a
// bare socket request; the first stage that returns any text ends the chain, whatever the
// HTTP status. `utf8` decodes the answer as UTF-8, else with the thread's ANSI code page.
// `limits` bound the whole chain: each stage keeps at most their answer cap, gets the time that
// is left of theirs, and none starts once their stop is set or their time is up.
std::wstring HttpGetString(const std::wstring& url, bool utf8, const FetchLimits& limits = {});

// The WinINet stage: the whole body with the system's access settings, else, when that gave
// nothing, the first 4096 bytes of the body over a direct connection. `connect_timeout_ms` 0
// keeps the platform's connect time-out. Each 4096-byte block is decoded as zero-terminated
// text. The body is read up to the answer cap of `limits`: a longer one ends the reading as a
// failed read does, keeping the blocks read so far. Both attempts together end when the time
// of `limits` is up or their stop is set (the reading in progress fails then).
std::wstring WinInetGetString(const std::wstring& url, bool utf8, unsigned connect_timeout_ms,
                              const FetchLimits& limits = {});

// The last resort: one HTTP/1.1 GET over a TCP socket to port 80 of the URL's host (the URL's
// own port is not used), one receive of at most 4095 bytes, and of that the text from the
// first "{" after the headers to the last "}" of the block, decoded with the thread's ANSI code
// page. Empty for anything else, for https URLs and for URLs with control characters or
// spaces (which would change the request's shape). `timeout_ms` bounds send and receive.
std::wstring GetStringFromUrl(const std::wstring& url, unsigned timeout_ms);

// Form POST of `length` body bytes (already encoded): libcurl first, then WinINet. Returns
// nonzero when a stage sent the form. `answer` (may be null) receives the answer as UTF-8
// text; the WinINet stage replaces it only when it reads an answer of a given Content-Length.
int HttpPostForm(const std::wstring& url, const char* body, int length, std::wstring* answer);
