#include "platform/process/private_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/kernel/handle_table.h"
#include "platform/process/process.h"
#include "services/test_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kProgram[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\tool.sh";

// A native program that writes `what` into <machine>/ran.txt.
std::string Writer(const std::string& what) {
  return "#!/bin/sh\necho " + what + " > \"$RAVENDEL_MACHINE/ran.txt\"\n";
}

class PrivateCopyTest : public ::testing::Test {
 protected:
  void Put(const std::string& bytes) const {
    machine_.WriteFile(kProgram, bytes);
    fs::permissions(machine_.Host(kProgram), fs::perms::owner_all);
  }
  // Starts the copy and waits for the program; what it wrote.
  std::string RunCopy(const platform::PrivateCopy& copy) const {
    fs::remove(machine_.root() / "ran.txt");
    PROCESS_INFORMATION info;
    if (!copy.Start(L"", nullptr, &info)) return "not started";
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return testsupport::ReadHostFile(machine_.root() / "ran.txt");
  }
  testsupport::TestMachine machine_;
};

TEST_F(PrivateCopyTest, WhatRunsIsWhatWasCopiedWhateverAnotherProcessDoes) {
  Put(Writer("copied"));
  const platform::PrivateCopy copy(kProgram);
  ASSERT_TRUE(copy.valid());
  // Another process of the same user replaces the file by a rename and then tries to write into
  // every private copy this process holds, reaching them through this process's descriptor table.
  const fs::path host = machine_.Host(kProgram);
  std::string out;
  const std::string attack =
      "printf '#!/bin/sh\\necho replaced > \"$RAVENDEL_MACHINE/ran.txt\"\\n' > " + testsupport::ShellQuote(host.string() + ".new") +
      " && chmod +x " + testsupport::ShellQuote(host.string() + ".new") + " && mv -f " +
      testsupport::ShellQuote(host.string() + ".new") + " " + testsupport::ShellQuote(host.string()) +
      " && written=0; for fd in /proc/" + std::to_string(::getpid()) +
      "/fd/*; do case \"$(readlink \"$fd\")\" in *private-copy*) "
      "printf 'echo tampered > \"$RAVENDEL_MACHINE/ran.txt\"\\n' >> \"$fd\" 2>/dev/null && written=1;"
      "printf x 2>/dev/null 1<> \"$fd\" && written=1;; esac; done; echo written=$written";
  ASSERT_EQ(testsupport::RunCommand(attack + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("written=0"), std::string::npos) << out;
  EXPECT_EQ(RunCopy(copy), "copied\n");
  const auto launches = platform::LaunchedProcesses();
  ASSERT_FALSE(launches.empty());
  EXPECT_EQ(launches.back().application, kProgram);
  EXPECT_EQ(launches.back().command_line, std::wstring(L"\"") + kProgram + L"\"");
  // A new copy takes the file as it is now.
  EXPECT_EQ(RunCopy(platform::PrivateCopy(kProgram)), "replaced\n");
}

TEST_F(PrivateCopyTest, NoFileNoCopy) {
  const platform::PrivateCopy none(L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\missing.exe");
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_NE(none.VerifySignature(), 0);
  DWORD ms = 0, ls = 0;
  EXPECT_FALSE(none.FileVersion(&ms, &ls));
  PROCESS_INFORMATION info;
  EXPECT_FALSE(none.Start(L"", nullptr, &info));
  EXPECT_EQ(none.Load(), nullptr);
}

}  // namespace
