// run-demo on a Wine prefix it is given, as a user gives it his own ~/.wine: it touches nothing
// beside the prefix, leaves the programs of the user's that run there alone, gets through its
// set-up while one runs, and serves what the program's buttons reach (the standby service, the
// feedback page); stopped at any moment of its set-up it leaves nothing in the temporary folder.
// Also: the removal of a prefix's Wine server folder takes only a folder of the user's own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "tests/demo_output.h"
#include "tests/support/required_tool.h"
#include "uilib/live/live_xvfb.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;

// Waits for a condition a process outside brings about; false when it did not come within the
// bound (a bound against a hang, not a measured time).
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Whether the process runs (is there and no zombie).
bool Alive(int pid) {
  const std::string stat = testsupport::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
  const auto name_end = stat.rfind(')');
  return pid > 0 && name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// The folder name Wine gives the server of `prefix`: server-<device>-<inode>, in hex.
std::string ServerName(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return "";
  std::ostringstream name;
  name << "server-" << std::hex << st.st_dev << '-' << st.st_ino;
  return name.str();
}

// Sets TMPDIR for this process for the object's life.
class TempFolderOf {
 public:
  explicit TempFolderOf(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempFolderOf() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(WineServerFolder, OnlyAnIdleFolderOfTheUsersOwnGoes) {
  testsupport::TempDir dir;
  const fs::path prefix = dir.path() / "prefix", tmp = dir.path() / "tmp", elsewhere = dir.path() / "elsewhere";
  fs::create_directories(prefix);
  const std::string name = ServerName(prefix);
  ASSERT_FALSE(name.empty());
  struct Case {
    const char* what;
    std::function<fs::path()> lay_out;  // the server folder's lock file
    bool goes;
  };
  auto real = [&](const fs::path& root) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "lock") << "";
    return root / name / "lock";
  };
  int holder = 0;
  const std::vector<Case> cases = {
      {"an idle folder of the user's", [&] { return real(tmp / "wine-idle01"); }, true},
      {"a folder reached through a link",
       [&] {
         const fs::path lock = real(elsewhere);
         fs::create_directories(tmp);
         fs::create_directory_symlink(elsewhere, tmp / "wine-link01");
         return lock;
       },
       false},
      {"the folder of a server that runs (holds its lock)",
       [&] {
         const fs::path lock = real(tmp / "wine-busy01");
         const fs::path ready = dir.path() / "locked";
         std::string pid;
         testsupport::RunCommand("/usr/bin/python3 -c 'import fcntl, sys, time\nf = open(sys.argv[1], \"w\")\n"
                                 "fcntl.lockf(f, fcntl.LOCK_EX)\nopen(sys.argv[2], \"w\").close()\ntime.sleep(600)' " +
                                     ShellQuote(lock.string()) + " " + ShellQuote(ready.string()) +
                                     " >/dev/null 2>&1 </dev/null & echo $!",
                                 &pid);
         holder = std::atoi(pid.c_str());
         WaitFor([&] { return fs::exists(ready); }, std::chrono::seconds(30));
         return lock;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp);
    fs::remove_all(elsewhere);
    const fs::path lock = c.lay_out();
    {
      TempFolderOf temp(tmp);
      testsupport::RemoveWineServerFolder(prefix);
    }
    EXPECT_EQ(fs::exists(lock), !c.goes);
    if (holder > 0) kill(holder, SIGKILL), holder = 0;
  }
  // Another user's folder (only root can give a folder away).
  if (geteuid() == 0) {
    SCOPED_TRACE("a folder of another user's");
    fs::remove_all(tmp);
    const fs::path lock = real(tmp / "wine-other1");
    ASSERT_EQ(chown((tmp / "wine-other1").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((tmp / "wine-other1" / name).c_str(), 65534, 65534), 0);
    {
      TempFolderOf temp(tmp);
      testsupport::RemoveWineServerFolder(prefix);
    }
    EXPECT_TRUE(fs::exists(lock));
  }
}

// A build folder of the run's own, holding the built program and run-demo: run-demo's run/
// folder (its Wine log) is then this test's.
class RunBuild {
 public:
  RunBuild() {
    const fs::path build = testsupport::BuildDir();
    for (const char* entry : {"ravendel", "ravendel.version", "program", "skin", "run-demo"})
      fs::create_symlink(build / entry, dir_.path() / entry);
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
};

// run-demo started in the background with `environment` before it, its output in a file.
class DemoProcess {
 public:
  DemoProcess(const RunBuild& build, const fs::path& prefix, const std::string& environment)
      : log_(dir_.path() / "run-demo.log") {
    std::string pid;
    testsupport::RunCommand(environment + " env -u DBUS_SESSION_BUS_ADDRESS " +
                                ShellQuote((build.path() / "run-demo").string()) + " --build " +
                                ShellQuote(build.path().string()) + " --wine-prefix " + ShellQuote(prefix.string()) +
                                " >" + ShellQuote(log_.string()) + " 2>&1 </dev/null & echo $!",
                            &pid);
    pid_ = std::atoi(pid.c_str());
  }
  ~DemoProcess() {
    if (Alive(pid_)) {
      kill(pid_, SIGTERM);
      WaitFor([&] { return !Alive(pid_); }, std::chrono::seconds(60));
    }
  }
  int pid() const { return pid_; }
  std::string Log() const { return testsupport::ReadHostFile(log_); }
  bool Says(const std::string& text) const { return Log().find(text) != std::string::npos; }
  fs::path Machine() const { return demotest::MachineOf(Log()); }
  // Asks it to stop as Ctrl-C does; true once it has ended.
  bool Stop() const {
    kill(pid_, SIGTERM);
    return WaitFor([&] { return !Alive(pid_); }, std::chrono::seconds(60));
  }

 private:
  testsupport::TempDir dir_;
  fs::path log_;
  int pid_ = 0;
};

// A Windows program of the user's that runs until it is ended, in the user's prefix.
class UsersProgram {
 public:
  explicit UsersProgram(const fs::path& home) : home_(home), prefix_(home / ".wine") {
    const fs::path source = home / "waits.c";
    std::ofstream(source) << "#include <windows.h>\nint main(void) { Sleep(INFINITE); return 0; }\n";
    std::string out;
    if (testsupport::RunCommand("x86_64-w64-mingw32-gcc -o " + ShellQuote((home / "waits.exe").string()) + " " +
                                    ShellQuote(source.string()) + " 2>&1",
                                &out) != 0)
      return;
    testsupport::RunCommand("cd " + ShellQuote(home.string()) + " && " + Environment() + " env -u DISPLAY " +
                            ShellQuote(testsupport::FindWindowsRunner()) + " waits.exe >/dev/null 2>&1 </dev/null &");
    // Wine makes the prefix first (the user's first program does).
    WaitFor([&] { return Pid() > 0; }, std::chrono::seconds(240));
  }
  ~UsersProgram() {
    if (const int pid = Pid(); pid > 0) kill(pid, SIGKILL);
    const fs::path server = fs::path(testsupport::FindWindowsRunner()).parent_path() / "wineserver";
    testsupport::RunCommand(Environment() + " timeout 30 " + ShellQuote(server.string()) + " -w");
    testsupport::RemoveWineServerFolder(prefix_);
  }
  const fs::path& prefix() const { return prefix_; }
  std::string Environment() const {
    return "HOME=" + ShellQuote(home_.string()) + " WINEPREFIX=" + ShellQuote(prefix_.string()) + " WINEDEBUG=-all";
  }
  // The process of the program, 0 when none runs.
  int Pid() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      // Wine gives a Windows program's process the program's own command line.
      if (testsupport::ReadHostFile(entry.path() / "cmdline").rfind("waits.exe", 0) != 0) continue;
      const std::string environ = testsupport::ReadHostFile(entry.path() / "environ");
      if (environ.find("WINEPREFIX=" + prefix_.string() + '\0') != std::string::npos && Alive(std::stoi(pid)))
        return std::stoi(pid);
    }
    return 0;
  }

 private:
  fs::path home_, prefix_;
};

TEST(DemoOnAUsersPrefix, LeavesTheUsersThingsAloneAndServesWhatItsButtonsReach) {
  REQUIRE_TOOL(!testsupport::FindWindowsRunner().empty(), testsupport::kNoWindowsRunner);
  ASSERT_TRUE(fs::exists(testsupport::BuildDir() / "run-demo")) << "build run-demo";
  uilib::live::PrivateDisplay display;
  std::string error;
  REQUIRE_TOOL(display.Start(1280, 800, &error), "no private X display: " + error);
  testsupport::TempDir home;
  const std::string notes = "the user's own notes\n";
  std::ofstream(home.path() / "wine.log") << notes;
  UsersProgram program(home.path());
  ASSERT_GT(program.Pid(), 0) << "the user's program did not start in the prefix";
  const int users_pid = program.Pid();

  RunBuild build;
  DemoProcess demo(build, program.prefix(), "HOME=" + ShellQuote(home.path().string()));
  // The set-up ends although the user's program (and so the prefix's server) runs on.
  ASSERT_TRUE(WaitFor([&] { return demo.Says("Program: ") && demo.Says(" s; Wine's messages go to "); },
                      std::chrono::seconds(240)))
      << demo.Log();
  EXPECT_TRUE(demo.Says(" ready in ")) << demo.Log();
  EXPECT_TRUE(demo.Says("Wine's messages go to " + (build.path() / "run" / "wine.log").string())) << demo.Log();
  EXPECT_EQ(testsupport::ReadHostFile(home.path() / "wine.log"), notes);

  // What the program's buttons reach, through the program's own transports and the machine's
  // settings: the service at the standby host, and the feedback page.
  const fs::path machine = demo.Machine();
  ASSERT_FALSE(machine.empty()) << demo.Log();
  platform::SetMachineRoot(machine);
  std::string settings_error;
  ASSERT_TRUE(platform::LoadSettingsFile(
      (machine / "drive_c" / "Program Files (x86)" / "Ravendel" / "settings.ini").string(), &settings_error))
      << settings_error;
  SetupEndpoints();
  AppInfo().ProductId = 161;
  AppInfo().VersionNumber = 105;
  AppConfig().StandbyServer = 1;
  ApplyStandbyServer();
  EXPECT_NE(Endpoints().GetServerConfigUrl().find(L"http://"), std::wstring::npos);
  EXPECT_TRUE(AppConfig().FetchServerConfig()) << text::WideToUtf8(Endpoints().GetServerConfigUrl());
  const std::wstring feedback = FormatW(Endpoints().FeedbackUrl, 161);
  EXPECT_NE(HttpGetString(feedback, true).find(L"Ravendel demo"), std::wstring::npos) << text::WideToUtf8(feedback);
  platform::SetMachineRoot({});

  // The end: the run's machine goes, the user's program and his notes stay.
  ASSERT_TRUE(demo.Stop()) << demo.Log();
  EXPECT_FALSE(fs::exists(machine));
  EXPECT_TRUE(Alive(users_pid)) << "the user's program was ended\n" << demo.Log();
  EXPECT_EQ(testsupport::ReadHostFile(home.path() / "wine.log"), notes);
}

// Stopped (TERM, as scripts/run passes Ctrl-C on) at each moment of its set-up, run-demo ends and
// leaves nothing in the temporary folder: no machine, no service's folder, no Wine server folder.
TEST(DemoStopped, AtAnyMomentOfItsSetUpLeavesNothing) {
  REQUIRE_TOOL(!testsupport::FindWindowsRunner().empty(), testsupport::kNoWindowsRunner);
  ASSERT_TRUE(fs::exists(testsupport::BuildDir() / "run-demo")) << "build run-demo";
  RunBuild build;
  // The moment: a line of run-demo's output it is stopped at (empty: at once).
  for (const std::string moment : {"", "Demo machine: ", "preparing its prefix"}) {
    SCOPED_TRACE("stopped at \"" + moment + "\"");
    testsupport::TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    // A new prefix each time: its making is the longest step.
    DemoProcess demo(build, dir.path() / "prefix", "HOME=" + ShellQuote(dir.path().string()) + " TMPDIR=" +
                                                       ShellQuote(tmp.string()));
    if (!moment.empty()) {
      ASSERT_TRUE(WaitFor([&] { return demo.Says(moment) || !Alive(demo.pid()); }, std::chrono::seconds(120)))
          << demo.Log();
    }
    ASSERT_TRUE(Alive(demo.pid())) << demo.Log();
    ASSERT_TRUE(demo.Stop()) << demo.Log();
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(tmp)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left) << "\n" << demo.Log();
    const fs::path machine = demo.Machine();
    if (!machine.empty()) {
      EXPECT_FALSE(fs::exists(machine));
    }
  }
}

}  // namespace
