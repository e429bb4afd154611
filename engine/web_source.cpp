/*
 * Asks an outside DLL download site which files it offers of one DLL and links each usable one
 * into a candidate list. Query fetches the DLL's page, ParseDllPage splits it into file blocks,
 * and each block's link is fetched as a download page whose script address ParseDownloadAddress
 * pulls out. IsSitePath and IsOnSite keep links and addresses on the base site. Every fetch of one
 * query shares a single FetchRun, so its time left and stop flag bound the whole query.
 * DllCandidateList owns the nodes it links and deletes them in Clear.
 */
#include "engine/web_source.h"

#include <memory>
#include <new>

#include "core/http_get.h"
#include "engine/bare_name.h"
#include "engine/dll_file_info.h"
#include "platform/net/net.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

// A null candidate is ignored and not counted; next is reset because Clear and every walk over the
// list stop at a null next.
void DllCandidateList::Append(DllDownloadCandidate* candidate) {
  if (candidate == nullptr) return;
  candidate->next = nullptr;
  candidate->prev = last;
  if (last != nullptr) {
    last->next = candidate;
  } else {
    first = candidate;
  }
  last = candidate;
  ++count;
}

void DllCandidateList::Clear() {
  // next is read before the delete, since the node cannot be touched afterwards.
  for (DllDownloadCandidate* c = first; c != nullptr;) {
    DllDownloadCandidate* next = c->next;
    delete c;
    c = next;
  }
  first = last = nullptr;
  count = 0;
}

