// Files put in place whole or not at all: a full disk, a killed writer, and the replacement's
// own refusals leave the old file byte for byte and no temporary a scan would count; what a
// killed writer left goes with the next replacement in its folder; a handle that lets others
// write does not stop a replacement, and one that writes keeps writing into the file; a symbolic
// link is written through to a file, never onto a pipe, device or socket.
#include "platform/files/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/files/win_file_internal.h"
#include "platform/process/process_start.h"
#include "platform/registry/ini_file.h"
#include "platform/text/text.h"
#include "services/test_machine.h"
#include "tests/support/normal_user.h"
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

// ---- temporaries a killed writer left ----

// The names in a host folder that are temporaries of a replacement.
std::set<std::string> TemporariesIn(const fs::path& folder) {
  std::set<std::string> found;
  for (const std::string& name : NamesIn(folder))
    if (name.rfind(".~rvd|", 0) == 0) found.insert(name);
  return found;
}

// The temporary that appeared in `folder` since `before`; empty when none or several did.
std::string NewTemporary(const fs::path& folder, const std::set<std::string>& before) {
  std::string found;
  for (const std::string& name : TemporariesIn(folder)) {
    if (before.count(name)) continue;
    if (!found.empty()) return {};
    found = name;
  }
  return found;
}

// A child process that starts a replacement of `target` and writes into it, then is killed
// part-way (`killed`) or waits, still writing, until the test kills it. Returns its number once
// its temporary is there.
pid_t StartWriter(const std::wstring& target, bool killed) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    HANDLE h = CreateReplacementFileW(target);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, "part", 4, &written)) _exit(1);
    if (killed) ::raise(SIGKILL);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  if (killed) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) return -1;
  } else if (::read(ready[0], &c, 1) != 1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  ::close(ready[0]);
  return child;
}

// A process number whose process has ended, with the start time the host gave while it ran.
struct EndedProcess {
  pid_t pid = -1;
  std::string start;
};

EndedProcess EndAProcess() {
  EndedProcess ended;
  ended.pid = ::fork();
  if (ended.pid == 0) {
    for (;;) ::pause();
  }
  ended.start = platform::ProcessStartTime(ended.pid);
  ::kill(ended.pid, SIGKILL);
  ::waitpid(ended.pid, nullptr, 0);
  return ended;
}

