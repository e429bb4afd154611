// A fresh emulated machine for one test.
//
// Lays out a machine in a new temporary folder with tools/make-machine (the same tool the demo
// uses), points the platform at it (SetMachineRoot) and removes it again at the end. Each test
// runs in its own process (CTest runs every test case separately), so the process-wide machine
// root is this test's alone.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The source tree (for tools/, res/, tests/ data).
std::filesystem::path SourceDir();
// The build tree (for built tools, skins, language files): RAVENDEL_BUILD_DIR, else the build
// folder the test binary was built in.
std::filesystem::path BuildDir();

class TestMachine {
 public:
  // `machine_ini` is extra INI text merged over the defaults, e.g.
  // "[Process]\nWow64=0\n". `description_json` is an optional make-machine description
  // (files to create, program folder, ...; see tools/make-machine --help).
  explicit TestMachine(std::string_view machine_ini = "", std::string_view description_json = "");
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Host path of a Windows path, without WOW64 redirection.
  std::filesystem::path Host(std::wstring_view windows_path) const;
  // Writes a file at a Windows path (creating folders; no redirection).
  void WriteFile(std::wstring_view windows_path, std::string_view bytes) const;
  std::string ReadFile(std::wstring_view windows_path) const;  // empty when missing
  // Sets one machine.ini value and reloads the machine.
  void SetIni(std::string_view section, std::string_view key, std::string_view value) const;
  // The folder stays after the object goes.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path root_;
  bool keep_ = false;
};

// The bytes of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::filesystem::path& file);
// The names in a host folder (its files and folders, not what they hold).
std::set<std::string> NamesIn(const std::filesystem::path& folder);

// Runs a command (through /bin/sh), returns its exit status; output in *out when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

// `s` as one word of a shell command line, whatever characters it holds.
std::string ShellQuote(const std::string& s);

// The folders Wine's servers of the prefix `prefix` have in the temporary folder (one while a
// server runs or after one ended; none before any ran, or once removed). Found by the prefix's
// device and inode, so while the prefix still exists; only real folders of this process's user
// count, not links to folders nor folders of other users.
std::vector<std::filesystem::path> WineServerFolders(const std::filesystem::path& prefix);
// The folders of this process's user that Wine keeps its servers' folders in.
std::set<std::filesystem::path> WineServerRoots();
// Whether a Wine server of the prefix runs now (whoever started it).
bool WineServerRuns(const std::filesystem::path& prefix);
// Removes those folders, and the folder around each once it holds no other server's; nothing
// while a server of the prefix runs, as the folder is that server's.
void RemoveWineServerFolder(const std::filesystem::path& prefix);

// A folder that is removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
