// Files put in place whole or not at all: a full disk, a killed writer, and the replacement's
// own refusals leave the old file byte for byte and no temporary a scan would count.
#include "platform/files/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/registry/ini_file.h"
#include "services/test_machine.h"
#include "tests/support/required_tool.h"
#include "tests/support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using testsupport::SmallDisk;
using testsupport::NamesIn;
using testsupport::TestMachine;

// Bytes that differ at every offset between two versions, so a mix of them shows.
std::string Bytes(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

// What a scan's walk of the folder counts as libraries.
std::set<std::wstring> DllNames(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(folder + L"\\*.dll", &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.insert(found.cFileName);
  while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

TEST(FileReplace, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  // A 256 KiB disk holding the old file; the new one does not fit even where the old one lies.
  struct Case {
    const char* name;
    std::wstring target;
    std::string old_bytes;
    std::function<BOOL()> write;
  };
  TestMachine machine;
  const std::string ini = "[Setting]\r\nAutoScan=1\r\nNote=" + std::string(100 << 10, 'n') + "\r\n[General]\r\nCanUpdate=1\r\n";
  machine.WriteFile(L"C:\\new.dll", Bytes(300 << 10, 'N'));
  const Case cases[] = {
      {"library copied over an older one", L"C:\\small\\x.dll", Bytes(100 << 10, 'O'),
       [] { return CopyFileW(L"C:\\new.dll", L"C:\\small\\x.dll", FALSE); }},
      {"settings written", L"C:\\small\\Config.ini", ini,
       [] { return WritePrivateProfileStringW(L"Setting", L"Big", std::wstring(200 << 10, L'b'), L"C:\\small\\Config.ini"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path small = machine.Host(L"C:\\small");
    SmallDisk disk(small, "256k");
    REQUIRE_TOOL(disk.mounted(), "mounting a small file system needs root");
    machine.WriteFile(c.target, c.old_bytes);
    const std::set<std::string> before = NamesIn(small);

    EXPECT_FALSE(c.write());
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(machine.ReadFile(c.target) == c.old_bytes);
    EXPECT_EQ(NamesIn(small), before);
  }
}

TEST(FileReplace, AKilledCopyLeavesTheOldLibraryOrTheNewOneWhole) {
  TestMachine machine;
  const std::wstring folder = L"C:\\Program Files\\App";
  const std::wstring target = folder + L"\\big.dll";
  const std::string old_bytes = Bytes(512 << 10, 'o');
  const std::string new_bytes = Bytes(2 << 20, 'n');
  machine.WriteFile(L"C:\\work\\big.dll", new_bytes);
  machine.WriteFile(target, old_bytes);
  const fs::path host_folder = machine.Host(folder);
  const std::set<std::string> names = NamesIn(host_folder);

  // One child copies. Its own timer sends it SIGKILL `delay` after it starts, so the moment does
  // not hang on when a busy machine lets this process run (or the copy is left to finish).
  auto round = [&](std::chrono::microseconds delay, bool kill_it) {
    machine.WriteFile(target, old_bytes);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      if (kill_it) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGKILL;
        timer_t timer;
        itimerspec at{};
        const long us = std::max<long>(1, delay.count());
        at.it_value.tv_sec = us / 1000000;
        at.it_value.tv_nsec = (us % 1000000) * 1000;
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 || ::timer_settime(timer, 0, &at, nullptr) != 0) _exit(2);
      }
      _exit(CopyFileW(L"C:\\work\\big.dll", target, FALSE) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool as_meant = kill_it ? (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!as_meant) return std::chrono::microseconds(-1);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  };

  // A copy left alone puts the new library in place: how long it takes spreads the kills.
  const auto whole = round({}, false);
  ASSERT_GT(whole.count(), 0);
  ASSERT_TRUE(machine.ReadFile(target) == new_bytes);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, whole.count() + whole.count() / 4);
  int old_kept = 0, new_whole = 0;
  for (int i = 0; i < 12; ++i) {
    const auto delay = std::chrono::microseconds(i == 0 ? 0 : moment(random));
    ASSERT_GE(round(delay, true).count(), 0) << "the child neither copied nor was killed";
    const std::string now = machine.ReadFile(target);
    if (now == old_bytes) {
      ++old_kept;
    } else if (now == new_bytes) {
      ++new_whole;
    } else {
      ADD_FAILURE() << "torn library of " << now.size() << " bytes after a kill " << delay.count() << " us in";
    }
    // What a kill leaves behind is no library to a scan.
    EXPECT_EQ(DllNames(folder), (std::set<std::wstring>{L"big.dll"}));
    for (const std::string& name : NamesIn(host_folder)) {
      if (names.count(name)) continue;
      EXPECT_EQ(name.rfind(".~rvd|", 0), 0u) << name;
      fs::remove(host_folder / name);
    }
  }
  // At least the kill at once came before the copy ended.
  EXPECT_GT(old_kept, 0) << new_whole << " rounds ended with the new library";
}

TEST(FileReplace, AReplacementThatIsNotCommittedChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // between writing the temporary and committing it
    bool commit;
    DWORD error;  // of the commit; 0 when it succeeds
  };
  TestMachine machine;
  const std::wstring target = L"C:\\data\\list.dat";
  HANDLE holder = INVALID_HANDLE_VALUE;
  const Case cases[] = {
      {"closed without a commit", [] {}, false, 0},
      {"target made read-only", [&] { SetFileAttributesW(target, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN); }, true, ERROR_ACCESS_DENIED},
      {"target held by a reader", [&] { holder = CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0); },
       true, ERROR_SHARING_VIOLATION},
      {"committed", [] {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.WriteFile(target, "old");
    ASSERT_TRUE(SetFileAttributesW(target, FILE_ATTRIBUTE_HIDDEN));
    const std::set<std::string> before = NamesIn(machine.Host(L"C:\\data"));
    HANDLE h = CreateReplacementFileW(target);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "new", 3, &written));
    c.meanwhile();
    const BOOL committed = c.commit && CommitReplacementFile(h, TRUE);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    holder = INVALID_HANDLE_VALUE;

    const bool replaced = c.commit && c.error == 0;
    EXPECT_EQ(committed != FALSE, replaced);
    if (c.commit && !replaced) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(machine.ReadFile(target), replaced ? "new" : "old");
    // The file keeps its Windows-only attributes, and no temporary stays beside it.
    EXPECT_NE(GetFileAttributesW(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(NamesIn(machine.Host(L"C:\\data")), before);
    SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_EQ(CreateReplacementFileW(L"C:\\no such folder\\x.dat"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
