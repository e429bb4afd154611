// The machine's registry of top-level windows (see window_registry.h).
//
// Process-wide state: the published windows of this process and the remote handles handed
// out, each behind its mutex, on the heap and never destroyed (the channel's thread serves until
// the process ends, also while static destructors run).
#include "platform/windows/window_registry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/process/process_start.h"
#include "platform/text/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// How long one request may take, connecting, sending and answering together.
constexpr int kRequestTimeoutMs = 3000;
// ReadLine gives up on a line that reaches this many bytes without a newline, so a line never
// grows past it.
constexpr std::size_t kMaxLine = 1024;

// One published window as read back from its .win file; `file` is where it was read, and `created`
// ranks entries newest first.
struct Entry {
  long pid = 0;
  std::string start;    // the process's start time, as /proc/<pid>/stat gives it
  std::string channel;  // the abstract socket name of the owner
  std::uintptr_t hwnd = 0;
  std::wstring class_name;
  std::uint64_t created = 0;
  fs::path file;
};

// This process's published windows; a handle's presence in `files` is what lets Serve act on it,
// and channel_failed makes a failed listen final so later publishes do not try again.
struct Published {
  std::mutex mu;
  std::map<std::uintptr_t, fs::path> files;  // by local handle
  std::string channel;                       // empty until the channel listens
  bool channel_failed = false;
};

// Handles this process gave to windows found through the registry; next only grows by 2, so they
// run 0x7F000001, 0x7F000003 and so on.
struct Remotes {
  std::mutex mu;
  std::map<std::uintptr_t, Entry> by_handle;  // remote handle -> entry
  std::uintptr_t next = 0x7F000001;           // odd: local handles are even
};

Published& Pub() {
  static auto* published = new Published;
  return *published;
}

Remotes& Rem() {
  static auto* remotes = new Remotes;
  return *remotes;
}

// A pid alone may be reused by a later process; requiring the recorded start time to match the one
// reported now ties the entry to the process that wrote it.
bool ProcessAlive(const Entry& e) {
  return e.pid > 0 && !e.start.empty() && ProcessStartTime(e.pid) == e.start;
}

// An empty machine root gives an empty folder, and then nothing is published or found.
fs::path RegistryFolder() {
  const fs::path& root = MachineRoot();
  return root.empty() ? fs::path() : root / "windows";
}

