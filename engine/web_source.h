// The outside DLL web source: the download site's page of one DLL lists the files it offers
// (version, bitness, size, a link to a download page); each download page holds the file's
// direct address in a script variable. The query turns every listed file into a
// DllDownloadCandidate.
//
// Nothing a page says is trusted: the DLL name must be a bare file name and goes into the
// address percent-encoded; a download-page link is followed, and a download address kept, only
// when it stays on the site's own scheme and host; pages are read up to kMaxWebPageChars
// characters and at most kMaxWebFileBlocks files of a page are looked at, so one query makes a
// bounded number of fetches. The whole query — every page and both transports — ends within
// QueryTimeLimitMs of the program's clock: each fetch gets the time that is left, and no fetch
// starts once it is up. The caller's stop flag ends a query at once, in the fetch under way too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fetch_limits.h"

// One downloadable file of a DLL.
struct DllDownloadCandidate {
  bool selected = false;    // the candidate to use: true for the first of a list
  std::wstring version;     // as the site lists it
  std::wstring bitness;     // "32", "64" or empty
  std::wstring size;        // as the site lists it
  std::wstring downloadUrl; // the direct download address
  DllDownloadCandidate* prev = nullptr;
  DllDownloadCandidate* next = nullptr;
};

// The candidates of one DLL in page order; the list owns them.
class DllCandidateList {
 public:
  DllCandidateList() = default;
  ~DllCandidateList() { Clear(); }
  DllCandidateList(const DllCandidateList&) = delete;
  DllCandidateList& operator=(const DllCandidateList&) = delete;

  // Links a candidate at the tail and takes ownership of it.
  void Append(DllDownloadCandidate* candidate);
  // Deletes every candidate; first, last and count become empty.
  void Clear();

  DllDownloadCandidate* first = nullptr;
  DllDownloadCandidate* last = nullptr;
  std::int32_t count = 0;
};

namespace websource {

constexpr std::size_t kMaxWebPageChars = 2 * 1024 * 1024;
constexpr std::size_t kMaxWebFileBlocks = 64;

// Bitness filters of a query.
constexpr int kAnyBitness = -1;
constexpr int kBitness32 = 0;
constexpr int kBitness64 = 1;

// One file block of a DLL page.
struct FileBlock {
  std::wstring version, bitness, size;
  std::wstring link;  // the download page's path on the site, as the page gives it; may be empty
};

// The file blocks of a DLL page, in page order (at most kMaxWebFileBlocks). Each block is read
// within its own text, from its marker to the next block's marker: a block without a link has
// an empty link and never takes the next block's.
std::vector<FileBlock> ParseDllPage(std::wstring_view page);

// The direct download address of a download page, "&amp;" written as "&"; empty when the page
// has none.
std::wstring ParseDownloadAddress(std::wstring_view page);

// Whether a block of this bitness passes the filter: kAnyBitness passes all, kBitness32 "32" and
// kBitness64 "64" (no case); an empty bitness passes every filter.
bool PassesBitnessFilter(std::wstring_view bitness, int filter);

// The DLL page's address: "<base>/<name>.html", lower-cased, the name percent-encoded (UTF-8,
// every byte but letters, digits and "-._~" escaped).
std::wstring DllPageAddress(std::wstring_view base, std::wstring_view name);

// True when a link from a page is a path on the site itself: it starts with one "/" (not "//"),
// and holds no "\", blank, or control character. Appended to the base address it cannot name
// another scheme, host or port.
bool IsSitePath(std::wstring_view link);

// True when an address lies on the site: it starts with the base address (no case) followed by
// "/", and holds no "\", blank, or control character.
bool IsOnSite(std::wstring_view address, std::wstring_view base);

// The site's base address: "https://" and the deployment setting of the outside DLL host (which
// may carry a port), no trailing slash. Empty when the setting is empty.
std::wstring BaseAddress();

// How pages are fetched: `first` is tried, and `second` once more when the answer lacks the
// marker the caller looks for. Each returns the page as text, empty on failure, and keeps to
// the limits it is given (the time left of the query, its stop flag).
struct Transport {
  using Fetch = std::function<std::wstring(const std::wstring& url, const FetchLimits& limits)>;
  Fetch first;
  Fetch second;
};

// The program's transports: HttpGetString and WinInetGetString (UTF-8 decoding, the platform's
// own connect time-out).
Transport DefaultTransport();

// The time one query may take in all: twice the outside site's limit for one transfer
// (platform::OutsideSiteSeconds), so that a page and a download page fit however the site
// answers, and a site that answers slowly costs the user no more than that.
std::uint32_t QueryTimeLimitMs();

// The query itself (see QueryDllWebSource) against a given site and transport, within
// `limits` (their time measured from the call; on stop or time up, the candidates found so far
// stay in the list).
bool Query(const std::wstring& dll_name, int filter, DllCandidateList* list,
           const std::wstring& base, const Transport& transport, const FetchLimits& limits);

}  // namespace websource

// Empties `list`, then appends a candidate for every file of the DLL's page that has a download
// address and passes the bitness filter (websource::kAnyBitness, kBitness32, kBitness64); the
// first candidate is selected. True when the list holds a candidate. Silent on every failure: a
// name that is not a bare file name, no page, no file block, or no address gives false or fewer
// candidates. Runs on the calling worker thread, for at most QueryTimeLimitMs; a set `stop`
// (the caller's, alive for the call) ends it at once with what was found so far.
bool QueryDllWebSource(const std::wstring& dll_name, int filter, DllCandidateList* list,
                       const std::atomic<bool>* stop = nullptr);
