/*
 * Tests the shell hand-overs against the platform's recorders. SetUp clears the recorded shell
 * calls, the queued dialog answers and the launched processes before each test. A test then queues
 * what a dialog should answer or sets a failure hook, calls one helper, and checks what was
 * recorded. The process test runs a real shell script on the test machine, so it also checks the
 * exact command line the started program receives.
 */
#include "core/shell_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app_identity.h"
#include "core/language.h"
#include "platform/files/compound_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

class ShellHelpersTest : public ::testing::Test {
 protected:
  // Runs before every test, so calls from an earlier test never count towards this test's exact
  // sizes, such as two shell calls or three launches.
  void SetUp() override {
    platform::ClearShellExecuteCalls();
    platform::ClearFileDialogs();
    platform::ClearLaunchedProcesses();
  }
  testsupport::TestMachine machine_;
};

// The accepted address keeps its query text unchanged and goes out with the "open" verb,
// maximised, to the given owner. The refused list covers a file URL, a plain path, a script
// scheme, an empty text, a scheme that only begins with "http", and a UNC path. None of them may
// produce a shell call.
TEST_F(ShellHelpersTest, OnlyWebAddressesReachTheBrowser) {
  OpenUrlInBrowser(L"https://support.example.test/chat?a=1", reinterpret_cast<HWND>(0x20));
  auto calls = platform::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, L"open");
  EXPECT_EQ(calls[0].file, L"https://support.example.test/chat?a=1");
  EXPECT_EQ(calls[0].show, SW_SHOWMAXIMIZED);
  EXPECT_EQ(calls[0].owner, reinterpret_cast<HWND>(0x20));

  for (const wchar_t* refused : {L"file:///C:/Windows/System32/calc.exe", L"C:\\Windows\\notepad.exe",
                                 L"javascript:alert(1)", L"", L"httpx://a", L"\\\\server\\share"}) {
    // Cleared for each address, so every refused address is checked alone and not against the call
    // left by the one before it.
    platform::ClearShellExecuteCalls();
    OpenUrlInBrowser(refused, nullptr);
    EXPECT_TRUE(platform::ShellExecuteCalls().empty()) << text::WideToUtf8(refused);
  }
}

// The hook makes the shell start fail, so call 0 is the failed attempt and call 1 is the fallback.
TEST_F(ShellHelpersTest, AFailedShellStartFallsBackToTheBrowserProgram) {
  platform::SetHook(L"ShellExecuteFails", true);
  // An upper-case scheme is still accepted. The space and the double quote must come through as
  // %20 and %22, so the address stays one quoted argument.
  OpenUrlInBrowser(L"HTTP://example.test/a b\"c", nullptr);
  platform::SetHook(L"ShellExecuteFails", false);
  auto calls = platform::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].file, L"iexplore.exe");
  EXPECT_EQ(calls[1].parameters, L"\"HTTP://example.test/a%20b%22c\"");  // one argument
  EXPECT_EQ(calls[1].show, SW_SHOWMAXIMIZED);
}

// Each case queues one answer or a cancel before its call. "D:\Out" gains a backslash, while "D:\"
// and a path already ending in one stay as they are. A virtual choice and a cancel both give empty
// text.
TEST_F(ShellHelpersTest, FolderChoiceEndsInOneBackslash) {
  struct Case {
    std::wstring answer;
    bool is_virtual, cancel;
    std::wstring want;
  } cases[] = {{L"D:\\Out", false, false, L"D:\\Out\\"},
               {L"D:\\", false, false, L"D:\\"},
               {L"C:\\Users\\me\\", false, false, L"C:\\Users\\me\\"},
               {L"", true, false, L""},
               {L"", false, true, L""}};
  for (const auto& c : cases) {
    if (c.cancel) platform::QueueFileDialogCancel();
    else platform::QueueFileDialogAnswer(c.answer, c.is_virtual);
    EXPECT_EQ(BrowseForFolder(nullptr), c.want) << text::WideToUtf8(c.answer);
  }
  auto requests = platform::FileDialogRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].flags, static_cast<DWORD>(BIF_NEWDIALOGSTYLE | BIF_EDITBOX |
                                                  BIF_RETURNONLYFSDIRS));
  EXPECT_EQ(requests[0].title, L"");
}