sockaddr_un ChannelAddress(const std::string& name, socklen_t* length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract address: a leading zero byte, then the name (no file, gone with the process).
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  // The name follows the zero byte; the length counts that byte and the name but no terminator, so
  // a 20-byte name gives offsetof(sun_path) + 21.
  std::memcpy(addr.sun_path + 1, name.data(), n);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

// Set in both directions, so a stalled peer fails a read or write after 3 s (3000 ms gives 3 s and
// 0 µs) instead of blocking the caller or the channel's single thread.
void SetTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kRequestTimeoutMs / 1000;
  tv.tv_usec = (kRequestTimeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; EINTR retries, and
    // a zero-byte send counts as failure.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c = 0;
  while (line->size() < kMaxLine) {
    // One byte per recv, so nothing past the newline is taken from the socket; the newline is
    // dropped, and end of stream before it means failure.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

bool IsPublished(std::uintptr_t hwnd) {
  std::lock_guard<std::mutex> lock(Pub().mu);
  return Pub().files.count(hwnd) != 0;
}

// Carries out one request for a window of this process. Only published windows are touched.
// A post is answered before it is made: the post may end this process (WM_CLOSE to the main
// window) before an answer given afterwards could leave.
std::string Serve(int fd, const std::string& request) {
  // Requests read "VERB hexhandle [argument]", with the handle in hex as Ask prints it; "SHOW
  // 10002 5", for example, shows window 0x10002 with command 5.
  std::istringstream in(request);
  std::string verb;
  std::uintptr_t value = 0;
  in >> verb >> std::hex >> value >> std::dec;
  // An unparsable request or a handle outside this process's published set gets "0".
  if (!in || !IsPublished(value)) return "0";
  const HWND hwnd = reinterpret_cast<HWND>(value);
  if (verb == "POST") {
    unsigned msg = 0;
    in >> msg;
    // Only WM_CLOSE and WM_NULL may be posted, checked here as well as on the asking side.
    if (!in || (msg != WM_CLOSE && msg != WM_NULL) || !IsWindow(hwnd)) return "0";
    (void)WriteAll(fd, "1\n");
    (void)PostMessageW(hwnd, msg, 0, 0);
    // The empty answer tells ServeChannel that the reply is already written.
    return {};
  }
  if (verb == "FOREGROUND") return SetForegroundWindow(hwnd) ? "1" : "0";
  if (verb == "ISFOREGROUND") return GetForegroundWindow() == hwnd ? "1" : "0";
  if (verb == "ICONIC") return IsIconic(hwnd) ? "1" : "0";
  if (verb == "SHOW") {
    int command = 0;
    in >> command;
    if (!in) return "0";
    return ShowWindow(hwnd, command) ? "1" : "0";
  }
  // The "=" prefix keeps a text from being read as a flag: text "0" goes out as "=0", while a bad
  // request is a bare "0".
  if (verb == "TEXT") return "=" + text::WideToUtf8(GetWindowTextString(hwnd));
  return "0";
}

void ServeChannel(int listener) {
  for (;;) {
    // Connections are served one at a time on this thread, one line each; the socket timeouts
    // bound how long one client holds it.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Other accept errors pause 50 ms, so a lasting failure does not spin the thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    SetTimeouts(fd);
    std::string line;
    if (ReadLine(fd, &line)) {
      const std::string answer = Serve(fd, line);
      if (!answer.empty()) (void)WriteAll(fd, answer + "\n");
    }
    ::close(fd);
  }
}

// The channel of this process; empty when it cannot listen (nothing is published then).
std::string EnsureChannel() {
  Published& pub = Pub();
  // Held throughout, so threads publishing at the same moment create one channel between them.
  std::lock_guard<std::mutex> lock(pub.mu);
  if (!pub.channel.empty() || pub.channel_failed) return pub.channel;
  std::random_device random;
  char name[64];
  // The pid and two random numbers make the abstract name unlikely to meet another process's.
  std::snprintf(name, sizeof(name), "ravendel-windows-%ld-%08x%08x", static_cast<long>(::getpid()), random(),
                random());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_un addr = ChannelAddress(name, &length);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 16) != 0) {
    if (fd >= 0) ::close(fd);
    pub.channel_failed = true;
    return {};
  }
  try {
    // The detached thread owns the listening socket for the rest of the process.
    std::thread(ServeChannel, fd).detach();
  } catch (...) {
    ::close(fd);
    pub.channel_failed = true;
    return {};
  }
  pub.channel = name;
  return pub.channel;
}

// Reads key=value lines: lines without "=" and unknown keys are skipped, a number that fails to
// parse rejects the whole file, and an entry lacking hwnd, a positive pid or a channel is refused.
bool ParseEntry(const fs::path& file, Entry* e) {
  std::ifstream in(file);
  std::string line;
  bool has_hwnd = false;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    try {
      if (key == "pid") e->pid = std::stol(value);
      if (key == "start") e->start = value;
      if (key == "channel") e->channel = value;
      if (key == "hwnd") {
        e->hwnd = static_cast<std::uintptr_t>(std::stoull(value, nullptr, 16));
        has_hwnd = true;
      }
      if (key == "class") e->class_name = text::Utf8ToWide(value);
      if (key == "created") e->created = std::stoull(value);
    } catch (...) {
      return false;
    }
  }
  e->file = file;
  return has_hwnd && e->pid > 0 && !e->channel.empty();
}

// Sends one request to the owner of a remote handle; false when it cannot be reached.
bool Ask(HWND hwnd, const std::string& verb, const std::string& args, std::string* answer) {
  Entry e;
  {
    // The entry is copied out so the lock is not held across socket calls that may each take up to
    // 3 s.
    std::lock_guard<std::mutex> lock(Rem().mu);
    auto it = Rem().by_handle.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == Rem().by_handle.end()) return false;
    e = it->second;
  }
  if (!ProcessAlive(e)) return false;  // never obey an entry whose process has gone
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SetTimeouts(fd);
  socklen_t length = 0;
  const sockaddr_un addr = ChannelAddress(e.channel, &length);
  char handle[32];
  // Printed in hex, the form Serve reads back with std::hex.
  std::snprintf(handle, sizeof(handle), "%lx", static_cast<unsigned long>(e.hwnd));
  // A failed connect, a failed send or a missing full answer line all count as unreachable; what
  // the answer says is left to the caller.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 &&
            WriteAll(fd, verb + " " + handle + (args.empty() ? "" : " " + args) + "\n") && ReadLine(fd, answer);
  ::close(fd);
  return ok;
}

// Only an exact "1" is TRUE; "0", any other answer and an unreachable owner all give FALSE.
BOOL AskFlag(HWND hwnd, const std::string& verb, const std::string& args = "") {
  std::string answer;
  return Ask(hwnd, verb, args, &answer) && answer == "1" ? TRUE : FALSE;
}

}  // namespace

