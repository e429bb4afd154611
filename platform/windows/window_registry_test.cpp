// The machine's window registry within one process: entries that no live process owns are
// never obeyed, and a process never sees its own windows as remote ones.
#include "platform/windows/window_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

class WindowRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"RegistryTestClass";
    RegisterClassExW(&wc);
  }
  // An entry as a process would publish it, with the given process facts.
  void WriteEntry(const std::string& name, long pid, const std::string& start) const {
    std::filesystem::create_directories(machine_.root() / "windows");
    std::ofstream(machine_.root() / "windows" / name)
        << "pid=" << pid << "\nstart=" << start << "\nchannel=ravendel-windows-test-" << name
        << "\nhwnd=10002\nclass=RegistryTestClass\ncreated=1\n";
  }
  testsupport::TestMachine machine_;
};

TEST_F(WindowRegistryTest, EntriesOfEndedProcessesAreIgnoredAndRemoved) {
  struct Case {
    const char* what;
    long pid;
    const char* start;
  } cases[] = {
      {"no such process", 0x7FFFFFF0L, "1"},
      {"the id taken by a process started at another time", static_cast<long>(getppid()), "1"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.pid) + "-10002.win";
    WriteEntry(name, c.pid, c.start);
    EXPECT_EQ(FindWindowW(L"RegistryTestClass", nullptr), nullptr) << c.what;
    EXPECT_FALSE(std::filesystem::exists(machine_.root() / "windows" / name)) << c.what;
  }
}

TEST_F(WindowRegistryTest, OwnWindowsAreLocalAndTheirEntriesGoWithThem) {
  HWND hwnd = CreateWindowExW(0, L"RegistryTestClass", L"t", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  const auto entry = machine_.root() / "windows" / (std::to_string(getpid()) + "-" +
                                                     [&] {
                                                       char s[32];
                                                       std::snprintf(s, sizeof(s), "%lx",
                                                                     reinterpret_cast<unsigned long>(hwnd));
                                                       return std::string(s);
                                                     }() +
                                                     ".win");
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(FindWindowW(L"RegistryTestClass", nullptr), hwnd);
  EXPECT_FALSE(platform::IsRemoteWindow(hwnd));
  DestroyWindow(hwnd);
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Its own entry (were one left) is never taken for another process's window.
  WriteEntry(std::to_string(getpid()) + "-10002.win", static_cast<long>(getpid()), "x");
  EXPECT_EQ(FindWindowW(L"RegistryTestClass", nullptr), nullptr);
}

}  // namespace
