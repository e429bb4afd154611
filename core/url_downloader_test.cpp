/*
 * Drives CUrlDownLoader against a LoopbackSite that serves /f as its JSON answer describes, and
 * records every callback with Trace. Each test checks the result, the exact callback sequence, the
 * target's content and that no ".upd" file stays. Cancelling is tried two ways: through OnProgress
 * returning 1, and through Cancel called from OnStart.
 */
#include "core/url_downloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/win_file.h"
#include "services/peer_server.h"

namespace {

using testsupport::LoopbackSite;

constexpr char kHost[] = "update.example.test";
constexpr std::uint32_t kContext = 77;

// Writes every callback as one line; OnProgress answers from a script.
class Trace : public IDownLoadCallBack {
 public:
  int OnStatus(int status, std::uint32_t context) override {
    Add("status " + std::to_string(status), context);
    return 0;
  }
  int OnStart(const std::wstring& path, int length, std::uint32_t context) override {
    Add("start " + std::string(path.begin(), path.end()) + " " + std::to_string(length), context);
    if (downloader_to_cancel) downloader_to_cancel->Cancel();
    return 0;
  }
  int OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                 std::uint32_t context) override {
    Add("progress " + std::to_string(failed) + " " + std::to_string(reserved) + " " + std::to_string(received) +
            "/" + std::to_string(total),
        context);
    return cancel_on_progress ? 1 : 0;
  }
  int OnFinished(std::uint32_t context) override {
    Add("finished", context);
    return 0;
  }

  std::vector<std::string> lines;
  bool cancel_on_progress = false;
  CUrlDownLoader* downloader_to_cancel = nullptr;

 private:
  void Add(const std::string& line, std::uint32_t context) {
    // A callback given any context but kContext gets a marked line, so every trace comparison also
    // checks that the context is passed through.
    lines.push_back(context == kContext ? line : line + " (wrong context)");
  }
};

const wchar_t kTarget[] = L"C:\\Users\\user\\AppData\\Roaming\\Ravendel\\cd.dat";
const wchar_t kTemp[] = L"C:\\Users\\user\\AppData\\Roaming\\Ravendel\\cd.dat.upd";

// One scripted answer for /f and everything expected from it.
struct TraceCase {
  const char* name;
  std::string answer;  // the server's answer for /f
  std::vector<std::string> trace;
  bool ok;
  std::string target_after;  // "old" when untouched; no temporary file stays in any case
};

TEST(CUrlDownLoader, CallbackTracesFollowTheDownload) {
  // Each case follows one path. An empty body (Content-Length 0) makes no reads and empties the
  // target. A 404, and a chunked answer without Content-Length, never reach OnStart. 20000 bytes
  // arrive in reads of 8192, 8192 and 3616, whatever pieces the server sends. A connection closed
  // after 10000 bytes reports 10000 twice, the second time for the zero-byte read, then status
  // 500.
  const TraceCase cases[] = {
      {"empty body", R"({"body": ""})", {"status 200", "start /f 0", "finished"}, true, ""},
      {"404", R"({"status": 404, "body": "<html>missing</html>"})", {"status 404", "status 500"}, false, "old"},
      {"chunked", R"({"chunked": true, "body_size": 5000})", {"status 200", "status 500"}, false, "old"},
      {"20000 bytes",
       R"({"body_size": 20000, "piece_bytes": 3000})",
       {"status 200", "start /f 20000", "progress 0 0 8192/20000", "progress 0 0 16384/20000",
        "progress 0 0 20000/20000", "finished"},
       true, testsupport::PatternBytes(0, 20000)},
      {"half body",
       R"({"body_size": 20000, "close_after": 10000})",
       {"status 200", "start /f 20000", "progress 0 0 8192/20000", "progress 0 0 10000/20000",
        "progress 0 0 10000/20000", "status 500"},
       false, "old"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh site and target, so no case sees another's file.
    LoopbackSite site("{\"routes\": {\"/f\": " + c.answer + "}}", {kHost});
    ASSERT_TRUE(site.ok());
    site.machine.WriteFile(kTarget, "old");
    Trace trace;
    CUrlDownLoader d(kContext, &trace);
    HRESULT hr = d.DownloadToFile(site.WHttpsUrl("/f"), kTarget);
    EXPECT_EQ(hr, c.ok ? S_OK : E_FAIL) << c.name;
    EXPECT_EQ(trace.lines, c.trace) << c.name;
    EXPECT_EQ(site.machine.ReadFile(kTarget), c.target_after) << c.name;
    EXPECT_FALSE(std::filesystem::exists(site.machine.Host(kTemp))) << c.name;
  }
}

TEST(CUrlDownLoader, CancelOnTheFirstBlockKeepsTheTargetAndNoTemporaryFile) {
  LoopbackSite site(R"({"routes": {"/f": {"body_size": 20000}}})", {kHost});
  ASSERT_TRUE(site.ok());
  site.machine.WriteFile(kTarget, "old");
  Trace trace;
  trace.cancel_on_progress = true;
  CUrlDownLoader d(kContext, &trace);
  // Plain http here; OnProgress answering 1 stops the download after the first 8192 bytes.
  EXPECT_EQ(d.DownloadToFile(site.WHttpUrl("/f"), kTarget), E_FAIL);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"status 200", "start /f 20000", "progress 0 0 8192/20000", "status 500"}));
  EXPECT_FALSE(std::filesystem::exists(site.machine.Host(kTemp)));
  EXPECT_EQ(site.machine.ReadFile(kTarget), "old");
}

