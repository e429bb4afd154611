/*
 * Tests the handled-events file on a TestMachine. The tests cover how the path is chosen and its
 * folder made, how lines parse as signed 32-bit numbers, and how appended lines read back into the
 * handled map.
 */
#include "engine/handled_events.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/app_identity.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

TEST(HandledEvents, PathInTheTemporaryFolderOrTheAppDataFolder) {
  testsupport::TestMachine machine;
  const std::wstring temp = L"C:\\users\\user\\AppData\\Local\\Temp\\";
  // A temporary path is used, so the AppData argument plays no part in the result.
  EXPECT_EQ(temp + L"Quenlix\\evtx", HandledEventsFile::PathFor(temp, L"C:\\AppData\\Ravendel"));
  const DWORD attributes = GetFileAttributesW(temp + L"Quenlix");
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  // The folder must carry the hidden and system attributes on top of being a directory.
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, attributes);

  // Missing parents are created too.
  EXPECT_EQ(L"C:\\New\\Temp\\Quenlix\\evtx", HandledEventsFile::PathFor(L"C:\\New\\Temp\\", L"C:\\x"));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\New\\Temp\\Quenlix"));

  // An empty temporary path selects the AppData folder, with "\evtx" added after a backslash.
  EXPECT_EQ(L"C:\\AppData\\Ravendel\\evtx", HandledEventsFile::PathFor(L"", L"C:\\AppData\\Ravendel"));
}

TEST(HandledEvents, LocateUsesTheTemporaryPathElseTheAppDataFolder) {
  testsupport::TestMachine machine;
  AppInfo().AppDataFolder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
  // The test machine's GetTempPathW spells "Users" with a capital, unlike the AppData folder set
  // above, so the result shows which branch ran.
  EXPECT_EQ(L"C:\\Users\\user\\AppData\\Local\\Temp\\Quenlix\\evtx", HandledEventsFile::Locate());
  // With the hook set, GetTempPathW fails and Locate falls back to the AppData folder.
  platform::SetHook(L"FailTempPath", true);
  EXPECT_EQ(L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\evtx", HandledEventsFile::Locate());
}

TEST(HandledEvents, LinesAreReadAsSignedDecimalNumbers) {
  const struct {
    std::string line;
    DWORD value;
  } cases[] = {
      {"1700000000", 1700000000u}, {"  \t42", 42u},       {"42abc", 42u},
      {"-2147483648", 0x80000000u}, {"-1", 0xFFFFFFFFu},  {"+7", 7u},
      {"abc", 0u},                  {"", 0u},              {"- 5", 0u},
      {"99999999999", 0x7FFFFFFFu}, {"-99999999999", 0x80000000u},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, HandledEventsFile::ParseLine(c.line)) << c.line;

  std::map<DWORD, bool> handled;
  // In this content, the duplicate 10 gives one key, "-2" gives 0xFFFFFFFE, and "junk" adds key 0.
  // The "\r" before each "\n" is ignored.
  HandledEventsFile::ParseContent("10\r\n-2\r\n10\njunk\r\n", &handled);
  EXPECT_EQ((std::map<DWORD, bool>{{0u, true}, {10u, true}, {0xFFFFFFFEu, true}}), handled);
}

TEST(HandledEvents, AppendedValuesReadBackIncludingTimesFrom2To31On) {
  testsupport::TestMachine machine;
  const std::wstring path = L"C:\\Temp\\Quenlix\\evtx";
  SHCreateDirectoryExW(L"C:\\Temp\\Quenlix");
  {
    HandledEventsFile::Appender out(path);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_TRUE(out.Append(1700000000u));
    // 0x80000001 is above INT_MAX, so it is written as -2147483647 and parses back to the same
    // DWORD.
    EXPECT_TRUE(out.Append(0x80000001u));
  }
  {
    HandledEventsFile::Appender out(path);  // appends, never truncates
    EXPECT_TRUE(out.Append(5u));
  }
  // The second Appender's line follows the first two, so constructing an Appender kept the
  // existing content.
  EXPECT_EQ("1700000000\r\n-2147483647\r\n5\r\n", machine.ReadFile(path));

  std::map<DWORD, bool> handled;
  HandledEventsFile::Read(path, &handled);
  EXPECT_EQ((std::map<DWORD, bool>{{5u, true}, {1700000000u, true}, {0x80000001u, true}}), handled);

  handled.clear();
  HandledEventsFile::Read(L"C:\\Temp\\missing\\evtx", &handled);
  EXPECT_TRUE(handled.empty());

  // The folder does not exist, so no replacement file can be made: the Appender reports closed,
  // and Append refuses.
  HandledEventsFile::Appender nowhere(L"C:\\no\\such\\folder\\evtx");
  EXPECT_FALSE(nowhere.IsOpen());
  EXPECT_FALSE(nowhere.Append(1));
}

}  // namespace
