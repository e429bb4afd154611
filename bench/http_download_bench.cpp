// A 200 MB file from a loopback HTTP server through CCurlDownloader (libcurl) and
// CUrlDownLoader (the WinINet stand-in), each against `curl -o` of the same URL.
// Prints `ratio curl_downloader <ours/curl>` and `ratio url_downloader <ours/curl>`.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "core/curl_downloader.h"
#include "core/url_downloader.h"
#include "services/peer_server.h"
#include "services/test_machine.h"

namespace {

constexpr std::size_t kSize = 200u << 20;
constexpr int kRounds = 5;

}  // namespace

int main() {
  testsupport::TestMachine machine;
  testsupport::TempDir files;
  const auto source = files.path() / "big.bin";
  {
    std::ofstream out(source, std::ios::binary);
    const std::string block = testsupport::PatternBytes(0, 1u << 20);
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out.write(block.data(), block.size());
  }
  testsupport::HttpPeer peer("{\"routes\": {\"/big.bin\": {\"file\": " + testsupport::JsonText(source.string()) + "}}}");
  if (!peer.ok()) {
    std::fprintf(stderr, "http_download_bench: server did not start\n%s", peer.Output().c_str());
    return 1;
  }
  machine.WriteFile(L"C:\\bench\\.keep", "");
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.http_port()) + "/big.bin";
  const std::wstring wurl(url.begin(), url.end());
  const auto curl_target = files.path() / "curl.bin";
  bool ok = true;
  auto check = [&](const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::file_size(p, ec) != kSize) ok = false;
  };

  CurlGlobalInit();
  // Rounds interleave the three so that a busy moment of the machine hits all of them alike;
  // each keeps its best time.
  double t_curl = 1e300, t_libcurl = 1e300, t_wininet = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    t_curl = std::min(t_curl, bench::BestOf(1, [&] {
      testsupport::RunCommand("curl -s -o '" + curl_target.string() + "' '" + url + "'");
      check(curl_target);
    }));
    t_libcurl = std::min(t_libcurl, bench::BestOf(1, [&] {
      CCurlDownloader d(0);
      ok = d.DownloadFile(url, L"C:\\bench\\a.bin", nullptr, nullptr) && ok;
      check(machine.Host(L"C:\\bench\\a.bin"));
    }));
    t_wininet = std::min(t_wininet, bench::BestOf(1, [&] {
      CUrlDownLoader d;
      ok = d.DownloadToFile(wurl, L"C:\\bench\\b.bin") == S_OK && ok;
      check(machine.Host(L"C:\\bench\\b.bin"));
    }));
  }
  CurlGlobalCleanup();
  if (!ok) {
    std::fprintf(stderr, "http_download_bench: a download was incomplete\n");
    return 1;
  }
  std::fprintf(stderr, "200 MB over loopback HTTP, best of %d\n", kRounds);
  bench::PrintRatio("curl_downloader", t_libcurl, t_curl);
  bench::PrintRatio("url_downloader", t_wininet, t_curl);
  return 0;
}