TEST(FileReplace, TheNextReplacementInAFolderRemovesTheTemporariesOfWritersThatEnded) {
  TestMachine machine;
  const EndedProcess ended = EndAProcess();
  ASSERT_FALSE(ended.start.empty());
  const std::string own = std::to_string(::getpid());
  const std::string own_start = platform::ProcessStartTime(::getpid());
  std::vector<pid_t> writers;  // still running; killed at the end
  HANDLE own_open = INVALID_HANDLE_VALUE;

  struct Case {
    const char* name;
    // Leaves a temporary beside `target` in `folder` and returns its name.
    std::function<std::string(const fs::path& folder, const std::wstring& target)> leave;
    bool removed;
    bool swept_by_another_user = false;  // the replacement that sweeps runs as nobody
  };
  auto named = [](const std::string& name) {
    return [name](const fs::path& folder, const std::wstring&) {
      std::ofstream(folder / name) << "part";
      return name;
    };
  };
  auto writer = [&](bool killed) {
    return [&writers, killed](const fs::path& folder, const std::wstring& target) {
      const std::set<std::string> before = TemporariesIn(folder);
      const pid_t pid = StartWriter(target, killed);
      if (pid > 0 && !killed) writers.push_back(pid);
      return pid > 0 ? NewTemporary(folder, before) : std::string();
    };
  };
  const Case cases[] = {
      {"a writer killed part-way", writer(true), true},
      {"a writer still writing", writer(false), false},
      {"this process's replacement, not yet committed",
       [&](const fs::path& folder, const std::wstring& target) {
         const std::set<std::string> before = TemporariesIn(folder);
         own_open = CreateReplacementFileW(target + L".other");
         return NewTemporary(folder, before);
       },
       false},
      {"a writer whose number a later process got", named(".~rvd|" + own + "-" + own_start + "0-1"), true},
      {"an ended writer named without its start time", named(".~rvd|" + std::to_string(ended.pid) + "-3"), true},
      {"a running writer named without its start time", named(".~rvd|" + own + "-3"), false},
      {"a name of another shape", named(".~rvd|" + std::to_string(ended.pid) + "-1-2-3"), false},
      {"a name without a writer", named(".~rvd|notes"), false},
      {"another user's writer, still writing", writer(false), false, true},
      {"another user's writer, killed part-way", writer(true), true, true},
  };
  int folder_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.swept_by_another_user && ::geteuid() != 0) {
      std::fprintf(stderr, "skipped (the writer would be the developer's own user): %s\n", c.name);
      continue;
    }
    // A folder of its own: a process sweeps a folder once.
    const std::wstring folder = L"C:\\sweep" + std::to_wstring(++folder_number);
    const std::wstring target = folder + L"\\list.dat";
    machine.WriteFile(target, "old");
    const fs::path host = machine.Host(folder);
    const std::string left = c.leave(host, target);
    ASSERT_FALSE(left.empty());
    ASSERT_TRUE(fs::exists(host / left));

    if (c.swept_by_another_user) {
      ASSERT_TRUE(testsupport::GiveToNormalUser(machine.root()));
      std::string impossible;
      const std::string done = testsupport::AsNormalUser(
          [&] { return ReplaceFileContentsW(target, "new", FALSE) ? std::string("ok") : std::to_string(GetLastError()); },
          &impossible);
      ASSERT_TRUE(impossible.empty()) << impossible;
      EXPECT_EQ(done, "ok");
    } else {
      EXPECT_TRUE(ReplaceFileContentsW(target, "new", FALSE));
    }
    EXPECT_EQ(machine.ReadFile(target), "new");
    EXPECT_EQ(fs::exists(host / left), !c.removed) << left;
    EXPECT_EQ(TemporariesIn(host).size(), c.removed ? 0u : 1u);
  }
  // The replacement the sweep passed over still goes in place.
  ASSERT_NE(own_open, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CommitReplacementFile(own_open, FALSE));
  CloseHandle(own_open);
  for (pid_t pid : writers) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// ---- another handle open on the target ----

TEST(FileReplace, AHandleThatLetsOthersWriteDoesNotStopAWrite) {
  // What Windows lets through: an INI write opens its file for reading and writing, sharing
  // both; a copy opens its target for writing and its source for reading, sharing reading and
  // writing; a handle that neither reads nor writes refuses nothing.
  struct Case {
    const char* name;
    DWORD access, share;
    bool ini_written, copied_onto, copied_from;
  };
  constexpr DWORD R = FILE_SHARE_READ, W = FILE_SHARE_WRITE, D = FILE_SHARE_DELETE;
  const Case cases[] = {
      {"reader sharing reading and writing", GENERIC_READ, R | W, true, true, true},
      {"reader sharing everything", GENERIC_READ, R | W | D, true, true, true},
      {"writer sharing reading and writing", GENERIC_WRITE, R | W, true, true, true},
      {"reader sharing reading", GENERIC_READ, R, false, false, true},
      {"writer sharing reading", GENERIC_WRITE, R, false, false, true},
      {"reader sharing writing", GENERIC_READ, W, false, true, false},
      {"reader sharing reading and deleting", GENERIC_READ, R | D, false, false, true},
      {"writer sharing nothing", GENERIC_READ | GENERIC_WRITE, 0, false, false, false},
      {"handle for neither reading nor writing", 0, 0, true, true, true},
  };
  TestMachine machine;
  const std::wstring ini = L"C:\\app\\Config.ini", onto = L"C:\\app\\onto.dll", from = L"C:\\app\\from.dll";
  const std::wstring copied = L"C:\\app\\copied.dll";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held_while = [&](const std::wstring& file, const std::function<BOOL()>& write) {
      HANDLE holder = CreateFileW(file, c.access, c.share, OPEN_EXISTING, 0);
      EXPECT_NE(holder, INVALID_HANDLE_VALUE);
      const BOOL done = write();
      const DWORD error = GetLastError();
      CloseHandle(holder);
      if (!done) {
        EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
      }
      return done != FALSE;
    };
    machine.WriteFile(ini, "[Setting]\r\nAutoScan=1\r\n");
    EXPECT_EQ(held_while(ini, [&] { return WritePrivateProfileStringW(L"Setting", L"AutoScan", L"0", ini); }),
              c.ini_written);
    EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"AutoScan", 7, ini), c.ini_written ? 0u : 1u);

    machine.WriteFile(onto, "old");
    machine.WriteFile(from, "new");
    EXPECT_EQ(held_while(onto, [&] { return CopyFileW(from, onto, FALSE); }), c.copied_onto);
    EXPECT_EQ(machine.ReadFile(onto), c.copied_onto ? "new" : "old");

    DeleteFileW(copied);
    EXPECT_EQ(held_while(from, [&] { return CopyFileW(from, copied, FALSE); }), c.copied_from);
    EXPECT_EQ(machine.ReadFile(copied), c.copied_from ? "new" : "");
    EXPECT_TRUE(TemporariesIn(machine.Host(L"C:\\app")).empty());
  }
}


