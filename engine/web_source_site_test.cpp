// The web source against the outside DLL site peer (services/peers/dll_site.py), over the
// program's own transports and TLS with a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/dll_file_info.h"
#include "engine/web_source.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "services/dll_site_peer.h"
#include "services/test_machine.h"
#include "tests/support/silent_dll_site.h"

namespace {

// A fresh machine with the site peer on it.
class DllSite {
 public:
  explicit DllSite(const std::string& site_json) : peer_(machine_, site_json) {}
  std::vector<std::string> Targets() const { return peer_.Targets(); }
  std::wstring Base() const { return websource::BaseAddress(); }

 private:
  testsupport::TestMachine machine_;
  testsupport::DllSitePeer peer_;
};

const char kThreeFiles[] = R"({"dlls": {"foo.dll": {"files": [
  {"version": "1.0.0.1", "bitness": "32", "size": "10 KB"},
  {"version": "2.0.0.0", "bitness": "64", "size": "20 KB", "link": false},
  {"version": "3.0.0.0", "bitness": "", "size": "30 KB"},
  {"version": "4.0.0.0", "bitness": "64", "size": "40 KB"}]}}})";

struct Seen {
  std::wstring version, bitness, size, url;
  bool selected;
};

std::vector<Seen> Candidates(const DllCandidateList& list) {
  std::vector<Seen> out;
  for (const DllDownloadCandidate* c = list.first; c; c = c->next) {
    out.push_back({c->version, c->bitness, c->size, c->downloadUrl, c->selected});
  }
  return out;
}

TEST(WebSourceSite, CandidatesOfEveryLinkedFileInPageOrder) {
  DllSite site(kThreeFiles);
  DllCandidateList list;
  ASSERT_TRUE(QueryDllWebSource(L"foo.dll", websource::kAnyBitness, &list));
  const std::wstring base = site.Base();
  const auto seen = Candidates(list);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(3, list.count);
  EXPECT_EQ(L"1.0.0.1", seen[0].version);
  EXPECT_EQ(L"32", seen[0].bitness);
  EXPECT_EQ(L"10 KB", seen[0].size);
  EXPECT_EQ(base + L"/files/foo.dll/0/foo.dll.zip?v=1.0.0.1&b=32", seen[0].url);  // "&amp;" read as "&"
  EXPECT_TRUE(seen[0].selected);
  // The block without a link gives nothing, and does not take the next block's link.
  EXPECT_EQ(L"3.0.0.0", seen[1].version);
  EXPECT_EQ(L"", seen[1].bitness);
  EXPECT_EQ(base + L"/files/foo.dll/2/foo.dll.zip?v=3.0.0.0&b=", seen[1].url);
  EXPECT_FALSE(seen[1].selected);
  EXPECT_EQ(L"4.0.0.0", seen[2].version);
  EXPECT_FALSE(seen[2].selected);
  // One page fetch, then one per linked file.
  EXPECT_EQ(std::vector<std::string>({"/foo.dll.html", "/download/foo.dll/0/", "/download/foo.dll/2/",
                                      "/download/foo.dll/3/"}),
            site.Targets());
}

TEST(WebSourceSite, BitnessFilters) {
  DllSite site(kThreeFiles);
  DllCandidateList list;
  ASSERT_TRUE(QueryDllWebSource(L"foo.dll", websource::kBitness64, &list));
  auto seen = Candidates(list);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(L"3.0.0.0", seen[0].version);  // an empty bitness passes every filter
  EXPECT_TRUE(seen[0].selected);
  EXPECT_EQ(L"4.0.0.0", seen[1].version);

  ASSERT_TRUE(QueryDllWebSource(L"foo.dll", websource::kBitness32, &list));
  seen = Candidates(list);
  ASSERT_EQ(2u, seen.size());  // the list was emptied first
  EXPECT_EQ(L"1.0.0.1", seen[0].version);
  EXPECT_EQ(L"3.0.0.0", seen[1].version);
}

