// Processes over posix_spawn, events and waits over one process-wide condition variable (see
// process.h). Every change of a waitable object's state notifies that variable, so waits never
// poll.
#include "platform/process/process.h"
#include "platform/process/host_file_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/files/path_map.h"
#include "platform/kernel/handle_table.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

// The parent's environment, copied into each child with the two RAVENDEL_ variables replaced.
extern char** environ;

namespace {

// Allocated once and never freed, so the lock stays valid during static destruction at exit, when
// a detached reaper may still take it.
std::mutex& WaitMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::condition_variable& WaitCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

// Something a wait can be satisfied by. State is read and changed under WaitMutex().
class Waitable : public platform::HandleObject {
 public:
  // Called only with WaitMutex() held, by the waits below.
  virtual bool Signalled() const = 0;
  // Called when a wait is satisfied by this object (auto-reset events reset here).
  virtual void Consume() {}
};

// Shared by the reaper thread and both handles of a start. pid is set before the reaper starts;
// done and exit_code are written only by the reaper, under WaitMutex().
struct ProcessState {
  pid_t pid = 0;
  bool done = false;
  DWORD exit_code = STILL_ACTIVE;
};

class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
  bool Signalled() const override { return state->done; }
  std::shared_ptr<ProcessState> state;
};

// The thread handle of PROCESS_INFORMATION: signalled with the process (one thread each).
class ProcessThreadObject : public ProcessObject {
 public:
  using ProcessObject::ProcessObject;
};

// set is read and written only under WaitMutex(); manual_reset is fixed at creation.
class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool initial) : manual_reset(manual), set(initial) {}
  bool Signalled() const override { return set; }
  // An auto-reset event lets only the one wait that consumes it through; a manual one stays set
  // until ResetEvent.
  void Consume() override {
    if (!manual_reset) set = false;
  }
  bool manual_reset;
  bool set;
};

// Guards only the launch record, apart from WaitMutex(), so recording never contends with waits.
std::mutex g_launch_mu;
std::vector<platform::ProcessLaunch>& Launches() {
  static auto* v = new std::vector<platform::ProcessLaunch>;
  return *v;
}

void Record(const platform::ProcessLaunch& launch) {
  std::lock_guard<std::mutex> lock(g_launch_mu);
  Launches().push_back(launch);
}

