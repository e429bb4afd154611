#include "platform/files/win_file.h"
#include "platform/files/win_file_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/registry/ini_file.h"
#include "services/test_machine.h"
#include "tests/support/normal_user.h"
#include "tests/support/required_tool.h"
#include "tests/support/small_disk.h"

namespace {

using testsupport::TestMachine;

std::string ReadAll(const std::wstring& path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(1 << 16, '\0');
  DWORD read = 0;
  ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &read);
  CloseHandle(f);
  out.resize(read);
  return out;
}

TEST(WinFile, CopyOverwritesOrRefusesAndReportsMissingPieces) {
  TestMachine m;
  m.WriteFile(L"C:\\src.txt", "new");
  m.WriteFile(L"C:\\dst.txt", "old");
  EXPECT_FALSE(CopyFileW(L"C:\\src.txt", L"C:\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadAll(L"C:\\dst.txt"), "old");
  EXPECT_TRUE(CopyFileW(L"C:\\SRC.TXT", L"C:\\DST.TXT", FALSE));
  EXPECT_EQ(ReadAll(L"C:\\dst.txt"), "new");
  EXPECT_FALSE(CopyFileW(L"C:\\nope.txt", L"C:\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(L"C:\\src.txt", L"C:\\no\\such\\folder\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(WinFile, MoveAndDelete) {
  TestMachine m;
  m.WriteFile(L"C:\\a.txt", "a");
  m.WriteFile(L"C:\\b.txt", "b");
  EXPECT_FALSE(MoveFileW(L"C:\\a.txt", L"C:\\b.txt"));
  EXPECT_TRUE(MoveFileExW(L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll(L"C:\\b.txt"), "a");
  EXPECT_FALSE(PathFileExistsW(L"C:\\a.txt"));
  EXPECT_TRUE(DeleteFileW(L"C:\\B.TXT"));
  EXPECT_FALSE(DeleteFileW(L"C:\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFile, FolderCreationRecursiveAndSingle) {
  TestMachine m;
  EXPECT_EQ(SHCreateDirectoryExW(L"C:\\one\\two\\three"), static_cast<int>(ERROR_SUCCESS));
  EXPECT_TRUE(GetFileAttributesW(L"C:\\ONE\\TWO\\THREE") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(SHCreateDirectoryExW(L"C:\\one\\two"), static_cast<int>(ERROR_ALREADY_EXISTS));
  // An existing part of the path in another case is reused, not duplicated.
  EXPECT_EQ(SHCreateDirectoryExW(L"C:\\ONE\\Two\\four"), static_cast<int>(ERROR_SUCCESS));
  EXPECT_TRUE(std::filesystem::is_directory(m.root() / "drive_c" / "one" / "two" / "four"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\x\\y"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(CreateDirectoryW(L"C:\\x"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\X"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\x"));
}

TEST(WinFile, EnumerationListsDotEntriesFirstAndMatchesMasks) {
  TestMachine m;
  m.WriteFile(L"C:\\d\\A.dll", "1");
  m.WriteFile(L"C:\\d\\b.DLL", "22");
  m.WriteFile(L"C:\\d\\c.txt", "333");
  SHCreateDirectoryExW(L"C:\\d\\sub");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"C:\\D\\*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names{fd.cFileName};
  while (FindNextFileW(h, &fd)) names.push_back(fd.cFileName);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], L".");
  EXPECT_EQ(names[1], L"..");
  EXPECT_EQ(std::set<std::wstring>(names.begin() + 2, names.end()),
            (std::set<std::wstring>{L"A.dll", L"b.DLL", L"c.txt", L"sub"}));

  h = FindFirstFileW(L"C:\\d\\*.dll", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::wstring> dlls{fd.cFileName};
  std::uint64_t sizes = fd.nFileSizeLow;
  while (FindNextFileW(h, &fd)) {
    dlls.insert(fd.cFileName);
    sizes += fd.nFileSizeLow;
  }
  FindClose(h);
  EXPECT_EQ(dlls, (std::set<std::wstring>{L"A.dll", L"b.DLL"}));
  EXPECT_EQ(sizes, 3u);

  EXPECT_EQ(FindFirstFileW(L"C:\\d\\*.exe", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(L"C:\\nowhere\\*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A stale handle is refused, not followed.
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WinFile, MasksMatchEveryLetterWithoutRegardToCase) {
  TestMachine m;
  m.WriteFile(L"C:\\d\\Über.dll", "1");
  m.WriteFile(L"C:\\d\\straße.dll", "1");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"C:\\d\\ü*.DLL", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.cFileName, L"Über.dll");
  EXPECT_FALSE(FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(FindFirstFileW(L"C:\\d\\STRASS?.dll", &fd), INVALID_HANDLE_VALUE);  // "ß" is no "SS"
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFile, AttributeOverlayKeepsWindowsOnlyBits) {
  TestMachine m;
  SHCreateDirectoryExW(L"C:\\Windows\\WinSxS\\x86_foo");
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\WinSxS\\x86_foo"), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Windows\\WinSxS\\X86_FOO",
                                 FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_HIDDEN));
  platform::ReloadMachine();  // the overlay is stored in the machine, not only in memory
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\WinSxS\\x86_foo"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_HIDDEN);
  m.WriteFile(L"C:\\f.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(L"C:\\f.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing"), INVALID_FILE_ATTRIBUTES);
}

TEST(WinFile, ProcessesOfOneMachineKeepEachOthersMarks) {
  // Two copies of the program on one machine (a restart, "/uninstall") mark files each; a change
  // of one writes the marks the other has changed meanwhile as the other left them.
  TestMachine m;
  for (const wchar_t* file : {L"C:\\a.txt", L"C:\\c.txt", L"C:\\d.txt"}) m.WriteFile(file, "x");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\b"));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\a.txt", FILE_ATTRIBUTE_HIDDEN));  // this process has read the marks
  ASSERT_TRUE(SetFileAttributesW(L"C:\\d.txt", FILE_ATTRIBUTE_HIDDEN));
  const pid_t other = ::fork();
  if (other == 0) {
    _exit(SetFileAttributesW(L"C:\\b", FILE_ATTRIBUTE_READONLY) && DeleteFileW(L"C:\\d.txt") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(SetFileAttributesW(L"C:\\c.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  platform::ReloadMachine();
  EXPECT_EQ(GetFileAttributesW(L"C:\\a.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(L"C:\\b"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\b"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\c.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // The file the other deleted comes back without the mark it had.
  m.WriteFile(L"C:\\d.txt", "x");
  EXPECT_EQ(GetFileAttributesW(L"C:\\d.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

// Runs `calls` in a forked child and returns what they returned, or a note that the child did
// not end: a change stalled for good would otherwise stall the test with it. The 20 seconds are
// only a net for that fault; the calls end at once when it is absent.
std::string InChild(const std::function<std::string()>& calls) {
  int out[2];
  if (::pipe(out) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const std::string said = calls();
    if (::write(out[1], said.data(), said.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(out[1]);
  std::string said;
  for (int waited = 0; waited < 2000; ++waited) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      char buf[4096];
      for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
      ::close(out[0]);
      return said;
    }
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
  return "<the child never ended>";
}

std::string Outcome(BOOL ok) { return ok ? "ok" : "error " + std::to_string(GetLastError()); }

// The test machine moved onto a small disk of its own for one test (back on its own at the end).
struct MachineOnSmallDisk {
  explicit MachineOnSmallDisk(const TestMachine& m) : machine(m), root(at.path() / "machine"), disk(root, "64k") {}
  ~MachineOnSmallDisk() {
    platform::SetMachineRoot(machine.root());
    platform::ReloadMachine();
  }
  void Start() {
    std::filesystem::copy_file(machine.root() / "machine.ini", root / "machine.ini");
    std::filesystem::create_directories(root / "drive_c");
    platform::SetMachineRoot(root);
    platform::ReloadMachine();
  }
  // Fills the disk up with a file "filler".
  void Fill() {
    std::ofstream filler(root / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  const TestMachine& machine;
  testsupport::TempDir at;
  const std::filesystem::path root;
  testsupport::SmallDisk disk;
};

TEST(WinFile, AMarkThatCannotBeSavedFailsAndEveryEarlierMarkStays) {
  // The machine on a disk that fills up: the marks saved before stay, whole, and a change that
  // does not fit is refused with the disk's error and is not seen either.
  TestMachine m;
  MachineOnSmallDisk small(m);
  REQUIRE_TOOL(small.disk.mounted(), "mounting a small file system needs root");
  const std::filesystem::path& root = small.root;
  small.Start();
  for (const wchar_t* folder : {L"C:\\a", L"C:\\b", L"C:\\c"}) ASSERT_TRUE(CreateDirectoryW(folder));
  for (const char* file : {"f.txt", "g.txt"}) std::ofstream(root / "drive_c" / file) << "x";
  ASSERT_TRUE(SetFileAttributesW(L"C:\\a", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_HIDDEN));
  const std::string saved = testsupport::ReadHostFile(root / "attributes.tsv");
  small.Fill();
  struct Case {
    const char* name;
    std::wstring path;
    DWORD mark;
    DWORD seen;  // the attributes the path keeps
  };
  const Case cases[] = {
      {"a folder marked read-only", L"C:\\b", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_DIRECTORY},
      {"a file marked hidden and read-only", L"C:\\g.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_ARCHIVE},
      {"a folder's mark cleared", L"C:\\a", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
      {"a file's mark changed", L"C:\\f.txt", FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(SetFileAttributesW(c.path, c.mark)), "error " + std::to_string(ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesW(c.path), c.seen);
    platform::ReloadMachine();
    EXPECT_EQ(GetFileAttributesW(c.path), c.seen);
    EXPECT_EQ(GetFileAttributesW(L"C:\\a"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(testsupport::ReadHostFile(root / "attributes.tsv"), saved);
    EXPECT_EQ(testsupport::NamesIn(root), (std::set<std::string>{"attributes.tsv", "drive_c", "filler", "machine.ini"}));
  }
  // Room again: the change goes through.
  std::filesystem::remove(root / "filler");
  EXPECT_TRUE(SetFileAttributesW(L"C:\\b", FILE_ATTRIBUTE_READONLY));
}

TEST(WinFile, AMarkedEntryGoesOnAFullDiskAndItsMarkComesToNoNewEntry) {
  // Deleting is how a full disk gets room again: a marked file or folder goes (or is renamed)
  // though its mark cannot be dropped from the saved marks then, and an entry made later at its
  // path starts with no mark.
  TestMachine m;
  MachineOnSmallDisk small(m);
  REQUIRE_TOOL(small.disk.mounted(), "mounting a small file system needs root");
  const std::filesystem::path& root = small.root;
  small.Start();
  struct Case {
    const char* name;
    std::wstring path;
    bool folder;
    std::function<BOOL()> act;
  };
  const Case cases[] = {
      {"a hidden file deleted", L"C:\\f.txt", false, [] { return DeleteFileW(L"C:\\f.txt"); }},
      {"a hidden folder removed", L"C:\\d", true, [] { return RemoveDirectoryW(L"C:\\d"); }},
      {"a read-only folder renamed", L"C:\\r", true, [] { return MoveFileW(L"C:\\r", L"C:\\r2"); }},
      {"a hidden file renamed", L"C:\\g.txt", false, [] { return MoveFileW(L"C:\\g.txt", L"C:\\g2.txt"); }},
  };
  for (const Case& c : cases) {
    if (c.folder) ASSERT_TRUE(CreateDirectoryW(c.path));
    else CloseHandle(CreateFileW(c.path, GENERIC_WRITE, 0, CREATE_NEW, 0));  // empty: its going frees no room
    ASSERT_TRUE(SetFileAttributesW(c.path, c.folder && c.path == L"C:\\r" ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_HIDDEN));
  }
  small.Fill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.act()), "ok");
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
  }
  // The disk stayed full, so the marks that went are still saved.
  EXPECT_NE(testsupport::ReadHostFile(root / "attributes.tsv").find("\tdrive_c/f.txt\n"), std::string::npos);
  // Room again: what is made at those paths carries no mark, in this process or a new one.
  std::filesystem::remove(root / "filler");
  for (const bool fresh : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fresh ? ", read anew" : ""));
      if (fresh) {
        EXPECT_EQ(GetFileAttributesW(c.path), c.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
        continue;
      }
      if (c.folder) {
        EXPECT_TRUE(CreateDirectoryW(c.path));
      } else {
        HANDLE h = CreateFileW(c.path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
      }
      EXPECT_EQ(GetFileAttributesW(c.path), c.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    }
    platform::ReloadMachine();
  }
}

TEST(WinFile, ARemovalOrRenameDecidesOnTheMarksAsTheyAreInTheFile) {
  // This process read the marks before another process marked the path; the removal or rename
  // sees the other's mark, and a path that goes takes its mark with it.
  struct Case {
    const char* name;
    std::wstring path;
    bool folder;
    DWORD mark;  // what the other process sets
    std::function<BOOL()> act;
    std::string outcome;
    DWORD path_after;  // the path's attributes after the act, made anew when it went
    std::wstring moved_to;
    DWORD moved_after;
  };
  const std::string denied = "error " + std::to_string(ERROR_ACCESS_DENIED);
  const Case cases[] = {
      {"a folder marked read-only is not removed", L"C:\\s1", true, FILE_ATTRIBUTE_READONLY,
       [] { return RemoveDirectoryW(L"C:\\s1"); }, denied, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
      {"a folder removed takes its mark", L"C:\\s2", true, FILE_ATTRIBUTE_HIDDEN,
       [] { return RemoveDirectoryW(L"C:\\s2"); }, "ok", FILE_ATTRIBUTE_DIRECTORY},
      {"a folder renamed takes its mark", L"C:\\s3", true, FILE_ATTRIBUTE_READONLY,
       [] { return MoveFileW(L"C:\\s3", L"C:\\s3moved"); }, "ok", FILE_ATTRIBUTE_DIRECTORY, L"C:\\s3moved",
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
      {"a file deleted takes its mark", L"C:\\f4.txt", false, FILE_ATTRIBUTE_HIDDEN,
       [] { return DeleteFileW(L"C:\\f4.txt"); }, "ok", FILE_ATTRIBUTE_ARCHIVE},
      {"a file renamed takes its mark", L"C:\\f5.txt", false, FILE_ATTRIBUTE_SYSTEM,
       [] { return MoveFileExW(L"C:\\f5.txt", L"C:\\f5moved.txt", 0); }, "ok", FILE_ATTRIBUTE_ARCHIVE,
       L"C:\\f5moved.txt", FILE_ATTRIBUTE_SYSTEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    m.WriteFile(L"C:\\seen.txt", "x");
    if (c.folder) ASSERT_TRUE(CreateDirectoryW(c.path));
    else m.WriteFile(c.path, "x");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\seen.txt", FILE_ATTRIBUTE_HIDDEN));  // this process has read the marks
    ASSERT_EQ(InChild([&] { return Outcome(SetFileAttributesW(c.path, c.mark)); }), "ok");
    EXPECT_EQ(Outcome(c.act()), c.outcome);
    platform::ReloadMachine();  // the file as it now stands
    if (GetFileAttributesW(c.path) == INVALID_FILE_ATTRIBUTES) {
      if (c.folder) ASSERT_TRUE(CreateDirectoryW(c.path));
      else m.WriteFile(c.path, "x");
    }
    EXPECT_EQ(GetFileAttributesW(c.path), c.path_after);
    if (!c.moved_to.empty()) {
      EXPECT_EQ(GetFileAttributesW(c.moved_to), c.moved_after);
    }
    EXPECT_EQ(GetFileAttributesW(L"C:\\seen.txt"), FILE_ATTRIBUTE_HIDDEN);
  }
}

TEST(WinFile, ProcessesMarkingAtOnceLoseNoMark) {
  // Each change rewrites the whole file from what it read: were the lock between processes
  // shared, two changes would read the same file and the later save would drop the other's mark.
  TestMachine m;
  constexpr int kProcesses = 8, kMarks = 12;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kMarks; ++i) m.WriteFile(L"C:\\m\\" + std::to_wstring(p) + L"_" + std::to_wstring(i), "x");
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) < 0) _exit(3);  // all start when the gate closes
      for (int i = 0; i < kMarks; ++i)
        if (!SetFileAttributesW(L"C:\\m\\" + std::to_wstring(p) + L"_" + std::to_wstring(i), FILE_ATTRIBUTE_HIDDEN)) _exit(1);
      _exit(0);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  platform::ReloadMachine();
  int lost = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kMarks; ++i)
      lost += GetFileAttributesW(L"C:\\m\\" + std::to_wstring(p) + L"_" + std::to_wstring(i)) != FILE_ATTRIBUTE_HIDDEN;
  EXPECT_EQ(lost, 0);
}

TEST(WinFile, AProcessStoppedWhileItHoldsTheMarksLockStallsNoOtherForEver) {
  // Another process of the machine holds the lock of the marks and is stopped. A change waits a
  // bounded real time (shortened here), then fails with ERROR_TIMEOUT and changes nothing; once
  // the holder is gone, changes go through.
  TestMachine m;
  m.WriteFile(L"C:\\f.txt", "x");
  for (const wchar_t* folder : {L"C:\\marked", L"C:\\plain", L"C:\\gone"}) ASSERT_TRUE(CreateDirectoryW(folder));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\marked", FILE_ATTRIBUTE_READONLY));
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Locks the machine folder as every process of the machine does for a change of the marks.
    const int folder = ::open(m.root().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::flock(folder, LOCK_EX) != 0) _exit(1);
    ::raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;

  struct Case {
    const char* name;
    std::function<BOOL()> change;
    std::function<bool()> unchanged;
  };
  const Case cases[] = {
      {"a folder marked", [] { return SetFileAttributesW(L"C:\\plain", FILE_ATTRIBUTE_READONLY); },
       [] { return GetFileAttributesW(L"C:\\plain") == FILE_ATTRIBUTE_DIRECTORY; }},
      {"a mark cleared", [] { return SetFileAttributesW(L"C:\\marked", FILE_ATTRIBUTE_NORMAL); },
       [] { return GetFileAttributesW(L"C:\\marked") == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY); }},
      {"a folder removed", [] { return RemoveDirectoryW(L"C:\\gone"); },
       [] { return GetFileAttributesW(L"C:\\gone") == FILE_ATTRIBUTE_DIRECTORY; }},
      {"a marked folder renamed", [] { return MoveFileW(L"C:\\marked", L"C:\\moved"); },
       [] { return GetFileAttributesW(L"C:\\marked") == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY); }},
      {"a file deleted", [] { return DeleteFileW(L"C:\\f.txt"); },
       [] { return GetFileAttributesW(L"C:\\f.txt") == FILE_ATTRIBUTE_ARCHIVE; }},
  };
  const std::string said = InChild([&] {
    platform::internal::SetMarksLockWaitMs(20);
    std::string out;
    for (const Case& c : cases) {
      out += std::string(c.name) + ": " + Outcome(c.change()) + (c.unchanged() ? "" : ", changed") + "\n";
    }
    return out;
  });
  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.name) + ": error " + std::to_string(ERROR_TIMEOUT) + "\n";
  EXPECT_EQ(said, expected);

  // The holder is gone, and its lock with it.
  platform::ReloadMachine();
  for (const Case& c : cases) EXPECT_TRUE(c.unchanged()) << c.name;
  for (const Case& c : cases) EXPECT_TRUE(c.change()) << c.name;
}

TEST(WinFile, TheMarksLockWaitIsOfRealTimeWhateverTheProcessClock) {
  // Another process holds the lock of the marks for a real moment, as a save does; a process on
  // a fake clock (whose sleeps pass no real time) waits it out instead of timing out at once.
  TestMachine m;
  ASSERT_TRUE(CreateDirectoryW(L"C:\\plain"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    const int folder = ::open(m.root().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::flock(folder, LOCK_EX) != 0) _exit(1);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    ::usleep(300000);
    _exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const std::string said = InChild([] {
    platform::FakeClock clock;
    platform::SetClock(&clock);
    const std::string out = Outcome(SetFileAttributesW(L"C:\\plain", FILE_ATTRIBUTE_READONLY));
    platform::SetClock(nullptr);
    return out;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(said, "ok");
  platform::ReloadMachine();
  EXPECT_EQ(GetFileAttributesW(L"C:\\plain"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
}

TEST(WinFile, AFolderMarkedReadOnlyGuardsOnlyItself) {
  // Windows marks customised folders read-only; the mark keeps no file in them from being saved.
  TestMachine m;
  const std::wstring folder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
  m.WriteFile(folder + L"\\Config.ini", "[Setting]\r\nAutoScan=1\r\n");
  m.WriteFile(folder + L"\\x.dll", "old");
  m.WriteFile(L"C:\\cache\\x.dll", "new");
  ASSERT_TRUE(CreateDirectoryW(folder + L"\\marked"));
  ASSERT_TRUE(testsupport::GiveToNormalUser(m.root()));
  ASSERT_TRUE(SetFileAttributesW(folder, FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(folder + L"\\marked", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  platform::ReloadMachine();  // the marks are kept in the machine
  EXPECT_EQ(GetFileAttributesW(folder), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

  std::string impossible;
  const std::string done = testsupport::AsNormalUser(
      [&] {
        std::string out;
        auto note = [&out](const char* what, BOOL ok) {
          out += std::string(what) + (ok ? " ok" : " error " + std::to_string(GetLastError())) + "\n";
        };
        note("settings", WritePrivateProfileStringW(L"Setting", L"AutoScan", L"0", folder + L"\\Config.ini"));
        note("new settings file", WritePrivateProfileStringW(L"S", L"k", L"v", folder + L"\\New.ini"));
        note("repair copy", CopyFileW(L"C:\\cache\\x.dll", folder + L"\\x.dll", FALSE));
        note("new copy", CopyFileW(L"C:\\cache\\x.dll", folder + L"\\y.dll", FALSE));
        note("rename", MoveFileW(folder + L"\\y.dll", folder + L"\\z.dll"));
        note("delete", DeleteFileW(folder + L"\\z.dll"));
        note("new folder", CreateDirectoryW(folder + L"\\sub"));
        note("marked folder removed", RemoveDirectoryW(folder + L"\\marked"));
        return out;
      },
      &impossible);
  REQUIRE_TOOL(impossible.empty(), impossible);
  EXPECT_EQ(done,
            "settings ok\nnew settings file ok\nrepair copy ok\nnew copy ok\nrename ok\ndelete ok\nnew folder ok\n"
            "marked folder removed error 5\n");
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"AutoScan", 1, folder + L"\\Config.ini"), 0u);
  EXPECT_EQ(m.ReadFile(folder + L"\\x.dll"), "new");
  EXPECT_EQ(GetFileAttributesW(folder), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

  // Without its mark the folder goes.
  ASSERT_TRUE(SetFileAttributesW(folder + L"\\marked", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(folder + L"\\marked"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryW(folder + L"\\marked"));
}

TEST(WinFile, ShareModesAreEnforcedBetweenHandles) {
  TestMachine m;
  HANDLE held = CreateFileW(L"C:\\log.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(L"C:\\LOG.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(L"C:\\log.txt"));
  CloseHandle(held);

  HANDLE r1 = CreateFileW(L"C:\\log.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  HANDLE r2 = CreateFileW(L"C:\\log.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_NE(r1, INVALID_HANDLE_VALUE);
  EXPECT_NE(r2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(L"C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  CloseHandle(r1);
  CloseHandle(r2);
  EXPECT_FALSE(CloseHandle(r2));
}

TEST(WinFile, HandlesReadWriteSeekAndSize) {
  TestMachine m;
  HANDLE f = CreateFileW(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "hello world", 11, &n));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(f, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n));  // end of file: success with 0 bytes
  EXPECT_EQ(n, 0u);
  LONGLONG size = 0;
  ASSERT_TRUE(GetFileSizeEx(f, &size));
  EXPECT_EQ(size, 11);
  CloseHandle(f);
  EXPECT_EQ(CreateFileW(L"C:\\data.bin", GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  f = CreateFileW(L"C:\\data.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(f);
  EXPECT_EQ(std::filesystem::file_size(m.Host(L"C:\\data.bin")), 0u);
  for (DWORD creation : {CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
    EXPECT_EQ(CreateFileW(L"C:\\no\\dir\\x", GENERIC_WRITE, 0, creation, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << creation;
  }
  EXPECT_EQ(CreateFileW(L"C:\\missing.bin", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFile, MapsAWholeFileReadOnly) {
  TestMachine m;
  m.WriteFile(L"C:\\m.bin", "MZ-mapped");
  HANDLE f = CreateFileW(L"C:\\m.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  HANDLE map = CreateFileMappingReadOnly(f);
  ASSERT_NE(map, nullptr);
  CloseHandle(f);
  std::uint64_t size = 0;
  const void* view = MapViewOfFileReadOnly(map, &size);
  CloseHandle(map);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(view), size), "MZ-mapped");
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));

  m.WriteFile(L"C:\\empty.bin", "");
  f = CreateFileW(L"C:\\empty.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_EQ(CreateFileMappingReadOnly(f), nullptr);
  CloseHandle(f);
}

TEST(WinFile, FileTimeConversion) {
  EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(1700000000)), 1700000000);
  FILETIME epoch = UnixSecondsToFileTime(0);
  EXPECT_EQ((static_cast<std::uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ull);
}

}  // namespace