TEST(WebSourceSite, NameIsAskedForInLowerCaseThroughTheDllRecord) {
  DllSite site(kThreeFiles);
  CDllFileInfo record;
  DllCandidateList list;
  EXPECT_TRUE(record.QueryWebSource(L"FOO.DLL", websource::kAnyBitness, &list));
  EXPECT_EQ(3, list.count);
  EXPECT_EQ(0, record.candidates.count);
  ASSERT_FALSE(site.Targets().empty());
  EXPECT_EQ("/foo.dll.html", site.Targets()[0]);
}

TEST(WebSourceSite, AnErrorPageIsAskedForOnceMoreThroughTheSecondTransport) {
  DllSite site(R"({"dlls": {"foo.dll": {"first_answer": "error", "files": [
    {"version": "1.0", "bitness": "32", "size": "1 KB"}]}}})");
  DllCandidateList list;
  EXPECT_TRUE(QueryDllWebSource(L"foo.dll", websource::kAnyBitness, &list));
  EXPECT_EQ(1, list.count);
  EXPECT_EQ(std::vector<std::string>({"/foo.dll.html", "/foo.dll.html", "/download/foo.dll/0/"}), site.Targets());
}

TEST(WebSourceSite, NoPageNoCandidatesExactlyTwoRequests) {
  DllSite site(R"({"dlls": {}})");
  DllCandidateList list;
  auto* stale = new DllDownloadCandidate;
  list.Append(stale);
  EXPECT_FALSE(QueryDllWebSource(L"missing.dll", websource::kAnyBitness, &list));
  EXPECT_EQ(0, list.count);
  EXPECT_EQ(nullptr, list.first);
  EXPECT_EQ(std::vector<std::string>({"/missing.dll.html", "/missing.dll.html"}), site.Targets());
}

TEST(WebSourceSite, DownloadPageWithoutAddressGivesNoCandidate) {
  DllSite site(R"({"dlls": {"foo.dll": {"files": [
    {"version": "1.0", "bitness": "32", "size": "1 KB", "no_address": true},
    {"version": "2.0", "bitness": "32", "size": "2 KB"}]}}})");
  DllCandidateList list;
  EXPECT_TRUE(QueryDllWebSource(L"foo.dll", websource::kAnyBitness, &list));
  ASSERT_EQ(1, list.count);
  EXPECT_EQ(L"2.0", list.first->version);
  EXPECT_TRUE(list.first->selected);
  // The page without the address was asked for through both transports.
  EXPECT_EQ(std::vector<std::string>({"/foo.dll.html", "/download/foo.dll/0/", "/download/foo.dll/0/",
                                      "/download/foo.dll/1/"}),
            site.Targets());
}

TEST(WebSourceSite, LinksAndAddressesOffTheSiteAreNotFollowed) {
  DllSite site(R"({"dlls": {"foo.dll": {"files": [
    {"version": "1", "bitness": "32", "size": "1", "link": "//evil.example.test/download/"},
    {"version": "2", "bitness": "32", "size": "2", "link": "@evil.example.test/download/"},
    {"version": "3", "bitness": "32", "size": "3", "address": "https://evil.example.test/foo.zip"},
    {"version": "4", "bitness": "32", "size": "4", "address": "http://{host}/files/foo.zip"},
    {"version": "5", "bitness": "32", "size": "5"}]}}})");
  DllCandidateList list;
  EXPECT_TRUE(QueryDllWebSource(L"foo.dll", websource::kAnyBitness, &list));
  ASSERT_EQ(1, list.count);
  EXPECT_EQ(L"5", list.first->version);
  EXPECT_EQ(std::vector<std::string>({"/foo.dll.html", "/download/foo.dll/2/", "/download/foo.dll/3/",
                                      "/download/foo.dll/4/"}),
            site.Targets());
}

