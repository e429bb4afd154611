// Authenticode verification through osslsigncode against the machine's trust/ roots.
#include "platform/process/trust.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/path_map.h"
#include "platform/process/host_file_internal.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

// Passed to posix_spawn so the verifier inherits this process's environment unchanged.
extern char** environ;

namespace {

// posix_spawn does no PATH search, so the verifier must be at exactly this path or RunVerifier
// reports that it cannot run.
constexpr char kVerifier[] = "/usr/bin/osslsigncode";

// Every root of the machine's trust/ folder in one PEM text (sorted by file name, so the
// result does not depend on the order of the folder listing).
std::string TrustedRoots() {
  std::error_code ec;
  const std::filesystem::path folder = platform::MachineRoot() / "trust";
  std::vector<std::filesystem::path> files;
  // A listing error, such as a missing trust/ folder, lands in ec and gives the end iterator, so
  // no files are read and the result is an empty string.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // The extension is lower-cased first, so "ROOT.PEM" and "a.Crt" are taken too.
    const std::string ext = text::WideToUtf8(text::ToLower(entry.path().extension().wstring()));
    if (entry.is_regular_file(ec) && (ext == ".pem" || ext == ".crt" || ext == ".cer")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string pem;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    pem.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The newline keeps one file's last line from running into the next file's first line when a
    // file lacks a trailing newline.
    pem.push_back('\n');
  }
  return pem;
}

// A file that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    // mkstemp rewrites the trailing X characters in place, so it needs a writable, NUL-terminated
    // copy of the pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "trust-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    // path_ stays empty on failure; callers take an empty path() to mean no usable file.
    if (fd < 0) return;
    path_ = name.data();
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues until all are written; zero or
    // an error stops it.
    while (done < contents.size()) {
      const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    // A short write clears path_, so the caller sees the same empty path as when mkstemp fails.
    if (done != contents.size()) path_.clear();
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Copies are deleted so two objects can never unlink the same path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the verifier with `args` (no shell), collecting its output. False when it cannot run.
bool RunVerifier(const std::vector<std::string>& args, int* status, std::string* output) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 actions below give it copies on 1
  // and 2, which do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout and stderr share the pipe, so VerifyHostFile finds a message whichever stream printed
  // it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // stdin comes from /dev/null, so the verifier cannot wait on input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kVerifier));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kVerifier, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end before reading; otherwise read never sees end of file while
  // the pipe still has this writer.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  // Reads until end of file and retries reads cut by a signal; another read error stops
  // collecting, but the child is still reaped.
  while ((n = read(fds[0], buffer, sizeof(buffer))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output->append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int wait_status = 0;
  // Only EINTR is retried; any other waitpid failure reports the verifier as unable to run.
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return true;
}

bool Contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

LONG VerifyHostFile(const std::filesystem::path& host) {
  std::error_code ec;
  // A missing path, or one that is not a regular file such as a folder, is reported before
  // anything is spawned.
  if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return TRUST_E_FILE_NOT_FOUND;
  TempFile roots(TrustedRoots());
  // An empty path means the roots could not be written to a temporary file.
  if (roots.path().empty()) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  int status = -1;
  std::string output;
  if (!RunVerifier({"verify", "-in", host.string(), "-CAfile", roots.path(), "-ignore-cdp"},
                   &status, &output)) {
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  // Success needs a zero exit, the "ok" line and no "MISMATCH" anywhere in the output; a zero exit
  // alone is not enough.
  if (status == 0 && Contains(output, "Signature verification: ok") &&
      !Contains(output, "MISMATCH")) {
    return 0;
  }
  // The failure checks run in order and the first match wins, so output with both "MISMATCH" and
  // "certificate has expired" gives TRUST_E_BAD_DIGEST; output matching none of them gives
  // CERT_E_UNTRUSTEDROOT.
  if (Contains(output, "unsupported input file type")) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (Contains(output, "No signature found") ||
      Contains(output, "Unable to extract existing signature")) {
    return TRUST_E_NOSIGNATURE;
  }
  if (Contains(output, "MISMATCH")) return TRUST_E_BAD_DIGEST;
  if (Contains(output, "certificate has expired") || Contains(output, "not yet valid")) {
    return CERT_E_EXPIRED;
  }
  return CERT_E_UNTRUSTEDROOT;
}

}  // namespace

LONG WinVerifyTrust(HANDLE /*window*/, const GUID* action, WINTRUST_DATA* data) {
  // The action is checked first, so an unknown action is reported even when data is null.
  if (!action || !(*action == WINTRUST_ACTION_GENERIC_VERIFY_V2)) return TRUST_E_ACTION_UNKNOWN;
  if (!data || data->dwUnionChoice != WTD_CHOICE_FILE || !data->pFile ||
      !data->pFile->pcwszFilePath) {
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  // The Windows path is mapped to a host path before verification.
  return VerifyHostFile(platform::MapPath(data->pFile->pcwszFilePath));
}

namespace platform {

// Leaves every other WINTRUST_DATA field at its default, which is already the file form; the path
// pointer borrows windows_path for the call.
LONG VerifyFileSignature(const std::wstring& windows_path) {
  WINTRUST_FILE_INFO file;
  file.pcwszFilePath = windows_path.c_str();
  WINTRUST_DATA data;
  data.pFile = &file;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return WinVerifyTrust(nullptr, &action, &data);
}

// Skips path mapping and the WINTRUST_DATA checks: host must already be a host path.
LONG VerifyHostFileSignature(const std::filesystem::path& host) { return VerifyHostFile(host); }

}  // namespace platform
