// Whole-operation comparisons of the cloud-store path against the standard tools:
//   unzip_100mb       a 100 MB package unpacked by the unpack walk vs `unzip -o`;
//   s3_download_100mb a 100 MB object through CR2Client from the local S3 store (every request's
//                     signature checked with botocore) vs `curl` of a presigned URL of the same
//                     object from the same store.
// Prints `ratio <name> <ours/peer>` for each (time ratio, lower is better).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_util.h"
#include "engine/r2_client.h"
#include "engine/unzip.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/s3_peer.h"
#include "services/test_machine.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSize = 100u << 20;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Bytes that compress about as well as a library does (half random, half repetitive).
std::string PackageBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < size; i += 4096) {
    const bool noisy = (i / 4096) % 2 == 0;
    for (std::size_t j = i; j < std::min(size, i + 4096); ++j) {
      bytes[j] = noisy ? static_cast<char>(rng()) : static_cast<char>(j % 251);
    }
  }
  return bytes;
}

double BenchUnzip(testsupport::TestMachine& machine) {
  machine.WriteFile(L"C:\\data\\big.dll", PackageBytes(kSize));
  const fs::path data = machine.Host(L"C:\\data");
  const fs::path zip = machine.Host(L"C:\\big.zip");
  if (testsupport::RunCommand("cd " + Quote(data.string()) + " && zip -q -1 " + Quote(zip.string()) + " big.dll") != 0) {
    return -1;
  }
  machine.WriteFile(L"C:\\work\\.keep", "");
  const fs::path peer_dir = machine.Host(L"C:\\peer");
  fs::create_directories(peer_dir);
  bool ok = true;
  const auto [ours, peer] = bench::BestOfEach(
      3, [&] { ok = ok && !unzip::UnzipArchive(L"C:\\big.zip", L"C:\\work\\", L"big.dll").match.empty(); },
      [&] {
        ok = ok &&
             testsupport::RunCommand("unzip -o -q " + Quote(zip.string()) + " -d " + Quote(peer_dir.string())) == 0;
      });
  if (!ok) return -1;
  bench::PrintRatio("unzip_100mb", ours, peer);
  return ours / peer;
}

double BenchDownload(testsupport::TestMachine& machine) {
  testsupport::S3Peer peer;
  if (!peer.ok()) return -1;
  peer.Put("big.dll.zip", PackageBytes(kSize));
  machine.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1 " + peer.host() + "\r\n");
  platform::DeploymentSettings s;
  s.object_store_host = text::Utf8ToWide(std::string(testsupport::S3Peer::kSuffix) + ":" + std::to_string(peer.port()));
  s.ca_bundle = peer.ca().string();
  platform::SetSettingsForTest(s);

  std::string url;
  if (testsupport::RunPeerScript("s3_server.py",
                                 {"presign", "--endpoint", peer.endpoint(), "--bucket", testsupport::S3Peer::kBucket,
                                  "--key", "big.dll.zip", "--access-key", testsupport::S3Peer::kAccessKey,
                                  "--secret-key", testsupport::S3Peer::kSecretKey},
                                 "", &url) != 0) {
    return -1;
  }
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
  const fs::path curl_out = machine.Host(L"C:\\curl.zip");
  bool ok = true;
  // The store serves both at the speed of one Python process, whose rounds vary between 0.24 s
  // and 0.48 s on a quiet machine: the rounds alternate, so that a slower stretch of it falls on
  // both alike, and each side takes its best of nine.
  const auto [ours, theirs] = bench::BestOfEach(
      9,
      [&] {
        CR2Client client(nullptr, 0);
        client.SetConfig(testsupport::S3Peer::kAccount, testsupport::S3Peer::kAccessKey,
                         testsupport::S3Peer::kSecretKey, testsupport::S3Peer::kBucket);
        ok = ok && client.DownloadFile(L"big.dll.zip", L"C:\\ours.zip") == S_OK;
      },
      [&] {
        ok = ok && testsupport::RunCommand("curl -sf -o " + Quote(curl_out.string()) + " --cacert " +
                                           Quote(peer.ca().string()) + " --connect-to " + peer.host() +
                                           "::127.0.0.1: " + Quote(url)) == 0;
      });
  if (!ok || fs::file_size(curl_out) != kSize || fs::file_size(machine.Host(L"C:\\ours.zip")) != kSize) {
    std::fprintf(stderr, "cloud_bench: a download failed\n%s\n", peer.Output().c_str());
    return -1;
  }
  bench::PrintRatio("s3_download_100mb", ours, theirs);
  return ours / theirs;
}

}  // namespace

int main() {
  testsupport::TestMachine machine;
  const bool unzip_ok = BenchUnzip(machine) > 0;
  const bool download_ok = BenchDownload(machine) > 0;
  return unzip_ok && download_ok ? 0 : 1;
}