namespace websource {
namespace {

constexpr std::wstring_view kFileBlockMarker = L"<section class=\"file-info-grid\" ";
constexpr std::wstring_view kDetailsMarker = L"<div class=\"right-pane\">";
constexpr std::wstring_view kParagraphOpen = L"<p>";
constexpr std::wstring_view kParagraphClose = L"</p>";
constexpr std::wstring_view kLinkMarker = L"\" data-ga-action=\"";
constexpr std::wstring_view kAnchorMarker = L"<a href=\"";
constexpr std::wstring_view kAddressMarker = L"var downloadUrl = \"";
constexpr std::wstring_view kAddressEnd = L"\";";

// Space and every control character below it, DEL and backslash count, so "/a b" or "/x\y" are
// rejected.
bool HasUnsafeCharacter(std::wstring_view s) {
  for (wchar_t c : s) {
    if (c <= 0x20 || c == 0x7F || c == L'\\') return true;
  }
  return false;
}

// Returns a view, not a copy, of at most kMaxWebPageChars characters.
std::wstring_view Capped(std::wstring_view page) {
  return page.size() > kMaxWebPageChars ? page.substr(0, kMaxWebPageChars) : page;
}

// Removes `what` until none is left, removals that join a new occurrence included, in one pass:
// each character is appended and an occurrence closed by it is taken off the end again.
std::wstring RemoveAll(std::wstring_view s, std::wstring_view what) {
  std::wstring out;
  out.reserve(s.size());
  for (wchar_t c : s) {
    out.push_back(c);
    // Trace: "&amamp;p;" drops "amp;" at its seventh character, leaving "&am", then "p;" closes a
    // new "amp;" and the result is "&".
    if (!what.empty() && out.size() >= what.size() &&
        std::wstring_view(out).substr(out.size() - what.size()) == what) {
      out.resize(out.size() - what.size());
    }
  }
  return out;
}

// Fetches a page with the first transport and, when the answer lacks `marker`, once more with
// the second. Empty when neither answer holds the marker.
std::wstring FetchWithMarker(const Transport& transport, const std::wstring& url,
                             std::wstring_view marker, const FetchRun& run) {
  if (run.Over()) return {};
  std::wstring page = transport.first ? transport.first(url, run.Left()) : std::wstring();
  // Only the capped text is searched, so a marker past kMaxWebPageChars counts as absent.
  if (Capped(page).find(marker) == std::wstring_view::npos) {
    if (run.Over()) return {};
    page = transport.second ? transport.second(url, run.Left()) : std::wstring();
    if (Capped(page).find(marker) == std::wstring_view::npos) return {};
  }
  // The page is trimmed to the same cap so parsing sees exactly the text the marker was found in.
  if (page.size() > kMaxWebPageChars) page.resize(kMaxWebPageChars);
  return page;
}

}  // namespace

std::vector<FileBlock> ParseDllPage(std::wstring_view page) {
  page = Capped(page);
  std::vector<FileBlock> blocks;
  std::size_t marker = page.find(kFileBlockMarker);
  // kMaxWebFileBlocks counts kept blocks only; sections without the details marker are skipped and
  // not counted.
  while (marker != std::wstring_view::npos && blocks.size() < kMaxWebFileBlocks) {
    const std::size_t start = marker + kFileBlockMarker.size();
    // The next marker is found first so this block's text ends there and cannot borrow a later
    // block's paragraphs or link.
    marker = page.find(kFileBlockMarker, start);
    std::wstring_view p = page.substr(start, marker == std::wstring_view::npos ? std::wstring_view::npos
                                                                              : marker - start);
    const std::size_t details = p.find(kDetailsMarker);
    if (details == std::wstring_view::npos) continue;
    p.remove_prefix(details + kDetailsMarker.size());

    FileBlock block;
    // Paragraphs fill version, bitness and size in that order; when one is missing the fields
    // after it stay empty.
    for (std::wstring* field : {&block.version, &block.bitness, &block.size}) {
      const std::size_t open = p.find(kParagraphOpen);
      if (open == std::wstring_view::npos) break;
      p.remove_prefix(open + kParagraphOpen.size());
      const std::size_t close = p.find(kParagraphClose);
      if (close == std::wstring_view::npos) break;
      field->assign(p.substr(0, close));
      p.remove_prefix(close + kParagraphClose.size());
    }

    // For `<a href="/download/0/" data-ga-action=`, the text before the marker's quote ends at
    // "/download/0/", the last '<' starts the anchor, and the link becomes "/download/0/".
    const std::size_t link_end = p.find(kLinkMarker);
    if (link_end != std::wstring_view::npos) {
      const std::wstring_view before = p.substr(0, link_end);
      const std::size_t tag = before.rfind(L'<');
      if (tag != std::wstring_view::npos) {
        const std::wstring_view anchor = before.substr(tag);
        const std::size_t href = anchor.find(kAnchorMarker);
        if (href != std::wstring_view::npos) block.link.assign(anchor.substr(href + kAnchorMarker.size()));
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::wstring ParseDownloadAddress(std::wstring_view page) {
  page = Capped(page);
  const std::size_t marker = page.find(kAddressMarker);
  if (marker == std::wstring_view::npos) return {};
  const std::size_t start = marker + kAddressMarker.size();
  const std::size_t end = page.find(kAddressEnd, start);
  if (end == std::wstring_view::npos) return {};
  // Removing "amp;" turns each "&amp;" in the script value into "&".
  return RemoveAll(page.substr(start, end - start), L"amp;");
}

bool PassesBitnessFilter(std::wstring_view bitness, int filter) {
  if (filter == kAnyBitness || bitness.empty()) return true;
  if (filter == kBitness64) return text::EqualsNoCase(bitness, L"64");
  if (filter == kBitness32) return text::EqualsNoCase(bitness, L"32");
  // A filter value other than the three constants rejects every non-empty bitness.
  return false;
}

std::wstring DllPageAddress(std::wstring_view base, std::wstring_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring encoded;
  // The name is lower-cased, then encoded byte by byte from its UTF-8 form.
  for (unsigned char c : text::WideToUtf8(text::ToLower(name))) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded.push_back(static_cast<wchar_t>(c));
    } else {
      // A space (0x20) becomes "%20" and '#' becomes "%23".
      encoded += {L'%', static_cast<wchar_t>(kHex[c >> 4]), static_cast<wchar_t>(kHex[c & 15])};
    }
  }
  return FormatW(L"%s/%s.html", text::ToLower(base), encoded);
}

bool IsSitePath(std::wstring_view link) {
  return link.size() >= 1 && link[0] == L'/' && (link.size() == 1 || link[1] != L'/') &&
         !HasUnsafeCharacter(link);
}

bool IsOnSite(std::wstring_view address, std::wstring_view base) {
  return !base.empty() && address.size() > base.size() &&
         text::EqualsNoCase(address.substr(0, base.size()), base) && address[base.size()] == L'/' &&
         !HasUnsafeCharacter(address);
}

std::wstring BaseAddress() {
  const std::wstring& host = platform::Settings().outside_dll_host;
  if (host.empty()) return {};
  return L"https://" + host;
}

Transport DefaultTransport() {
  return {[](const std::wstring& url, const FetchLimits& limits) { return HttpGetString(url, true, limits); },
          [](const std::wstring& url, const FetchLimits& limits) { return WinInetGetString(url, true, 0, limits); }};
}

// A site limit of 30 seconds gives 60000 ms.
std::uint32_t QueryTimeLimitMs() { return 2 * platform::OutsideSiteSeconds() * 1000; }

bool Query(const std::wstring& dll_name, int filter, DllCandidateList* list,
           const std::wstring& base, const Transport& transport, const FetchLimits& limits) {
  if (list == nullptr) return false;
  // The list is cleared before the name is checked, so every false return leaves it empty.
  list->Clear();
  if (!IsBareFileName(dll_name) || base.empty()) return false;
  // The run is made here, so the query's time counts from this call.
  const FetchRun run(limits);
  try {
    const std::wstring page =
        FetchWithMarker(transport, DllPageAddress(base, dll_name), kFileBlockMarker, run);
    if (page.empty()) return false;

    for (const FileBlock& block : ParseDllPage(page)) {
      // The time and stop flag are checked before each block, so no download page is asked for
      // once they end the run.
      if (run.Over()) break;
      if (block.link.empty() || !IsSitePath(block.link)) continue;
      const std::wstring download_page =
          FetchWithMarker(transport, FormatW(L"%s%s", base, block.link), kAddressMarker, run);
      const std::wstring address = ParseDownloadAddress(download_page);
      // The bitness filter is applied after the download page is fetched, so blocks it drops still
      // cost a fetch.
      if (address.empty() || !IsOnSite(address, base) || !PassesBitnessFilter(block.bitness, filter)) {
        continue;
      }
      auto candidate = std::make_unique<DllDownloadCandidate>();
      // Only the first candidate appended is selected.
      candidate->selected = list->count == 0;
      candidate->version = block.version;
      candidate->bitness = block.bitness;
      candidate->size = block.size;
      candidate->downloadUrl = address;
      // Ownership passes to the list only here; a bad_alloc before this frees the candidate
      // through the unique_ptr.
      list->Append(candidate.release());
    }
  } catch (const std::bad_alloc&) {
    // Memory that cannot be had ends the query as a failed fetch would: with what it found.
  }
  // Candidates appended before a stop, a timeout or a bad_alloc stay in the list and make the
  // result true.
  return list->count > 0;
}

}  // namespace websource

bool QueryDllWebSource(const std::wstring& dll_name, int filter, DllCandidateList* list,
                       const std::atomic<bool>* stop) {
  FetchLimits limits;
  // The stop flag and time limit travel in one FetchLimits that Query turns into its shared run.
  limits.time_limit_ms = websource::QueryTimeLimitMs();
  limits.stop = stop;
  return websource::Query(dll_name, filter, list, websource::BaseAddress(), websource::DefaultTransport(), limits);
}

// The result goes into the caller's list, not into the record's own candidates.
bool CDllFileInfo::QueryWebSource(const std::wstring& dll_name, int filter, DllCandidateList* list) {
  return QueryDllWebSource(dll_name, filter, list);
}