// For "C:\Tools\run.sh" this gives "C:\Tools"; a path without a separator gives an empty folder.
std::wstring FolderOf(const std::wstring& path) {
  auto pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

// A drive letter, colon and separator; "C:run.sh" or a path without a drive counts as relative.
bool IsAbsoluteWindowsPath(const std::wstring& p) {
  return p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

// The first token of a command line, as Windows takes the program name from it.
std::wstring FirstToken(const std::wstring& line) {
  // For "\"C:\Program Files\x.exe\" /S" the result is C:\Program Files\x.exe; an unclosed quote
  // takes the rest of the line.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  if (i < line.size() && line[i] == L'"') {
    auto end = line.find(L'"', i + 1);
    return line.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
  }
  auto end = line.find_first_of(L" \t", i);
  return line.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
}

// Finds the program the way the loader would for the names the product uses: a full path as
// given, a relative one against the current folder, then System32 and the Windows folder.
std::wstring ResolveProgram(const std::wstring& name, const std::wstring& cwd) {
  // The first candidate that maps to an existing host file wins. When none does, the
  // current-folder path is returned, so the start later fails with ERROR_FILE_NOT_FOUND for it.
  if (IsAbsoluteWindowsPath(name)) return name;
  std::vector<std::wstring> candidates = {cwd + L"\\" + name,
                                          L"C:\\Windows\\System32\\" + name,
                                          L"C:\\Windows\\" + name};
  for (const auto& c : candidates) {
    auto host = platform::MapPath(c);
    std::error_code ec;
    if (!host.empty() && std::filesystem::exists(host, ec)) return c;
  }
  return candidates.front();
}

// False when no thread could be had to watch the child.
bool StartReaper(const std::shared_ptr<ProcessState>& state) {
  // A detached thread per child: waitpid blocks until the child ends, then every waiter hears.
  platform::ThreadHandle reaper([state] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(state->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Without a usable status the code stays 1. A signal gives 128 plus its number, so SIGKILL (9)
    // gives 137.
    DWORD code = 1;
    if (r > 0 && WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (r > 0 && WIFSIGNALED(status)) code = 128 + static_cast<DWORD>(WTERMSIG(status));
    {
      // Both fields are changed under the lock, and the notify comes after it is released, so
      // every waiter sees done and exit_code together.
      std::lock_guard<std::mutex> lock(WaitMutex());
      state->exit_code = code;
      state->done = true;
    }
    WaitCv().notify_all();
  });
  if (!reaper.Valid()) return false;
  // Only the process and thread handles, through the captured state, reach this thread after this
  // point.
  reaper.Close();
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

namespace platform {

// A copy taken under the lock, so callers can read it while other threads keep starting processes.
std::vector<ProcessLaunch> LaunchedProcesses() {
  std::lock_guard<std::mutex> lock(g_launch_mu);
  return Launches();
}

void ClearLaunchedProcesses() {
  std::lock_guard<std::mutex> lock(g_launch_mu);
  Launches().clear();
}

// Arguments break at blanks outside quotes. A quote toggles quoting; inside quotes, a doubled
// quote gives one literal quote. An empty quoted pair still yields an empty argument.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0, n = line.size();
  for (;;) {
    while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n) {
      wchar_t c = line[i];
      if (c == L'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == L'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == L' ' || c == L'\t')) break;
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace platform

// The attributes, inherit flag, creation flags, environment and startup info are ignored. The
// current folder defaults to the folder of the machine's program path, and the program comes from
// `application` or else the line's first token.
BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line, void*, void*, BOOL, DWORD,
                    void*, const wchar_t* current_directory, STARTUPINFOW*,
                    PROCESS_INFORMATION* info) {
  std::wstring line = command_line ? command_line : L"";
  std::wstring cwd = current_directory ? current_directory
                                       : FolderOf(platform::Machine().program_path);
  std::wstring name = application ? application : FirstToken(line);
  platform::ProcessLaunch launch;
  // With no line but an application, the recorded and passed line is the quoted application name,
  // which becomes the child's RAVENDEL_COMMAND_LINE.
  launch.command_line = line.empty() && application ? L"\"" + name + L"\"" : line;
  launch.current_directory = cwd;
  // Only a null application with an empty line ends here; the attempt is recorded before failing,
  // like every other failure.
  if (name.empty()) {
    Record(launch);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::wstring program = ResolveProgram(name, cwd);
  launch.application = program;
  return platform::StartHostFile(platform::MapPath(program), launch, info);
}

namespace platform {

BOOL StartHostFile(const std::filesystem::path& host, ProcessLaunch launch, PROCESS_INFORMATION* info) {
  const std::wstring& cwd = launch.current_directory;
  std::error_code ec;
  if (host.empty() || !std::filesystem::is_regular_file(host, ec)) {
    Record(launch);
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  // Zero-filled so files shorter than four bytes, such as "MZ", still compare; an unreadable file
  // reads as zeros and counts as not a program.
  char head[4] = {};
  {
    std::ifstream in(host, std::ios::binary);
    in.read(head, sizeof head);
  }
  std::vector<std::string> argv;
  if (head[0] == 'M' && head[1] == 'Z') {
    // A PE file runs as the runner, with the host path as its first argument.
    std::wstring runner = platform::Machine().windows_runner;
    if (runner.empty()) {
      Record(launch);
      return Fail(ERROR_BAD_EXE_FORMAT);
    }
    argv.push_back(text::WideToUtf8(runner));
  } else if (std::memcmp(head, "\x7F" "ELF", 4) == 0 || (head[0] == '#' && head[1] == '!')) {
    // The execute bit is checked before spawning, so a non-executable script fails with
    // ERROR_ACCESS_DENIED rather than through spawn's error.
    if (::access(host.c_str(), X_OK) != 0) {
      Record(launch);
      return Fail(ERROR_ACCESS_DENIED);
    }
  } else {
    Record(launch);
    return Fail(ERROR_BAD_EXE_FORMAT);
  }
  argv.push_back(host.string());
  auto args = platform::SplitCommandLine(launch.command_line);
  // args[0] is the Windows program name, replaced by the host path. "\"C:\Tools\run.sh\" --exit 3"
  // gives the argv host-path, --exit, 3.
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(text::WideToUtf8(args[i]));

  std::vector<std::string> env_strings;
  // Inherited copies are dropped so the child gets exactly one of each, even when this process was
  // itself started this way.
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "RAVENDEL_COMMAND_LINE=", 22) == 0) continue;
    if (std::strncmp(*e, "RAVENDEL_MACHINE=", 17) == 0) continue;
    env_strings.push_back(*e);
  }
  env_strings.push_back("RAVENDEL_COMMAND_LINE=" + text::WideToUtf8(launch.command_line));
  env_strings.push_back("RAVENDEL_MACHINE=" + platform::MachineRoot().string());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env_strings) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes folder only when the Windows folder maps to an existing host directory;
  // otherwise it keeps this process's.
  auto host_cwd = platform::MapPath(cwd);
  if (!host_cwd.empty() && std::filesystem::is_directory(host_cwd, ec))
    posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  pid_t pid = 0;
  // Only the runner (the MZ case) is looked up through PATH; native programs are spawned by their
  // exact host path.
  int rc = argv.size() && head[0] == 'M' ? posix_spawnp(&pid, cargv[0], &actions, nullptr,
                                                        cargv.data(), cenv.data())
                                         : posix_spawn(&pid, cargv[0], &actions, nullptr,
                                                       cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Record(launch);
    // EACCES maps to ERROR_ACCESS_DENIED; every other spawn error maps to ERROR_FILE_NOT_FOUND.
    return Fail(rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  if (!StartReaper(state)) {
    // A process nobody could wait for is not started: it is ended and collected here.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    Record(launch);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // started is set only once a reaper watches the child, so a record with started true always has
  // an exit that waits will see.
  launch.started = true;
  Record(launch);
  // Without `info` no handles are made, but the child still runs and is reaped.
  if (info) {
    info->hProcess = platform::RegisterHandle(std::make_unique<ProcessObject>(state));
    info->hThread = platform::RegisterHandle(std::make_unique<ProcessThreadObject>(state));
    info->dwProcessId = static_cast<DWORD>(pid);
    // Each process has one thread, so its id is the pid.
    info->dwThreadId = static_cast<DWORD>(pid);
  }
  return TRUE;
}

}  // namespace platform

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  auto p = platform::LookupHandle<ProcessObject>(process);
  if (!p || !exit_code) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exit_code = p->state->done ? p->state->exit_code : STILL_ACTIVE;
  return TRUE;
}

// The value -1 is never put in the handle table.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (wow64) *wow64 = platform::Machine().wow64_process ? TRUE : FALSE;
  return TRUE;
}

HANDLE CreateEventW(void*, BOOL manual_reset, BOOL initial_state, const wchar_t* name) {
  // An empty name is taken as no name.
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return platform::RegisterHandle(
      std::make_unique<EventObject>(manual_reset != FALSE, initial_state != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto e = platform::LookupHandle<EventObject>(event);
  if (!e) return FALSE;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    e->set = true;
  }
  // Notifying after the unlock wakes every waiter, and each re-checks its own objects.
  WaitCv().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = platform::LookupHandle<EventObject>(event);
  if (!e) return FALSE;
  // No notify is needed: clearing an event can satisfy no wait.
  std::lock_guard<std::mutex> lock(WaitMutex());
  e->set = false;
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Holding shared pointers keeps the objects alive even if a handle is closed during the wait.
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto w = platform::LookupHandle<Waitable>(handles[i]);
    if (!w) return WAIT_FAILED;  // LookupHandle set ERROR_INVALID_HANDLE
    objects.push_back(std::move(w));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool timed_out = false;
  std::unique_lock<std::mutex> lock(WaitMutex());
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (auto& o : objects) all = all && o->Signalled();
      if (all) {
        // All objects are checked and consumed under one lock hold, so no other wait can take an
        // auto-reset event in between.
        for (auto& o : objects) o->Consume();
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signalled index wins, and only that object is consumed.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->Signalled()) {
          objects[i]->Consume();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    // With ms 0 the deadline has already passed, so wait_until returns at once and the loop looks
    // one more time before timing out; spurious wakeups just loop.
    if (timed_out) return WAIT_TIMEOUT;
    if (ms == INFINITE) {
      WaitCv().wait(lock);
    } else {
      // Look once more after the deadline: the state may have changed right at it.
      timed_out = WaitCv().wait_until(lock, deadline) == std::cv_status::timeout;
    }
  }
}

// A wait-any over one handle, so WAIT_OBJECT_0 is the only success value.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  return WaitForMultipleObjects(1, &handle, FALSE, ms);
}
