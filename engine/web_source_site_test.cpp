// The web source against the outside DLL site peer (services/peers/dll_site.py), over the
// program's own transports and TLS with a test CA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dll_file_info.h"
#include "engine/web_source.h"
#include "services/dll_site_peer.h"
#include "services/test_machine.h"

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

}  // namespace