TEST(FileReplace, AHolderThatWritesKeepsWritingIntoTheFile) {
  // Windows writes a file that a writer holds in place, so what the holder writes afterwards is
  // in the file; a replacement renamed over it would leave the holder writing into a file that
  // no name reaches any more. A reader that shares writing does not hold the write back.
  struct Holder {
    const char* name;
    DWORD access, share;
  };
  constexpr DWORD R = FILE_SHARE_READ, W = FILE_SHARE_WRITE, D = FILE_SHARE_DELETE;
  const Holder holders[] = {
      {"writer sharing reading and writing", GENERIC_WRITE, R | W},
      {"reader and writer sharing reading and writing", GENERIC_READ | GENERIC_WRITE, R | W},
      {"writer sharing everything", GENERIC_WRITE, R | W | D},
      {"writer sharing writing", GENERIC_WRITE, W},  // lets a copy through, not an INI write
      {"reader sharing reading and writing", GENERIC_READ, R | W},
  };
  struct Writer {
    const char* name;
    std::wstring target;
    std::string old_bytes, new_bytes;
    std::function<BOOL()> write;
  };
  TestMachine machine;
  const std::string big = Bytes(200 << 10, 'N');
  machine.WriteFile(L"C:\\cache\\new.dll", big);
  const Writer writers[] = {
      {"CopyFileW", L"C:\\app\\x.dll", Bytes(300 << 10, 'O'), big,
       [] { return CopyFileW(L"C:\\cache\\new.dll", L"C:\\app\\x.dll", FALSE); }},
      {"INI write", L"C:\\app\\Config.ini", "[Setting]\r\nAutoScan=1\r\n", "[Setting]\r\nAutoScan=0\r\n",
       [] { return WritePrivateProfileStringW(L"Setting", L"AutoScan", L"0", L"C:\\app\\Config.ini"); }},
      {"ReplaceFileContentsW", L"C:\\app\\list.dat", "old list", "new list, longer than the old",
       [] { return ReplaceFileContentsW(L"C:\\app\\list.dat", "new list, longer than the old", TRUE); }},
      {"a replacement handle", L"C:\\app\\setup.exe", Bytes(1000, 'o'), "MZ",
       [] {
         HANDLE h = CreateReplacementFileW(L"C:\\app\\setup.exe");
         DWORD written = 0;
         const BOOL done = h != INVALID_HANDLE_VALUE && WriteFile(h, "MZ", 2, &written) && CommitReplacementFile(h, FALSE);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return done;
       }},
  };
  for (const Writer& w : writers) {
    for (const Holder& h : holders) {
      SCOPED_TRACE(std::string(w.name) + ", " + h.name);
      machine.WriteFile(w.target, w.old_bytes);
      HANDLE holder = CreateFileW(w.target, h.access, h.share, OPEN_EXISTING, 0);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
      const BOOL done = w.write();
      const DWORD error = GetLastError();
      std::string expected = done ? w.new_bytes : w.old_bytes;
      if (h.access & GENERIC_WRITE) {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(holder, "#", 1, &written));
        expected[0] = '#';
      }
      CloseHandle(holder);
      if (!done) {
        // Only a holder that does not share reading stops the INI write, which reads the file.
        EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(std::string(w.name) == "INI write" && !(h.share & R));
      }
      EXPECT_TRUE(machine.ReadFile(w.target) == expected) << machine.ReadFile(w.target).substr(0, 40);
      EXPECT_TRUE(TemporariesIn(machine.Host(L"C:\\app")).empty());
    }
  }
}

