// The guard of a test program's modal loops: a dialog that a thread the guard cannot count
// answers late is answered, not cancelled; one that nothing answers still fails the test.
#include "uilib/modal_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/thread.h"
#include "services/test_machine.h"
#include "uilib/window_impl.h"

extern char** environ;

namespace {

constexpr char kPeerClassVariable[] = "RAVENDEL_MODAL_GUARD_PEER_CLASS";
constexpr auto kLate = std::chrono::milliseconds(200);

// ---- Another process that answers: this test binary started again ------------------------
//
// With kPeerClassVariable set (and the machine in RAVENDEL_MACHINE) the binary finds the
// window of that class in the other process, says so on its standard output, and 200 ms later
// posts it WM_CLOSE, which that process's window channel carries out. It ends 0 when the post
// was delivered.
[[noreturn]] void AnswerFromAnotherProcess(const char* class_name) {
  const std::wstring cls(class_name, class_name + std::char_traits<char>::length(class_name));
  HWND dialog = nullptr;
  for (int i = 0; i < 2000 && !dialog; ++i) {
    dialog = FindWindowW(cls.c_str(), nullptr);
    if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!dialog || write(STDOUT_FILENO, "found\n", 6) != 6) _exit(2);
  std::this_thread::sleep_for(kLate);
  _exit(PostMessageW(dialog, WM_CLOSE, 0, 0) ? 0 : 3);
}

[[maybe_unused]] const bool kAnsweringPeer = [] {
  if (const char* cls = std::getenv(kPeerClassVariable)) AnswerFromAnotherProcess(cls);
  return false;
}();

// A dialog that closes when asked.
class GuardedDlg : public WindowImplBase {
 public:
  std::wstring GetSkinXmlName() override {
    return L"<Window size=\"200,100\"><VerticalLayout><Label name=\"question\" text=\"Go on?\"/>"
           L"</VerticalLayout></Window>";
  }
  std::wstring GetWndClassName() const override { return L"GuardedDlg"; }
};

// Starts the answering peer for a window of GuardedDlg's class on the test's machine and waits
// until it has found the window; its pid, or -1.
pid_t StartAnsweringPeer(const testsupport::TestMachine& machine, int* out_fd) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<std::string> env_text = {std::string(kPeerClassVariable) + "=GuardedDlg",
                                       "RAVENDEL_MACHINE=" + machine.root().string()};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  *out_fd = out[0];
  return pid;
}

std::string ReadLineWithin(int fd, int ms) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Each answer comes 200 ms after the dialog is up, from a thread that no count of workers
// foresees; each is taken as the dialog's answer, and the test has no failure.
TEST(ModalGuardTest, ADialogThatATestThreadAnswersLateIsAnswered) {
  const struct {
    const char* name;
    bool send;    // else post
    UINT result;  // of the loop
  } from_threads[] = {
      {"a std::thread of the test posts the answer", false, 7},
      {"a std::thread of the test sends the close (not taken by the loop)", true, 0},
  };
  for (const auto& c : from_threads) {
    SCOPED_TRACE(c.name);
    GuardedDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, L"late", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    const HWND hwnd = dlg.GetHWND();
    std::thread answer([hwnd, send = c.send] {
      std::this_thread::sleep_for(kLate);
      if (send) SendMessageW(hwnd, WM_CLOSE, 7, 0);
      else PostMessageW(hwnd, WM_CLOSE, 7, 0);
    });
    EXPECT_EQ(dlg.ShowModal(), c.result);
    EXPECT_FALSE(IsWindow(hwnd));
    answer.join();
  }
  {
    SCOPED_TRACE("the main thread answers a dialog whose loop runs on a worker");
    GuardedDlg dlg;
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<UINT> result{0};
    platform::ThreadHandle worker([&] {
      if (!dlg.Create(nullptr, L"on a worker", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0)) return;
      hwnd = dlg.GetHWND();
      result = dlg.ShowModal();
    });
    ASSERT_EQ(platform::MsgWaitUntil([&] { return hwnd.load() != nullptr; }, 20000),
              static_cast<DWORD>(WAIT_OBJECT_0));
    std::this_thread::sleep_for(kLate);
    PostMessageW(hwnd, WM_CLOSE, 7, 0);
    ASSERT_EQ(worker.Wait(20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(result, 7u);
  }
  {
    SCOPED_TRACE("another process answers through the window channel's thread");
    testsupport::TestMachine machine;
    GuardedDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, L"from afar", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    int out = -1;
    const pid_t peer = StartAnsweringPeer(machine, &out);
    ASSERT_GT(peer, 0);
    const std::string found = ReadLineWithin(out, 20000);
    close(out);
    UINT result = 0;
    if (found == "found") result = dlg.ShowModal();
    int status = -1;
    waitpid(peer, &status, 0);
    ASSERT_EQ(found, "found");
    EXPECT_EQ(result, 0u);  // another process's close carries no code
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer's post, status " << status;
  }
}

// A thread that the guard cannot count runs all along and would answer only once the test is
// over: the dialog is still reported once the grace has passed, and cancelled.
TEST(ModalGuardTest, ADialogNothingAnswersWithinTheGraceFailsTheTestWhileOtherThreadsRun) {
  uilib::ScopedUnansweredGrace grace(50);
  GuardedDlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr, L"Nobody answers me", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  const HWND hwnd = dlg.GetHWND();
  std::atomic<bool> over{false};
  std::thread bystander([&] {
    platform::MsgWaitForFlag(over, 20000);
    if (IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 9, 0);
  });
  testing::TestPartResultArray failures;
  UINT result = 0;
  {
    testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    result = dlg.ShowModal();
  }
  over = true;
  bystander.join();
  EXPECT_EQ(result, static_cast<UINT>(IDCANCEL));
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_EQ(failures.size(), 1);
  const std::string failure = failures.GetTestPartResult(0).message();
  EXPECT_NE(failure.find("nothing answers"), std::string::npos) << failure;
  EXPECT_NE(failure.find("\"Nobody answers me\""), std::string::npos) << failure;
}

}  // namespace
