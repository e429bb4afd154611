/*
 * Tests for process starts, waits, events, command-line splitting, shell execution, drops and file
 * dialogs, each run inside a TestMachine whose Windows paths map to host files. The ProcessTest
 * fixture puts an executable script at C:\Tools\run.sh and clears the launch record before each
 * test; ShellTest also clears the ShellExecute record. The script writes its RAVENDEL_COMMAND_LINE
 * and then each argument in brackets to out.txt, and the tests compare that file with what they
 * expect. Tests that count recorded launches or calls depend on these clears.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "services/test_machine.h"

namespace {

// A script inside the machine that writes its command line and arguments to out.txt beside
// itself, then waits until the flag file given as $1 (if any) exists.
constexpr char kScript[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/out.txt\"\n"
    "printf '%s\\n' \"$RAVENDEL_COMMAND_LINE\" > \"$out\"\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
    "if [ -n \"$1\" ] && [ \"$1\" != \"--exit\" ]; then while [ ! -f \"$1\" ]; do sleep 0.01; done; fi\n"
    "[ \"$1\" = \"--exit\" ] && exit \"$2\"\n"
    "exit 0\n";

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile(L"C:\\Tools\\run.sh", kScript);
    // Owner execute permission is what makes the script pass the X_OK check; plain.sh in
    // FailuresSayWhy lacks it and fails with ERROR_ACCESS_DENIED.
    std::filesystem::permissions(machine_.Host(L"C:\\Tools\\run.sh"),
                                 std::filesystem::perms::owner_all);
    // The launch record is process-wide, so it is cleared here for the counts later in a test to
    // start at zero.
    platform::ClearLaunchedProcesses();
  }
  std::string Output() const { return machine_.ReadFile(L"C:\\Tools\\out.txt"); }
  testsupport::TestMachine machine_;
};

TEST_F(ProcessTest, StartsAProgramWithItsCommandLineAndWaits) {
  // Traced through the split: after the program name come --exit, 3, "two words" as one argument,
  // and a\"b, where one backslash before a quote gives a literal quote, so a"b. The script then
  // exits with $2, which is 3.
  std::wstring line = L"\"C:\\Tools\\run.sh\" --exit 3 \"two words\" a\\\"b";
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  EXPECT_TRUE(CloseHandle(pi.hThread));
  // The first line of out.txt is the command line passed through unchanged, and the bracketed
  // lines are the split arguments.
  EXPECT_EQ(Output(), "\"C:\\Tools\\run.sh\" --exit 3 \"two words\" a\\\"b\n"
                      "[--exit]\n[3]\n[two words]\n[a\"b]\n");
  auto launches = platform::LaunchedProcesses();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].application, L"C:\\Tools\\run.sh");
  EXPECT_TRUE(launches[0].started);
}

TEST_F(ProcessTest, AWaitTimesOutWhileTheProcessRuns) {
  std::wstring flag = machine_.Host(L"C:\\Tools\\flag").wstring();
  // The line's first token is relative, but the explicit application path wins. The flag is a host
  // path given as $1, so the script polls until the test creates it.
  std::wstring line = L"run.sh \"" + flag + L"\"";
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(L"C:\\Tools\\run.sh", buffer.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, L"C:\\Tools", &si, &pi));
  // A zero wait looks once and times out while the script is still polling for the flag.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  std::ofstream(machine_.Host(L"C:\\Tools\\flag")) << "go";
  // The thread handle shares the process's state, so it becomes signalled when the process ends.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, FailuresSayWhy) {
  // Four bytes beginning with MZ count as a Windows program, and the test machine names no runner;
  // plain.sh is written without execute permission.
  machine_.WriteFile(L"C:\\Tools\\setup.exe", std::string("MZ\x90\0", 4));
  machine_.WriteFile(L"C:\\Tools\\plain.sh", "#!/bin/sh\nexit 0\n");
  machine_.WriteFile(L"C:\\Tools\\notes.txt", "hello");
  struct Case {
    const wchar_t* app;
    DWORD error;
  } cases[] = {{L"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND},
               {L"C:\\Tools\\setup.exe", ERROR_BAD_EXE_FORMAT},  // no runner in machine.ini
               {L"C:\\Tools\\plain.sh", ERROR_ACCESS_DENIED},    // not executable
               {L"C:\\Tools\\notes.txt", ERROR_BAD_EXE_FORMAT}};
  for (const auto& c : cases) {
    PROCESS_INFORMATION pi;
    EXPECT_FALSE(CreateProcessW(c.app, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, &pi))
        << c.app;
    EXPECT_EQ(GetLastError(), c.error) << c.app;
  }
  // A failed attempt is still recorded, so all four cases appear in the launch record.
  EXPECT_EQ(platform::LaunchedProcesses().size(), 4u);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

  // No thread to watch the process: the start fails instead of leaving a handle that no wait
  // could ever see end (or an exception leaving the call).
  platform::SetHook(L"ThreadStartFails", true);
  PROCESS_INFORMATION pi;
  EXPECT_FALSE(CreateProcessW(L"C:\\Tools\\run.sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, nullptr, &pi));
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // The fifth record is that attempt, kept with started false.
  ASSERT_EQ(platform::LaunchedProcesses().size(), 5u);
  EXPECT_FALSE(platform::LaunchedProcesses()[4].started);
}

TEST(EventTest, ManualAndAutoResetAndMultipleWaits) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoreset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(manual && autoreset);
  HANDLE both[] = {manual, autoreset};
  // Neither event is set, so a zero wait-any times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(autoreset);
  // Only the auto-reset event at index 1 is set, so the result is WAIT_OBJECT_0 + 1 and that wait
  // resets it.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(autoreset, 0), WAIT_TIMEOUT);  // reset by the wait
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  // The manual event is set but the auto-reset one is not, so waiting for all times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  std::thread setter([&] { SetEvent(autoreset); });
  // The setter thread's SetEvent notifies the shared condition variable, which wakes this wait
  // with no polling.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Named"), nullptr);
  CloseHandle(manual);
  CloseHandle(autoreset);
  // After CloseHandle the handle is gone from the table, so waiting on it fails.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"a b  c", {L"a", L"b", L"c"}},
      {L"\"C:\\Program Files\\x.exe\" /S", {L"C:\\Program Files\\x.exe", L"/S"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\\b", {L"a\\\\b"}},
      {L"\"a\"\"b\"", {L"a\"b"}},
      {L"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

class ShellTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    platform::ClearShellExecuteCalls();
  }
};

TEST_F(ShellTest, OpensAddressesFoldersAndPrograms) {
  struct Case {
    std::wstring file;
    std::intptr_t result;
  } cases[] = {{L"https://example.test/page", 42},
               {L"HTTP://example.test/", 42},
               {L"javascript:alert(1)", SE_ERR_NOASSOC},
               {L"C:\\Tools", 42},
               {L"C:\\Tools\\nothing.txt", SE_ERR_FNF},
               {L"dxdiag.exe", SE_ERR_FNF}};
  for (const auto& c : cases) {
    auto r = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", c.file, L"", L"", SW_SHOWNORMAL));
    EXPECT_EQ(r, c.result) << std::string(c.file.begin(), c.file.end());
  }
  // Every call is recorded, the failed ones too.
  EXPECT_EQ(platform::ShellExecuteCalls().size(), std::size(cases));

  SHELLEXECUTEINFOW info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = L"C:\\Tools\\run.sh";
  info.lpParameters = L"--exit 0 x";
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  // The recorded command line is the quoted file followed by lpParameters, and the script sees
  // them split as usual.
  EXPECT_EQ(Output(), "\"C:\\Tools\\run.sh\" --exit 0 x\n[--exit]\n[0]\n[x]\n");

  platform::SetHook(L"ShellExecuteFails", true);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(
                ShellExecuteW(nullptr, L"open", L"https://example.test", L"", L"", 1)),
            SE_ERR_NOASSOC);
  platform::SetHook(L"ShellExecuteFails", false);
}

TEST(DropTest, QueriesFilesOfADrop) {
  HDROP drop = platform::MakeDrop({L"C:\\a.exe", L"C:\\longer\\b.lnk"});
  // 0xFFFFFFFF asks for the count; a null buffer gives the length of entry 1, where
  // C:\longer\b.lnk is 15 characters.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 15u);
  wchar_t buf[8];
  // A buffer of 8 holds 7 characters and the terminator, so the name is cut to C:\long and 7 is
  // returned.
  EXPECT_EQ(DragQueryFileW(drop, 1, buf, 8), 7u);
  EXPECT_EQ(std::wstring(buf), L"C:\\long");
  // Index 2 is past the two entries, so the result is 0.
  EXPECT_EQ(DragQueryFileW(drop, 2, buf, 8), 0u);
  DragFinish(drop);
}

TEST_F(ProcessTest, FileDialogsAnswerFromTheScript) {
  platform::ClearFileDialogs();
  machine_.WriteFile(L"C:\\Apps\\tool.exe", "MZ");
  // The answers are used in order: an existing file is accepted, gone.exe is refused because
  // OFN_FILEMUSTEXIST is set, and then comes a cancel.
  platform::QueueFileDialogAnswer(L"C:\\Apps\\tool.exe");
  platform::QueueFileDialogAnswer(L"C:\\Apps\\gone.exe");
  platform::QueueFileDialogCancel();
  wchar_t path[MAX_PATH] = {};
  OPENFILENAMEW ofn;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrFilter = L"Programs (EXE/LNK)\0*.exe;*.lnk\0";
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::wstring(path), L"C:\\Apps\\tool.exe");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // must exist
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // cancelled
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // nothing queued: cancelled
  auto requests = platform::FileDialogRequests();
  // The empty queue also counts as a request, giving four; the double-null filter string comes
  // back as pairs of display text and pattern.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].filter,
            (std::vector<std::wstring>{L"Programs (EXE/LNK)", L"*.exe;*.lnk"}));
  EXPECT_EQ(requests[0].flags, OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);

  platform::QueueFileDialogAnswer(L"D:\\");
  platform::QueueFileDialogAnswer(L"", true);
  BROWSEINFOW bi;
  bi.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
  ASSERT_TRUE(item);
  EXPECT_TRUE(SHGetPathFromIDListW(item, path));
  EXPECT_EQ(std::wstring(path), L"D:\\");
  CoTaskMemFree(item);
  // The second queued answer gives an item whose path cannot be had; once the queue is empty the
  // browse returns null.
  item = SHBrowseForFolderW(&bi);
  ASSERT_TRUE(item);
  EXPECT_FALSE(SHGetPathFromIDListW(item, path));
  CoTaskMemFree(item);
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
}

}  // namespace