TEST_F(ShellHelpersTest, ProgramChoiceAsksForExeAndLnk) {
  // The filter label comes from the language file. The same scramble constant goes into the
  // settings and into BuildLanguageSection, and the "ErrFile" text "Programs " with "(EXE/LNK)"
  // after it must give the first filter entry.
  platform::DeploymentSettings settings;
  settings.scramble_constant = 0x11223344;
  platform::SetSettingsForTest(settings);
  AppInfo().ProgramFolder = L"C:\\Prog";
  AppInfo().LanguageId = 0;
  machine_.WriteFile(L"C:\\Prog\\language\\en.dat",
                     platform::BuildCompoundFile(
                         {{L"UI", BuildLanguageSection({{L"ErrFile", L"Programs "}}, 0x11223344)}}));
  machine_.WriteFile(L"C:\\Apps\\game.exe", "MZ");
  platform::QueueFileDialogAnswer(L"C:\\Apps\\game.exe");
  EXPECT_EQ(ShowOpenExeDialog(nullptr), L"C:\\Apps\\game.exe");
  platform::QueueFileDialogCancel();
  EXPECT_EQ(ShowOpenExeDialog(nullptr), L"");
  auto requests = platform::FileDialogRequests();
  // Both calls are recorded as requests, the chosen one and the cancelled one, but only the first
  // request's filter and flags are checked.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].filter, (std::vector<std::wstring>{L"Programs (EXE/LNK)", L"*.exe;*.lnk"}));
  EXPECT_EQ(requests[0].flags, OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
}

TEST_F(ShellHelpersTest, ProcessGetsTheQuotedCommandLineAndIsWaitedForOnlyWhenAsked) {
  // The script writes the command line it receives to line.txt beside itself. Given a second
  // argument, it waits for that flag file and then leaves a ".seen" mark.
  machine_.WriteFile(L"C:\\Program Files\\Tool\\run.sh",
                     "#!/bin/sh\n"
                     "printf '%s' \"$RAVENDEL_COMMAND_LINE\" > \"$(dirname \"$0\")/line.txt\"\n"
                     // Waits for the flag file, and ends if the machine goes first, so it
                     // never outlives the test; tells the test when it has seen the flag.
                     "if [ -n \"$2\" ]; then\n"
                     "  while [ ! -f \"$2\" ]; do [ -d \"${2%/*}\" ] || exit 1; sleep 0.01; done\n"
                     "  : > \"$2.seen\"\n"
                     "fi\n"
                     "exit 0\n");
  // The host file must be executable, or the process cannot be created.
  std::filesystem::permissions(machine_.Host(L"C:\\Program Files\\Tool\\run.sh"),
                               std::filesystem::perms::owner_all);
  // Because the call waits, line.txt is complete when it returns and can be read at once.
  EXPECT_TRUE(CreateProcessAndWait(L"C:\\Program Files\\Tool\\run.sh", L"/Restart", true));
  // The program path stays whole despite its space because it is quoted, and the arguments follow
  // after a single space.
  EXPECT_EQ(machine_.ReadFile(L"C:\\Program Files\\Tool\\line.txt"),
            "\"C:\\Program Files\\Tool\\run.sh\" /Restart");

  // Without waiting it returns while the program still runs (it waits for the flag file).
  std::string flag = machine_.Host(L"C:\\flag").string();
  // The flag path is quoted as one argument, so it becomes the script's $2. The call must return
  // true before the flag exists; a waiting call would block the test here.
  EXPECT_TRUE(CreateProcessAndWait(L"C:\\Program Files\\Tool\\run.sh",
                                   L"x \"" + text::Utf8ToWide(flag) + L"\"", false));
  std::ofstream(flag) << "go";
  // Waiting for the ".seen" mark means the script has finished its wait before the test goes on.
  while (!std::filesystem::exists(flag + ".seen"))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A missing program returns false, yet the attempt is still recorded as the third launch, with
  // started false.
  EXPECT_FALSE(CreateProcessAndWait(L"C:\\Program Files\\Tool\\missing.exe", L"", true));
  auto launches = platform::LaunchedProcesses();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_FALSE(launches[2].started);
}

}  // namespace