TEST(FileReplace, AWriteThatAWriterHoldsInPlaceFailsWholeOnAFullDisk) {
  // Written in place, the new bytes must fit beside the old ones' blocks before the first one
  // is written: a disk that cannot hold them leaves the old file as it was. Here the copy fits
  // beside the old file, but the old one grown to its size does not fit beside the copy.
  TestMachine machine;
  machine.WriteFile(L"C:\\new.dll", Bytes(140 << 10, 'N'));
  const fs::path small = machine.Host(L"C:\\small");
  SmallDisk disk(small, "256k");
  REQUIRE_TOOL(disk.mounted(), "mounting a small file system needs root");
  const std::string old_bytes = Bytes(10 << 10, 'O');
  machine.WriteFile(L"C:\\small\\x.dll", old_bytes);
  HANDLE holder = CreateFileW(L"C:\\small\\x.dll", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFileW(L"C:\\new.dll", L"C:\\small\\x.dll", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(holder);
  EXPECT_TRUE(machine.ReadFile(L"C:\\small\\x.dll") == old_bytes);
  EXPECT_TRUE(TemporariesIn(small).empty());
}

// ---- symbolic links ----

TEST(FileReplace, AWriteThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  TestMachine machine;
  testsupport::TempDir outside;
  const fs::path app = machine.Host(L"C:\\app"), lib = machine.Host(L"C:\\lib");
  struct Case {
    const char* name;
    std::wstring written;  // a Windows path in C:\app
    fs::path file;         // the host file that takes the new bytes
    fs::path unchanged;    // another host file that keeps the old bytes, or none
  };
  const Case cases[] = {
      {"a link beside its file", L"C:\\app\\link.dll", app / "real.dll", {}},
      {"a link into another folder", L"C:\\app\\up.dll", lib / "lib.dll", {}},
      {"a link out of the machine folder", L"C:\\app\\out.dll", outside.path() / "ext.dll", {}},
      {"a link to a link", L"C:\\app\\chain.dll", app / "real.dll", {}},
      {"a link to a file not there yet", L"C:\\app\\ahead.dll", lib / "new.dll", {}},
      {"one of two names of a file", L"C:\\app\\hard.dll", app / "hard.dll", app / "hard2.dll"},
  };
  // The links as they stand before every write.
  const std::pair<const char*, fs::path> links[] = {
      {"link.dll", "real.dll"},       {"up.dll", "../lib/lib.dll"}, {"out.dll", outside.path() / "ext.dll"},
      {"chain.dll", "link.dll"},      {"ahead.dll", "../lib/new.dll"},
  };
  auto lay_out = [&] {
    fs::remove_all(app);
    fs::remove_all(lib);
    fs::remove(outside.path() / "ext.dll");
    for (const fs::path& file : {app / "real.dll", lib / "lib.dll", outside.path() / "ext.dll", app / "hard2.dll"}) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "old";
    }
    fs::create_hard_link(app / "hard2.dll", app / "hard.dll");
    for (const auto& [name, to] : links) fs::create_symlink(to, app / name);
  };
  machine.WriteFile(L"C:\\new.dll", "new");

  // Each writer puts "new" at the path; the temporary is checked while it is open.
  struct Writer {
    const char* name;
    std::function<bool(const std::wstring& path, const fs::path& file)> write;
  };
  const Writer writers[] = {
      {"CopyFileW", [](const std::wstring& path, const fs::path&) { return CopyFileW(L"C:\\new.dll", path, FALSE) != FALSE; }},
      {"a replacement",
       [&](const std::wstring& path, const fs::path& file) {
         const std::set<std::string> beside_link = NamesIn(app);
         HANDLE h = CreateReplacementFileW(path);
         DWORD written = 0;
         if (h == INVALID_HANDLE_VALUE || !WriteFile(h, "new", 3, &written)) return false;
         // The temporary lies beside the file, not beside the link.
         EXPECT_EQ(TemporariesIn(file.parent_path()).size(), 1u);
         if (file.parent_path() != app) {
           EXPECT_EQ(NamesIn(app), beside_link);
         }
         const BOOL committed = CommitReplacementFile(h, TRUE);
         CloseHandle(h);
         return committed != FALSE;
       }},
  };
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      lay_out();
      EXPECT_TRUE(w.write(c.written, c.file));
      EXPECT_EQ(testsupport::ReadHostFile(c.file), "new");
      if (!c.unchanged.empty()) {
        EXPECT_EQ(testsupport::ReadHostFile(c.unchanged), "old");
      }
      // Every link stays the link it was.
      for (const auto& [name, to] : links) {
        EXPECT_TRUE(fs::is_symlink(app / name)) << name;
        if (fs::is_symlink(app / name)) {
          EXPECT_EQ(fs::read_symlink(app / name), to) << name;
        }
      }
      EXPECT_EQ(machine.ReadFile(c.written), "new");
      for (const fs::path& folder : {app, lib, outside.path()}) EXPECT_TRUE(TemporariesIn(folder).empty()) << folder;
    }
  }
}