TEST(CUrlDownLoader, CancelFlagStopsBeforeTheNextBlockAndIsClearedAfterwards) {
  LoopbackSite site(R"({"routes": {"/f": {"body_size": 20000}}})", {kHost});
  ASSERT_TRUE(site.ok());
  site.machine.WriteFile(kTarget, "old");
  Trace trace;
  CUrlDownLoader d(kContext, &trace);
  // OnStart raises the flag, so the loop stops before its first read and no progress line appears.
  trace.downloader_to_cancel = &d;
  EXPECT_EQ(d.DownloadToFile(site.WHttpUrl("/f"), kTarget), E_FAIL);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"status 200", "start /f 20000", "status 500"}));
  // DownloadToFile cleared the flag on its way out.
  EXPECT_FALSE(d.Cancelled());
  // The same downloader works again.
  trace.downloader_to_cancel = nullptr;
  trace.lines.clear();
  EXPECT_EQ(d.DownloadToFile(site.WHttpUrl("/f"), kTarget), S_OK);
  EXPECT_EQ(site.machine.ReadFile(kTarget), testsupport::PatternBytes(0, 20000));
}

TEST(CUrlDownLoader, SilentDownloadAndRefusedTargets) {
  LoopbackSite site(R"({"routes": {"/f": {"body": "content"}}})", {kHost});
  ASSERT_TRUE(site.ok());
  // With no callback and context 0, the download runs silently.
  CUrlDownLoader d;
  site.machine.WriteFile(L"C:\\dl\\x.bin", "old");
  EXPECT_EQ(d.DownloadToFile(site.WHttpsUrl("/f"), L"C:\\dl\\x.bin"), S_OK);
  EXPECT_EQ(site.machine.ReadFile(L"C:\\dl\\x.bin"), "content");
  // A URL that does not split, and a target whose temporary name would not fit 260
  // characters, fail before anything is sent.
  EXPECT_EQ(d.DownloadToFile(L"not a url", L"C:\\dl\\y.bin"), E_FAIL);
  EXPECT_EQ(d.DownloadToFile(site.WHttpsUrl("/f"), L"C:\\dl\\" + std::wstring(253, L'a')), E_FAIL);
  EXPECT_EQ(site.peer.Requests().size(), 1u);
}

TEST(CUrlDownLoader, TargetInUseFailsAtTheMoveAndKeepsTheOldTargetAlone) {
  LoopbackSite site(R"({"routes": {"/f": {"body": "content"}}})", {kHost});
  ASSERT_TRUE(site.ok());
  site.machine.WriteFile(kTarget, "old");
  // Opened with no sharing, this handle keeps MoveFileExW from replacing the target, while the
  // download itself succeeds.
  HANDLE held = CreateFileW(kTarget, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Trace trace;
  CUrlDownLoader d(kContext, &trace);
  const HRESULT hr = d.DownloadToFile(site.WHttpUrl("/f"), kTarget);
  CloseHandle(held);
  EXPECT_EQ(hr, E_FAIL);
  // The body arrived whole; the failed move is not reported to the callback.
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"status 200", "start /f 7", "progress 0 0 7/7", "finished"}));
  EXPECT_FALSE(std::filesystem::exists(site.machine.Host(kTemp)));
  EXPECT_EQ(site.machine.ReadFile(kTarget), "old");
}

}  // namespace
