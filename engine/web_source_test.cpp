#include "engine/web_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "services/test_machine.h"

namespace {

using websource::FileBlock;

std::wstring Block(const std::wstring& version, const std::wstring& bitness, const std::wstring& size,
                   const std::wstring& anchor) {
  return L"<section class=\"file-info-grid\" data-file=\"x\">\n"
         L"  <div class=\"left-pane\"><h3>foo.dll</h3></div>\n"
         L"  <div class=\"right-pane\">\n"
         L"    <p>" + version + L"</p>\n    <p>" + bitness + L"</p>\n    <p>" + size + L"</p>\n    " +
         anchor + L"\n  </div>\n</section>\n";
}

std::wstring Link(const std::wstring& path) {
  return L"<a href=\"" + path + L"\" data-ga-action=\"download\">Download</a>";
}

TEST(WebSourcePage, BlocksKeepTheirOwnFieldsAndLinks) {
  const std::wstring page = L"<html><body>" + Block(L"1.0.0.1", L"32", L"10 KB", Link(L"/download/a/")) +
                            Block(L"2.0", L"64", L"20 KB", L"<span>Not available</span>") +
                            Block(L"3.0", L"", L"30 KB", Link(L"/download/c/")) + L"</body></html>";
  const std::vector<FileBlock> blocks = websource::ParseDllPage(page);
  ASSERT_EQ(3u, blocks.size());
  EXPECT_EQ(L"1.0.0.1", blocks[0].version);
  EXPECT_EQ(L"32", blocks[0].bitness);
  EXPECT_EQ(L"10 KB", blocks[0].size);
  EXPECT_EQ(L"/download/a/", blocks[0].link);
  EXPECT_EQ(L"2.0", blocks[1].version);
  EXPECT_EQ(L"", blocks[1].link);  // never the third block's link
  EXPECT_EQ(L"", blocks[2].bitness);
  EXPECT_EQ(L"/download/c/", blocks[2].link);
}

TEST(WebSourcePage, DamagedBlocks) {
  const std::wstring marker = L"<section class=\"file-info-grid\" ";
  const struct {
    const char* what;
    std::wstring page;
    std::vector<FileBlock> expected;
  } cases[] = {
      {"no block at all", L"<html>Service busy</html>", {}},
      {"marker without its trailing blank",
       L"<section class=\"file-info-grid\"><div class=\"right-pane\"><p>1</p><p>32</p><p>2</p>" + Link(L"/d/"), {}},
      {"a block without details is passed over",
       marker + L"><p>9</p>" + Block(L"1", L"32", L"2", Link(L"/d/")), {{L"1", L"32", L"2", L"/d/"}}},
      {"a missing closing paragraph leaves that field and the later ones empty",
       marker + L"><div class=\"right-pane\"><p>1</p><p>32" + Link(L"/d/"), {{L"1", L"", L"", L"/d/"}}},
      {"fewer paragraphs than fields",
       marker + L"><div class=\"right-pane\"><p>1</p>" + Link(L"/d/"), {{L"1", L"", L"", L"/d/"}}},
      {"link marker without an anchor", marker + L"><div class=\"right-pane\"><p>1</p><p>64</p><p>3</p>"
                                                 L"<span x=\"/d/\" data-ga-action=\"download\">",
       {{L"1", L"64", L"3", L""}}},
      {"anchor tag starts at the last '<' before the link marker",
       marker + L"><div class=\"right-pane\"><p>1</p><p>64</p><p>3</p><a href=\"/old/\"><b><a href=\"/new/\" "
                L"data-ga-action=\"d\">",
       {{L"1", L"64", L"3", L"/new/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto blocks = websource::ParseDllPage(c.page);
    ASSERT_EQ(c.expected.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(c.expected[i].version, blocks[i].version);
      EXPECT_EQ(c.expected[i].bitness, blocks[i].bitness);
      EXPECT_EQ(c.expected[i].size, blocks[i].size);
      EXPECT_EQ(c.expected[i].link, blocks[i].link);
    }
  }
}

TEST(WebSourcePage, BlockCountAndPageLengthAreBounded) {
  std::wstring page;
  for (int i = 0; i < 200; ++i) page += Block(L"1", L"32", L"2", Link(L"/d/"));
  EXPECT_EQ(websource::kMaxWebFileBlocks, websource::ParseDllPage(page).size());

  // A block that starts past the cap is not seen.
  const std::wstring padded = std::wstring(websource::kMaxWebPageChars, L' ') + Block(L"1", L"32", L"2", Link(L"/d/"));
  EXPECT_TRUE(websource::ParseDllPage(padded).empty());
}

TEST(WebSourcePage, DownloadAddress) {
  const struct {
    std::wstring page, address;
  } cases[] = {
      {L"<script>var downloadUrl = \"https://s.test/f/a.zip?v=1&amp;b=32&amp;c=3\";</script>",
       L"https://s.test/f/a.zip?v=1&b=32&c=3"},
      {L"var downloadUrl = \"https://s.test/x\"; var downloadUrl = \"https://s.test/y\";", L"https://s.test/x"},
      {L"var downloadUrl = \"https://s.test/f/a.zip", L""},
      {L"var downloadUrl=\"https://s.test/f/a.zip\";", L""},
      {L"<html>no address</html>", L""},
      {L"var downloadUrl = \"\";", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.address, websource::ParseDownloadAddress(c.page)) << c.page.size();
}

// Every "amp;" goes, also those that a removal joins from two parts, as removing the first
// occurrence over and over would leave it.
TEST(WebSourcePage, EntityRemovalLeavesNoAmpersandEntity) {
  auto address = [](const std::wstring& inner) {
    return websource::ParseDownloadAddress(L"var downloadUrl = \"" + inner + L"\";");
  };
  const struct {
    std::wstring inner, address;
  } cases[] = {
      {L"a&amp;b", L"a&b"},         {L"&amamp;p;b=1", L"&b=1"}, {L"aamp;mp;", L""},
      {L"amp;amp;amp;", L""},       {L"ampamp;;", L""},     {L"am&amp;p;", L"am&p;"},
      {L"&AMP;b", L"&AMP;b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.address, address(c.inner)) << c.inner.size();

  auto slow = [](std::wstring s) {
    for (std::size_t at; (at = s.find(L"amp;")) != std::wstring::npos;) s.erase(at, 4);
    return s;
  };
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::wstring inner;
    for (int n = static_cast<int>(random() % 24); n > 0; --n) inner.push_back(L"amp;&x"[random() % 6]);
    ASSERT_EQ(slow(inner), address(inner)) << i;
  }
}

TEST(WebSourcePage, PageAtTheCapParsesInLinearTime) {
  // An address of half a million entities, each removal once cost a copy of the rest.
  std::wstring inner;
  for (std::size_t i = 0; inner.size() + 8 < websource::kMaxWebPageChars - 64; ++i) inner += L"&amp;";
  const auto start = std::chrono::steady_clock::now();
  const std::wstring address = websource::ParseDownloadAddress(L"var downloadUrl = \"" + inner + L"\";");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(address, std::wstring(inner.size() / 5, L'&'));
  EXPECT_LT(seconds, 30.0);
}

TEST(WebSourcePage, BitnessFilter) {
  const struct {
    std::wstring bitness;
    int filter;
    bool passes;
  } cases[] = {
      {L"32", -1, true}, {L"64", -1, true}, {L"", -1, true},  {L"x", -1, true},
      {L"32", 0, true},  {L"64", 0, false}, {L"", 0, true},   {L"x", 0, false},
      {L"32", 1, false}, {L"64", 1, true},  {L"", 1, true},   {L"64 ", 1, false},
      {L"32", 7, false}, {L"64", 7, false}, {L"", 7, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.passes, websource::PassesBitnessFilter(c.bitness, c.filter)) << c.filter;
  }
}

TEST(WebSourceAddress, PageAddressIsLowerCasedWithTheNameEncoded) {
  EXPECT_EQ(L"https://dlls.example.test/foo.dll.html",
            websource::DllPageAddress(L"https://DLLS.Example.Test", L"FOO.DLL"));
  EXPECT_EQ(L"https://s.test:8443/my%20lib%23%3F%25%26.dll.html",
            websource::DllPageAddress(L"https://s.test:8443", L"My Lib#?%&.DLL"));
  EXPECT_EQ(L"https://s.test/caf%C3%A9.dll.html", websource::DllPageAddress(L"https://s.test", L"caf\u00e9.dll"));
  EXPECT_EQ(L"https://s.test/caf%C3%A9.dll.html", websource::DllPageAddress(L"https://s.test", L"CAF\u00c9.DLL"));
}

TEST(WebSourceAddress, OnlyLinksThatStayOnTheSite) {
  const struct {
    std::wstring link;
    bool site_path;
  } links[] = {
      {L"/download/foo/0/", true}, {L"/", true},          {L"/a?x=1&y=2", true},
      {L"", false},                {L"download/x", false}, {L"//evil.test/x", false},
      {L"@evil.test/x", false},    {L".evil.test/x", false}, {L":8080/x", false},
      {L"/\\evil.test", false},    {L"/a b", false},       {L"/a\r\nHost: x", false},
      {L"https://evil.test/", false},
  };
  for (const auto& l : links) EXPECT_EQ(l.site_path, websource::IsSitePath(l.link)) << l.link.size();

  const std::wstring base = L"https://dlls.example.test:8443";
  const struct {
    std::wstring address;
    bool on_site;
  } addresses[] = {
      {L"https://dlls.example.test:8443/files/a.zip?v=1&b=2", true},
      {L"HTTPS://DLLS.example.test:8443/files/a.zip", true},
      {L"https://dlls.example.test:8443", false},
      {L"http://dlls.example.test:8443/files/a.zip", false},
      {L"https://dlls.example.test:8444/files/a.zip", false},
      {L"https://dlls.example.test:8443.evil.test/a.zip", false},
      {L"https://dlls.example.test:8443@evil.test/a.zip", false},
      {L"https://evil.test/files/a.zip", false},
      {L"https://dlls.example.test:8443/a b.zip", false},
      {L"/files/a.zip", false},
  };
  for (const auto& a : addresses) EXPECT_EQ(a.on_site, websource::IsOnSite(a.address, base)) << a.address.size();
  EXPECT_FALSE(websource::IsOnSite(L"/files/a.zip", L""));
  // The site's address matches without regard to the case of any letter, never by a fold that
  // changes its length.
  EXPECT_TRUE(websource::IsOnSite(L"https://DLL-\u00dcBER.TEST/a.zip", L"https://dll-\u00fcber.test"));
  EXPECT_TRUE(websource::IsOnSite(L"https://\u041f\u0420\u0418.test/a.zip", L"https://\u043f\u0440\u0438.TEST"));
  EXPECT_FALSE(websource::IsOnSite(L"https://STRASSE.test/a.zip", L"https://stra\u00dfe.test"));
}

TEST(WebSourceList, AppendAndClear) {
  DllCandidateList list;
  for (int i = 0; i < 3; ++i) {
    auto* c = new DllDownloadCandidate;
    c->version = std::to_wstring(i);
    list.Append(c);
  }
  ASSERT_EQ(3, list.count);
  EXPECT_EQ(L"0", list.first->version);
  EXPECT_EQ(L"2", list.last->version);
  EXPECT_EQ(list.first, list.first->next->prev);
  EXPECT_EQ(list.last, list.first->next->next);
  EXPECT_EQ(nullptr, list.first->prev);
  EXPECT_EQ(nullptr, list.last->next);
  list.Clear();
  EXPECT_EQ(nullptr, list.first);
  EXPECT_EQ(nullptr, list.last);
  EXPECT_EQ(0, list.count);
}

// One query against a site whose every fetch takes 25 s of the program's clock (a fake one),
// with a limit of 120 s: each fetch is given the time that is left, none starts once it is up
// or once the stop is set (here by the site, during a fetch), and what was found by then stays.
TEST(WebSourceQuery, TheTimeLeftGoesToEveryFetchAndNoneStartsAfterTheEndOrAStop) {
  const std::wstring base = L"https://dlls.example.test";
  std::wstring page;
  for (int i = 0; i < 8; ++i) page += Block(L"1." + std::to_wstring(i), L"32", L"1 KB", Link(L"/dl/" + std::to_wstring(i)));
  const struct {
    const char* what;
    int stop_at;  // the fetch (counted from 0) during which the stop is set; -1: none
    std::vector<std::uint32_t> left_ms;
    int candidates;
  } cases[] = {
      {"time", -1, {120000, 95000, 70000, 45000, 20000}, 2},
      {"stop", 3, {120000, 95000, 70000, 45000}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeClock clock;
    platform::SetClock(&clock);
    std::atomic<bool> stop{false};
    std::vector<std::uint32_t> left_ms;
    auto fetch = [&](bool second, const std::wstring& url, const FetchLimits& limits) {
      EXPECT_EQ(limits.stop, &stop);
      if (static_cast<int>(left_ms.size()) == c.stop_at) stop = true;
      left_ms.push_back(limits.time_limit_ms);
      clock.AdvanceMs(25000);
      if (url == base + L"/foo.dll.html") return page;
      // A download page's first answer is an error page: the second transport is asked too.
      return second ? L"var downloadUrl = \"" + base + L"/f/" + url.substr(url.size() - 1) + L".zip\";" : L"busy";
    };
    websource::Transport transport{[&](const std::wstring& url, const FetchLimits& l) { return fetch(false, url, l); },
                                   [&](const std::wstring& url, const FetchLimits& l) { return fetch(true, url, l); }};
    FetchLimits limits;
    limits.time_limit_ms = 120000;
    limits.stop = &stop;
    DllCandidateList list;
    EXPECT_EQ(websource::Query(L"foo.dll", websource::kAnyBitness, &list, base, transport, limits), c.candidates > 0);
    EXPECT_EQ(left_ms, c.left_ms);
    EXPECT_EQ(list.count, c.candidates);
    platform::SetClock(nullptr);
  }
}

TEST(WebSourceQuery, ALimitOfTwiceTheSitesTransferLimit) {
  testsupport::TestMachine machine;
  EXPECT_EQ(websource::QueryTimeLimitMs(), 120000u);
  machine.SetIni("Network", "OutsideSiteSeconds", "2");
  EXPECT_EQ(websource::QueryTimeLimitMs(), 4000u);
}

}  // namespace