// Writes the window's entry as "<pid>-<hex handle>.win" in the registry folder; without a folder
// root or a channel nothing is published.
void PublishWindow(HWND hwnd, const std::wstring& class_name) {
  const fs::path folder = RegistryFolder();
  if (folder.empty()) return;
  const std::string channel = EnsureChannel();
  if (channel.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  char name[64];
  std::snprintf(name, sizeof(name), "%ld-%lx.win", static_cast<long>(::getpid()), static_cast<unsigned long>(value));
  const fs::path file = folder / name;
  const fs::path temporary = folder / (std::string(name) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::trunc);
    // `start` lets readers tell this process from a later one with the same pid; `created`, in
    // nanoseconds since the epoch, ranks entries newest first.
    out << "pid=" << ::getpid() << "\nstart=" << ProcessStartTime(::getpid()) << "\nchannel=" << channel
        << "\nhwnd=" << std::hex << value << std::dec << "\nclass=" << text::WideToUtf8(class_name)
        << "\ncreated="
        << std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count()
        << "\n";
    if (!out) return;
  }
  // Readers see a whole entry or none.
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return;
  }
  // Recorded only once the file is in place; until then Serve answers "0" for this handle.
  std::lock_guard<std::mutex> lock(Pub().mu);
  Pub().files[value] = file;
}

void WithdrawWindow(HWND hwnd) {
  fs::path file;
  {
    // The handle leaves the published set before its file goes, so Serve refuses it from here on
    // even while a reader may still see the file; an unpublished handle is ignored.
    std::lock_guard<std::mutex> lock(Pub().mu);
    auto it = Pub().files.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == Pub().files.end()) return;
    file = it->second;
    Pub().files.erase(it);
  }
  std::error_code ec;
  fs::remove(file, ec);
}

bool IsRemoteWindow(HWND hwnd) {
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  // Even values are local handles and are refused without taking the lock.
  if (!(value & 1)) return false;
  std::lock_guard<std::mutex> lock(Rem().mu);
  return Rem().by_handle.count(value) != 0;
}

// Only other processes' entries are considered, and a class filter compares case-insensitively.
HWND FindRemoteWindow(const wchar_t* class_name, const wchar_t* window_name) {
  const fs::path folder = RegistryFolder();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return nullptr;
  const long self = static_cast<long>(::getpid());
  std::vector<Entry> entries;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (item.path().extension() != ".win") continue;
    Entry e;
    if (!ParseEntry(item.path(), &e) || e.pid == self) continue;
    // Entries of ended processes are deleted from the folder during the scan.
    if (!ProcessAlive(e)) {
      std::error_code ignored;
      fs::remove(item.path(), ignored);  // left by a process that has ended
      continue;
    }
    if (class_name && !text::EqualsNoCase(e.class_name, class_name)) continue;
    entries.push_back(std::move(e));
  }
  // Newest window first, so the most recently created match wins.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.created > b.created; });
  for (const Entry& e : entries) {
    HWND handle = nullptr;
    {
      std::lock_guard<std::mutex> lock(Rem().mu);
      // A window already seen keeps its earlier remote handle, so repeated lookups of one window
      // return the same value.
      for (const auto& [remote, known] : Rem().by_handle) {
        if (known.channel == e.channel && known.hwnd == e.hwnd) handle = reinterpret_cast<HWND>(remote);
      }
      if (!handle) {
        // Registered before the name check below, since RemoteWindowText goes through Ask, which
        // finds the owner through by_handle.
        handle = reinterpret_cast<HWND>(Rem().next);
        Rem().by_handle[Rem().next] = e;
        Rem().next += 2;
      }
    }
    // With a name, the owner is asked for the window's text, which must match exactly, case
    // included.
    if (window_name && RemoteWindowText(handle) != window_name) continue;
    std::string answer;
    if (!window_name && !Ask(handle, "ICONIC", "", &answer)) continue;  // not reachable: gone
    return handle;
  }
  return nullptr;
}

BOOL RemotePostMessage(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  // Any other message fails here with ERROR_ACCESS_DENIED; wparam and lparam are not sent, so the
  // owner posts the message with zeros.
  if (msg != WM_CLOSE && msg != WM_NULL) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return AskFlag(hwnd, "POST", std::to_string(msg));
}

BOOL RemoteSetForegroundWindow(HWND hwnd) { return AskFlag(hwnd, "FOREGROUND"); }

BOOL RemoteIsIconic(HWND hwnd) { return AskFlag(hwnd, "ICONIC"); }

BOOL RemoteShowWindow(HWND hwnd, int command) { return AskFlag(hwnd, "SHOW", std::to_string(command)); }

BOOL RemoteIsForeground(HWND hwnd) { return AskFlag(hwnd, "ISFOREGROUND"); }

std::wstring RemoteWindowText(HWND hwnd) {
  std::string answer;
  // An unreachable owner, an answer without "=" and an empty answer all give empty text.
  if (!Ask(hwnd, "TEXT", "", &answer) || answer.empty() || answer[0] != '=') return {};
  return text::Utf8ToWide(answer.substr(1));
}

}  // namespace platform
