#include "core/run_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

TEST(RunLog, LineFormatAnsiBytesAndCrLf) {
  TestMachine m;
  SetLogFilePath(L"C:\\logs\\run.dat");
  SHCreateDirectoryExW(L"C:\\logs");
  WriteLog(L"[System Param] %d %d %d %s", 10, 0, 256, L"");
  WriteLog(L"caf\u00E9 %s", L"\u4E2D");
  std::string log = m.ReadFile(L"C:\\logs\\run.dat");
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d-\[System Param\] 10 0 256 \r\n)"
                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d-caf\xE9 \?\r\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(RunLog, TheTimeStampIsTheInjectedClocksLocalTime) {
  TestMachine m;
  setenv("TZ", "UTC", 1);
  tzset();
  platform::FakeClock clock(1714571107);
  platform::SetClock(&clock);
  SetLogFilePath(L"C:\\run.dat");
  WriteLog(L"one");
  clock.AdvanceMs(86400 * 1000ull + 3000);
  WriteLog(L"two");
  platform::SetClock(nullptr);
  EXPECT_EQ(m.ReadFile(L"C:\\run.dat"), "2024-05-01 13:45:07-one\r\n2024-05-02 13:45:10-two\r\n");
}

TEST(RunLog, InitialPathAndThe259Cut) {
  TestMachine m;
  ResetLogFilePath();  // as before start-up: another test may have pointed the log elsewhere
  EXPECT_EQ(GetLogFilePath(), L"c:\\ftlog.log");
  WriteLog(L"early");
  EXPECT_NE(m.ReadFile(L"C:\\ftlog.log").find("-early\r\n"), std::string::npos);
  SetLogFilePath(L"C:\\" + std::wstring(300, L'a'));
  EXPECT_EQ(GetLogFilePath().size(), 259u);
}

TEST(RunLog, MessagesAreCutAt511Characters) {
  TestMachine m;
  SetLogFilePath(L"C:\\run.dat");
  WriteLog(L"%s", std::wstring(600, L'x'));
  std::string log = m.ReadFile(L"C:\\run.dat");
  EXPECT_EQ(log.size(), 19u + 1u + 511u + 2u);
}

TEST(RunLog, AFileHeldElsewhereLosesTheLineQuietly) {
  TestMachine m;
  SetLogFilePath(L"C:\\run.dat");
  HANDLE held = CreateFileW(L"C:\\run.dat", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteLog(L"lost");
  CloseHandle(held);
  WriteLog(L"kept");
  std::string log = m.ReadFile(L"C:\\run.dat");
  EXPECT_EQ(log.find("lost"), std::string::npos);
  EXPECT_NE(log.find("-kept\r\n"), std::string::npos);
}

TEST(RunLog, ConcurrentWritersLoseNoLineAndNeverInterleave) {
  TestMachine m;
  SetLogFilePath(L"C:\\run.dat");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) WriteLog(L"thread %d line %d %s", t, i, std::wstring(100, L'a' + t));
    });
  for (auto& th : threads) th.join();
  std::string log = m.ReadFile(L"C:\\run.dat");
  // Every line is there, once, whole.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d-thread (\d) line (\d+) ([a-h])\3{99}\r)");
  std::set<std::pair<int, int>> seen;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t nl = log.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    std::string l = log.substr(start, nl - start);
    std::smatch mt;
    ASSERT_TRUE(std::regex_match(l, mt, line)) << l;
    EXPECT_EQ(mt[3].str()[0] - 'a', mt[1].str()[0] - '0');
    EXPECT_TRUE(seen.emplace(std::stoi(mt[1].str()), std::stoi(mt[2].str())).second) << l;
    start = nl + 1;
  }
  EXPECT_EQ(seen.size(), 8u * 50u);
}

TEST(DebugTrace, SilentWhileSwitchIsOff) {
  platform::ClearDebugOutput();
  SetDebugTraceEnabled(false);
  DebugTrace(L"secret %s\n", L"x");
  EXPECT_TRUE(platform::DebugOutputLines().empty());
  SetDebugTraceEnabled(true);
  DebugTrace(L"value %d\n", 5);
  ASSERT_EQ(platform::DebugOutputLines().size(), 1u);
  EXPECT_EQ(platform::DebugOutputLines()[0], L"value 5\n");
  SetDebugTraceEnabled(false);
}

}  // namespace
