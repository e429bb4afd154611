#include "services/test_machine.h"

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/path_map.h"
#include "platform/machine/machine.h"

namespace testsupport {

std::filesystem::path SourceDir() {
  if (const char* env = std::getenv("RAVENDEL_SOURCE_DIR"); env && *env) return env;
  return RAVENDEL_SOURCE_DIR;
}

std::filesystem::path BuildDir() {
  if (const char* env = std::getenv("RAVENDEL_BUILD_DIR"); env && *env) return env;
  return RAVENDEL_DEFAULT_BUILD_DIR;
}

std::string ReadHostFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  // A wait status: the exit code sits in the second byte when the low seven bits are clear.
  int status = pclose(p);
  return status != -1 && (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

namespace {

std::filesystem::path MakeTempDir(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              (std::string(prefix) + std::to_string(random() % 1000000000000ull) + "-" +
                               std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
      return p;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// Removes a folder with everything in it, also what a test left without write permission.
void RemoveTree(const std::filesystem::path& root) {
  std::error_code ec;
  if (std::filesystem::remove_all(root, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(root, ec);
}

}  // namespace

TempDir::TempDir() : path_(MakeTempDir("ravendel-tmp-")) {}
TempDir::~TempDir() { RemoveTree(path_); }

namespace {

// Whether `path` is a folder of this process's user itself, not a link to one: what Wine makes
// for its servers is, and nothing else there is removed.
bool OwnFolder(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::set<std::filesystem::path> WineServerRoots() {
  // wine-XXXXXX in TMPDIR as Debian's Wine makes it, /tmp/.wine-<uid> as Wine's own sources do.
  std::set<std::filesystem::path> roots;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
    if (entry.path().filename().string().rfind("wine-", 0) == 0 && OwnFolder(entry.path())) roots.insert(entry.path());
  const std::filesystem::path upstream = "/tmp/.wine-" + std::to_string(::geteuid());
  if (OwnFolder(upstream)) roots.insert(upstream);
  return roots;
}

std::vector<std::filesystem::path> WineServerFolders(const std::filesystem::path& prefix) {
  // The server's socket and lock live in server-<device>-<inode of the prefix> (both hex), in
  // one of the user's server roots. It stays behind when the server ends.
  std::vector<std::filesystem::path> folders;
  struct stat st;
  if (::stat(prefix.c_str(), &st) != 0) return folders;  // no Windows program ran: no server either
  std::ostringstream name;
  name << "server-" << std::hex << static_cast<unsigned long long>(st.st_dev) << '-'
       << static_cast<unsigned long long>(st.st_ino);
  for (const auto& root : WineServerRoots()) {
    const auto server = root / name.str();
    if (OwnFolder(server)) folders.push_back(server);
  }
  return folders;
}

bool WineServerRuns(const std::filesystem::path& prefix) {
  // A running server holds a write lock on its folder's lock file for its whole life; asking
  // about the lock leaves it and the server alone.
  for (const auto& server : WineServerFolders(prefix)) {
    const int fd = ::open((server / "lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

void RemoveWineServerFolder(const std::filesystem::path& prefix) {
  if (WineServerRuns(prefix)) return;  // its server's, while it runs
  for (const auto& server : WineServerFolders(prefix)) {
    std::error_code ec;
    std::filesystem::remove_all(server, ec);
    std::filesystem::remove(server.parent_path(), ec);  // only once no other server's folder is in it
  }
}

TestMachine::TestMachine(std::string_view machine_ini, std::string_view description_json) {
  root_ = MakeTempDir("ravendel-machine-");
  std::string cmd = "/usr/bin/python3 " + ShellQuote((SourceDir() / "tools" / "make-machine").string()) + " " +
                    ShellQuote(root_.string());
  if (!machine_ini.empty()) cmd += " --ini " + ShellQuote(std::string(machine_ini));
  std::filesystem::path desc_file;
  if (!description_json.empty()) {
    desc_file = root_ / ".description.json";
    std::ofstream(desc_file) << description_json;
    cmd += " --description " + ShellQuote(desc_file.string());
  }
  std::string out;
  if (RunCommand(cmd + " 2>&1", &out) != 0) {
    RemoveTree(root_);  // no destructor runs for an object never made
    throw std::runtime_error("make-machine failed: " + out);
  }
  if (!desc_file.empty()) std::filesystem::remove(desc_file);
  platform::SetMachineRoot(root_);
}

TestMachine::~TestMachine() {
  platform::SetMachineRoot({});
  if (!keep_) RemoveTree(root_);
}

std::filesystem::path TestMachine::Host(std::wstring_view windows_path) const {
  return platform::MapPathRedirect(windows_path, false);
}

void TestMachine::WriteFile(std::wstring_view windows_path, std::string_view bytes) const {
  std::filesystem::path p = Host(windows_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out.close();
  platform::ClearPathCache();
}

std::string TestMachine::ReadFile(std::wstring_view windows_path) const {
  std::ifstream in(Host(windows_path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TestMachine::SetIni(std::string_view section, std::string_view key, std::string_view value) const {
  std::string ini = "[" + std::string(section) + "]\n" + std::string(key) + "=" + std::string(value) + "\n";
  std::string cmd = "/usr/bin/python3 " + ShellQuote((SourceDir() / "tools" / "make-machine").string()) + " " +
                    ShellQuote(root_.string()) + " --ini " + ShellQuote(ini);
  std::string out;
  if (RunCommand(cmd + " 2>&1", &out) != 0) throw std::runtime_error("make-machine failed: " + out);
  platform::ReloadMachine();
}

}  // namespace testsupport