TEST(FileReplace, ALinkToAPipeADeviceOrASocketIsRefusedAndLeftAsItWas) {
  // Nothing at such a node is a file to put in place: writing through would feed a pipe or a
  // device, renaming over it would replace the node (as root, a link to the host's /dev/null
  // would take /dev/null away). A node of the test's own stands for each kind.
  TestMachine machine;
  testsupport::TempDir nodes;
  const fs::path app = machine.Host(L"C:\\app");
  fs::create_directories(app);
  machine.WriteFile(L"C:\\new.dll", "new");
  struct Node {
    const char* name;
    std::function<bool(const fs::path&)> make;
    fs::file_type type;
  };
  const Node kinds[] = {
      {"named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, fs::file_type::fifo},
      {"socket",
       [](const fs::path& p) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
         const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
         ::close(s);
         return bound;
       },
       fs::file_type::socket},
      {"character device (the null device's numbers)",
       [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       fs::file_type::character},
  };
  struct Writer {
    const char* name;
    std::function<BOOL(const std::wstring&)> write;
  };
  const Writer writers[] = {
      {"CopyFileW", [](const std::wstring& p) { return CopyFileW(L"C:\\new.dll", p, FALSE); }},
      {"INI write", [](const std::wstring& p) { return WritePrivateProfileStringW(L"S", L"k", L"v", p); }},
      {"ReplaceFileContentsW", [](const std::wstring& p) { return ReplaceFileContentsW(p, "new", TRUE); }},
      {"a replacement handle",
       [](const std::wstring& p) {
         HANDLE h = CreateReplacementFileW(p);
         if (h == INVALID_HANDLE_VALUE) return FALSE;
         const BOOL done = CommitReplacementFile(h, FALSE);
         CloseHandle(h);
         return done;
       }},
  };
  for (const Node& kind : kinds) {
    const fs::path node = nodes.path() / "node";
    fs::remove(node);
    if (!kind.make(node)) {
      ADD_FAILURE() << "cannot make a " << kind.name << " here";
      continue;
    }
    fs::remove(app / "link.dll");
    fs::remove(app / "chain.dll");
    fs::create_symlink(node, app / "link.dll");
    fs::create_symlink("link.dll", app / "chain.dll");
    for (const Writer& w : writers) {
      for (const wchar_t* path : {L"C:\\app\\link.dll", L"C:\\app\\chain.dll"}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + w.name + ", " + text::WideToUtf8(path));
        EXPECT_FALSE(w.write(path));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(fs::symlink_status(node).type(), kind.type);
        EXPECT_EQ(fs::read_symlink(app / "link.dll"), node);
        EXPECT_TRUE(TemporariesIn(app).empty());
        EXPECT_TRUE(TemporariesIn(nodes.path()).empty());
      }
    }
  }
  // The host's own null device was never touched.
  EXPECT_EQ(fs::symlink_status("/dev/null").type(), fs::file_type::character);
  // A link to a plain file is still written through.
  std::ofstream(nodes.path() / "plain.dll") << "old";
  fs::remove(app / "link.dll");
  fs::create_symlink(nodes.path() / "plain.dll", app / "link.dll");
  EXPECT_TRUE(CopyFileW(L"C:\\new.dll", L"C:\\app\\link.dll", FALSE));
  EXPECT_EQ(testsupport::ReadHostFile(nodes.path() / "plain.dll"), "new");
}

}  // namespace

