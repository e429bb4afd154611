/*
 * Runs CCurlDownloader::DownloadFile against loopback sites that are described by JSON route
 * scripts, and checks what the download leaves on the simulated machine's disk and what the peer
 * receives. Each test builds a LoopbackSite for kCdn, creates C:\work through MakeWorkFolder, and
 * downloads to a path inside that folder. The failing cases check that no destination file
 * appears, or that an earlier one stays as it was. Probe and Progress join a test's cancel flag
 * and counters to the progress record that the downloader hands back to its callback.
 */
#include "core/curl_downloader.h"

#include <gtest/gtest.h>

#include <set>
#include <atomic>

#include "core/run_log.h"
#include "platform/kernel/debug_output.h"
#include "services/peer_server.h"

namespace {

using testsupport::LoopbackSite;

constexpr char kCdn[] = "cdn.example.test";

// Builds the route entries for a redirect chain of `hops` steps. For example, Chain(2) gives "/r0"
// redirecting to "/r1", "/r1" redirecting to "/r2", and "/r2" answering "payload". A download of
// "/r0" therefore meets exactly `hops` redirects before the body.
std::string Chain(int hops) {
  std::string routes;
  for (int i = 0; i < hops; ++i) {
    routes += "\"/r" + std::to_string(i) + "\": {\"redirect\": \"/r" + std::to_string(i + 1) + "\"}, ";
  }
  return routes + "\"/r" + std::to_string(hops) + "\": {\"body\": \"payload\"}";
}

// The downloads' target folder.
void MakeWorkFolder(const LoopbackSite& site) { site.machine.WriteFile(L"C:\\work\\.keep", ""); }

// State shared between a test and Progress. record.owner points back at the Probe and
// record.cancel points at `cancel`, so the callback can reach both from the record pointer alone.
struct Probe {
  CurlProgressRecord record;
  std::atomic<bool> cancel{false};
  int calls = 0;
  double last_now = 0;
  bool cancel_after_first_bytes = false;
};

// The progress callback handed to DownloadFile. It counts calls, keeps the latest received byte
// count, and can raise the cancel flag once any bytes have arrived. Its nonzero return is what the
// cancel test relies on to stop the transfer.
int Progress(void* rec, double /*dltotal*/, double dlnow, double, double) {
  auto* record = static_cast<CurlProgressRecord*>(rec);
  auto* probe = static_cast<Probe*>(record->owner);
  ++probe->calls;
  probe->last_now = dlnow;
  if (probe->cancel_after_first_bytes && dlnow > 0) probe->cancel.store(true);
  return record->cancel->load() ? 1 : 0;
}

TEST(CCurlDownloader, FollowsFiveRedirectsButNotSix) {
  // Chain(5) makes five redirects before the body, and the download must succeed. Chain(6) on a
  // second site makes six, and the same downloader must fail and write nothing.
  LoopbackSite site("{\"routes\": {" + Chain(5) + "}}", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  CCurlDownloader d(0);
  EXPECT_TRUE(d.DownloadFile(site.HttpsUrl("/r0"), L"C:\\work\\five.dll", nullptr, nullptr));
  EXPECT_EQ(site.machine.ReadFile(L"C:\\work\\five.dll"), "payload");

  LoopbackSite six("{\"routes\": {" + Chain(6) + "}}", {kCdn});
  ASSERT_TRUE(six.ok());
  MakeWorkFolder(six);
  EXPECT_FALSE(d.DownloadFile(six.HttpsUrl("/r0"), L"C:\\work\\six.dll", nullptr, nullptr));
  // Host maps the simulated Windows path to the real file system, so the file can be checked for
  // existence.
  EXPECT_FALSE(std::filesystem::exists(six.machine.Host(L"C:\\work\\six.dll")));
}

// A 404 answer carrying an HTML body must fail the download. The destination already holds a file,
// so the test can see that the error body did not replace it.
TEST(CCurlDownloader, ErrorStatusFailsAndKeepsAnEarlierFile) {
  LoopbackSite site(R"({"routes": {"/gone": {"status": 404, "body": "<html>no</html>"}}})", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  site.machine.WriteFile(L"C:\\work\\old.dll", "earlier content");
  CCurlDownloader d(0);
  EXPECT_FALSE(d.DownloadFile(site.HttpsUrl("/gone"), L"C:\\work\\old.dll", nullptr, nullptr));
  // Nothing but the earlier file, as it was: the failed body never reached its place.
  EXPECT_EQ(site.machine.ReadFile(L"C:\\work\\old.dll"), "earlier content");
  // Only the two files written before the download remain, so the failed attempt left no partial
  // or temporary file next to them.
  EXPECT_EQ(testsupport::NamesIn(site.machine.Host(L"C:\\work")), (std::set<std::string>{".keep", "old.dll"}));
}

// The destination folder does not exist. The download must fail without sending any request, and
// must write exactly one debug trace line. Tracing is switched on and its buffer cleared first, so
// that line can be counted.
TEST(CCurlDownloader, MissingFolderFailsBeforeAnyTraffic) {
  LoopbackSite site(R"({"routes": {"/f": {"body": "x"}}})", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  SetDebugTraceEnabled(true);
  platform::ClearDebugOutput();
  CCurlDownloader d(0);
  EXPECT_FALSE(d.DownloadFile(site.HttpsUrl("/f"), L"C:\\no such folder\\f.dll", nullptr, nullptr));
  EXPECT_TRUE(site.peer.Requests().empty());
  auto lines = platform::DebugOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"fopen error\n");
  SetDebugTraceEnabled(false);
}

TEST(CCurlDownloader, CancelDuringTransferLeavesNoFile) {
  // A 3,000,000-byte body sent in 65,536-byte pieces, 5 ms apart, gives about 46 pieces. That
  // leaves the callback time to cancel before the end.
  LoopbackSite site(R"({"routes": {"/big": {"body_size": 3000000, "piece_bytes": 65536, "piece_delay_ms": 5}}})", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  Probe probe;
  // The fields are owner, cancel flag and transfer. transfer starts as null so the test can check
  // that the downloader filled it in.
  probe.record = {&probe, &probe.cancel, nullptr};
  probe.cancel_after_first_bytes = true;
  CCurlDownloader d(0);
  EXPECT_FALSE(d.DownloadFile(site.HttpsUrl("/big"), L"C:\\work\\big.dll", Progress, &probe.record));
  EXPECT_NE(probe.record.transfer, nullptr);
  EXPECT_GT(probe.calls, 0);
  // The last reported count stays below the full size, which shows the transfer stopped early
  // instead of finishing before the cancel was seen.
  EXPECT_LT(probe.last_now, 3000000.0);
  EXPECT_FALSE(std::filesystem::exists(site.machine.Host(L"C:\\work\\big.dll")));
}

TEST(CCurlDownloader, ProgressReachesTheWholeSize) {
  LoopbackSite site(R"({"routes": {"/f": {"body_size": 200000}}})", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  Probe probe;
  probe.record = {&probe, &probe.cancel, nullptr};
  CCurlDownloader d(0);
  EXPECT_TRUE(d.DownloadFile(site.HttpsUrl("/f"), L"C:\\work\\f.dll", Progress, &probe.record));
  // With no cancel, the last callback must report the whole 200,000 bytes, and the file must match
  // the site's pattern bytes exactly.
  EXPECT_EQ(probe.last_now, 200000.0);
  EXPECT_EQ(site.machine.ReadFile(L"C:\\work\\f.dll"), testsupport::PatternBytes(0, 200000));
}

TEST(CCurlDownloader, WithoutCallbackNoProgressMeterAndRecordUntouched) {
  // Ten pieces of 50,000 bytes, 20 ms apart, make the transfer last long enough that a progress
  // meter would print something if it were on.
  LoopbackSite site(R"({"routes": {"/f": {"body_size": 500000, "piece_bytes": 50000, "piece_delay_ms": 20}}})", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  CurlProgressRecord record;
  record.transfer = &record;  // a marker the download must not overwrite
  CCurlDownloader d(0);
  ::testing::internal::CaptureStderr();
  // The callback is null while a record is passed. Standard error must stay empty, and the
  // record's transfer marker must survive unchanged.
  bool ok = d.DownloadFile(site.HttpUrl("/f"), L"C:\\work\\quiet.dll", nullptr, &record);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  EXPECT_EQ(record.transfer, &record);
}

TEST(CCurlDownloader, HttpsNeverRedirectsToHttp) {
  LoopbackSite site(R"({"routes": {"/f": {"body": "plain"}}})", {kCdn});
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  // A second peer, served only over https, answers "/down" with a redirect to the first site's
  // plain http URL. JsonText quotes the URL for the script.
  std::string script = "{\"routes\": {\"/down\": {\"redirect\": " + testsupport::JsonText(site.HttpUrl("/f")) + "}}}";
  testsupport::HttpPeer secure(script, {kCdn});
  ASSERT_TRUE(secure.ok());
  // Hands the machine the secure peer's CA file, so the only reason left for failure is the change
  // of scheme.
  testsupport::UseLoopbackNames(site.machine, {}, secure.ca_path());
  CCurlDownloader d(0);
  std::string url = "https://" + std::string(kCdn) + ":" + std::to_string(secure.https_port()) + "/down";
  EXPECT_FALSE(d.DownloadFile(url, L"C:\\work\\down.dll", nullptr, nullptr));
  // The http site got no request at all, so the redirect was refused rather than followed and
  // failed later.
  EXPECT_TRUE(site.peer.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(site.machine.Host(L"C:\\work\\down.dll")));
}

TEST(CCurlDownloader, StalledTransferWithoutCallbackEnds) {
  // The body stops after 1,000 of its 100,000 bytes. The third argument sets StallSeconds=1 in the
  // machine's configuration, and the download must still end in failure with no file, even without
  // a progress callback to cancel it.
  LoopbackSite site(R"({"routes": {"/s": {"body_size": 100000, "stall_after": 1000}}})", {kCdn},
                    "[Network]\nStallSeconds=1\n");
  ASSERT_TRUE(site.ok());
  MakeWorkFolder(site);
  CCurlDownloader d(0);
  EXPECT_FALSE(d.DownloadFile(site.HttpUrl("/s"), L"C:\\work\\s.dll", nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(site.machine.Host(L"C:\\work\\s.dll")));
}

}  // namespace