TEST(WebSourceSite, NamesThatAreNotBareAreNeverAskedFor) {
  DllSite site(kThreeFiles);
  DllCandidateList list;
  for (const wchar_t* name : {L"../foo.dll", L"a/b.dll", L"c:foo.dll", L""}) {
    EXPECT_FALSE(QueryDllWebSource(name, websource::kAnyBitness, &list));
  }
  EXPECT_TRUE(site.Targets().empty());
  // Characters that are allowed in a file name are encoded into the address.
  EXPECT_FALSE(QueryDllWebSource(L"my lib#1.dll", websource::kAnyBitness, &list));
  EXPECT_EQ(std::vector<std::string>({"/my%20lib%231.dll.html", "/my%20lib%231.dll.html"}), site.Targets());
}

// A DLL page of the site's layout listing `files` files, each with a link to "/download/N/".
std::string DllPage(int files) {
  std::string page = "<html><body>";
  for (int i = 0; i < files; ++i) {
    page += "<section class=\"file-info-grid\" data-file=\"" + std::to_string(i) +
            "\"><div class=\"right-pane\"><p>1." + std::to_string(i) + "</p><p>32</p><p>1 KB</p>" +
            "<a href=\"/download/" + std::to_string(i) + "/\" data-ga-action=\"download\">Download</a></div></section>";
  }
  return page + "</body></html>";
}

// A site whose pages trickle a byte every half second. The query ends as soon as its stop is
// set, in whichever transport is reading, and as soon as its time (twice the site's limit for
// one transfer, on the program's clock: a fake one, moved here) is up; no page is asked for
// after that.
TEST(WebSourceSite, ASlowSiteHoldsTheQueryNoLongerThanItsTimeOrItsStop) {
  const std::string page = "{\"body\": " + testsupport::JsonText(DllPage(8)) + "}";
  const std::string trickle = R"({"body_size": 4000, "piece_bytes": 1, "piece_delay_ms": 500})";
  const std::string busy = R"({"status": 503, "body": "busy"})";
  const struct {
    const char* what;
    std::string routes;
    int site_seconds;
    bool by_stop;  // else the fake clock passes the query's end
    std::vector<std::string> targets;
  } cases[] = {
      {"stop in the first transport", R"({"/foo.dll.html": )" + page + R"(, "/download/*": )" + trickle + "}", 600, true,
       {"/foo.dll.html", "/download/0/"}},
      {"stop in the second transport", R"({"/foo.dll.html": {"sequence": [)" + busy + ", " + trickle + "]}}", 600, true,
       {"/foo.dll.html", "/foo.dll.html"}},
      {"time", R"({"/foo.dll.html": )" + page + R"(, "/download/*": )" + trickle + "}", 2, false,
       {"/foo.dll.html", "/download/0/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TestMachine machine;
    testsupport::ScriptedDllSite site(machine, R"({"routes": )" + c.routes + "}", c.site_seconds);
    ASSERT_TRUE(site.ok());
    platform::FakeClock clock;
    platform::SetClock(&clock);
    std::atomic<bool> stop{false};
    DllCandidateList list;
    platform::ThreadHandle query([&] { QueryDllWebSource(L"foo.dll", websource::kAnyBitness, &list, &stop); });
    ASSERT_TRUE(query.Valid());
    while (site.Targets().size() < c.targets.size() && query.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (c.by_stop) {
      stop = true;
    } else {
      clock.AdvanceMs(2 * 1000 * c.site_seconds);
    }
    const bool ended = query.Wait(10000) == WAIT_OBJECT_0;
    const std::vector<std::string> targets = site.Targets();
    if (!ended) {
      site.Stop();  // the site goes: every request fails and the query returns
      query.Wait(INFINITE);
    }
    platform::SetClock(nullptr);
    EXPECT_TRUE(ended) << "the query still reads the slow site";
    EXPECT_EQ(targets, c.targets);
    EXPECT_EQ(list.count, 0);
  }
}

}  // namespace