TEST(FileReplace, AWriteInPlaceTouchesOnlyTheFileItChecked) {
  // Between the check of the target and its open for the write in place, another node can take
  // the path. Such a node is left as it is, and a pipe with no reader is not waited on.
  testsupport::TempDir dir;
  const fs::path bytes_path = dir.path() / "bytes", target = dir.path() / "target", other = dir.path() / "other";
  std::ofstream(bytes_path) << "new";
  struct Case {
    const char* name;
    std::function<void()> swap;  // what takes the target's path after its check
    std::string kept;            // the bytes the checked file keeps
  };
  const Case cases[] = {
      {"the checked file itself", [] {}, "new"},
      {"a pipe", [&] { ASSERT_EQ(::unlink(target.c_str()), 0); ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); }, "old"},
      {"another file", [&] { std::ofstream(other) << "theirs"; fs::rename(other, target); }, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    std::ofstream(target) << "old";
    struct stat checked;
    ASSERT_EQ(::stat(target.c_str(), &checked), 0);
    const int keep = ::open(target.c_str(), O_RDONLY);  // the checked file, whatever takes its path
    c.swap();
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(5);  // a wait on the pipe ends the child rather than the test run
      const int bytes = ::open(bytes_path.c_str(), O_RDONLY);
      const DWORD error = platform::internal::WriteInPlace(bytes, target.string(), checked, false);
      const std::string out = error ? "error " + std::to_string(error) : "ok";
      if (::write(said[1], out.data(), out.size()) < 0) _exit(2);
      _exit(0);
    }
    ::close(said[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string out(64, '\0');
    const ssize_t n = ::read(said[0], out.data(), out.size());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(said[0]);
    const std::string expected =
        c.kept == "new" ? std::string("ok") : "error " + std::to_string(ERROR_ACCESS_DENIED);
    EXPECT_EQ(out, expected) << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
    char buf[16] = {};
    ASSERT_GE(::pread(keep, buf, sizeof buf - 1, 0), 0);
    ::close(keep);
    EXPECT_EQ(std::string(buf), c.kept);
    struct stat now;
    ASSERT_EQ(::lstat(target.c_str(), &now), 0);
    if (c.kept == "old") EXPECT_NE(now.st_ino, checked.st_ino);
  }
}
