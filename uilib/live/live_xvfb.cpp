/*
 * Starts child programs from a threaded process and talks to them through pipes. Spawn resolves
 * the program on PATH and builds argv and the environment before fork, so the child only redirects
 * descriptors and execs. PrivateDisplay starts Xvfb through Spawn with a pipe whose write end
 * survives exec, reads the display number Xvfb writes there, and points DISPLAY at it; Stop
 * terminates and reaps the server. RunTool collects a tool's standard output until the pipe closes
 * or the deadline passes, then reaps the tool with the time left. Reap polls waitpid and kills a
 * child that outlives its time.
 */
#include "uilib/live/live_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// The process's own environment, copied into the child's envp by Spawn.
extern char** environ;

namespace uilib::live {
namespace {

// The full path of a program on PATH (exec in a forked child of a threaded process must not
// search or allocate).
std::string Which(const std::string& name) {
  // A name containing a slash is used as given, without searching PATH.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  // With no PATH set, only these two directories are searched.
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The `<=` lets the entry after the last colon be tried too; e.g. "/a:/b" tries "/a/name" and
  // then "/b/name", and stops when start reaches 6.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // Empty means not found; Spawn then returns -1.
  return "";
}

// Forks and execs; the child dies with this process. `out_fd` becomes the child's stdout
// (-1: /dev/null); `keep_fd` stays open in the child.
int Spawn(const std::vector<std::string>& args, int out_fd, int keep_fd,
          const std::vector<std::string>& extra_env) {
  if (args.empty()) return -1;
  std::string program = Which(args[0]);
  if (program.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) env_strings.emplace_back(*e);
  // Extra entries come after the inherited ones in the child's environment.
  for (const auto& e : extra_env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = getpid();
  // Only the parent returns here; the child uses only the vectors already built.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child gets SIGKILL when the forking thread ends; the getppid check catches a parent that
  // was already gone before prctl took effect.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  // stdin and stderr go to /dev/null; stdout goes to out_fd when one is given.
  dup2(out_fd >= 0 ? out_fd : devnull, 1);
  dup2(devnull, 2);
  // Other inherited descriptors below 1024 are closed, so the child holds no pipe ends of this
  // process; keep_fd is spared for Xvfb's -displayfd.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) close(fd);
  execve(program.c_str(), argv.data(), envp.data());
  // Reached only when execve fails; Reap then reports exit status 127.
  _exit(127);
}

// Waits for a child at most `ms`; its exit status, or -1 after killing it on timeout.
int Reap(int pid, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    // WNOHANG with a 2 ms sleep, rather than a blocking wait, lets the deadline be checked.
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal also gives -1, the same as a timeout.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

PrivateDisplay::~PrivateDisplay() { Stop(); }

bool PrivateDisplay::Start(int width, int height, std::string* error) {
  // A second Start first ends the server a previous Start began.
  Stop();
  int fds[2];
  // O_CLOEXEC keeps the read end out of the child; only the write end is made inheritable below.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = "no pipe";
    return false;
  }
  // The write end must survive exec: Xvfb writes its display number there once it listens.
  fcntl(fds[1], F_SETFD, 0);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                "-nolisten", "tcp", "-noreset"},
               -1, fds[1], {});
  // With the parent's copy of the write end closed, read returns 0 once Xvfb closes it or dies.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    if (error) *error = "Xvfb cannot be started (is it installed?)";
    return false;
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls in 50 ms slices for up to 10 seconds until a newline ends the number; e.g. "99\n" gives
  // the name ":99".
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  // Nothing arrived in time: Stop kills and reaps the server that was started.
  if (number.empty()) {
    Stop();
    if (error) *error = "Xvfb did not come up";
    return false;
  }
  name_ = ":" + number;
  // DISPLAY changes for the whole process, so programs spawned afterwards inherit it.
  setenv("DISPLAY", name_.c_str(), 1);
  return true;
}

void PrivateDisplay::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // SIGTERM first, with three seconds to exit before Reap kills the server.
    if (Reap(pid_, 3000) == -1) kill(pid_, SIGKILL);
  }
  pid_ = -1;
  name_.clear();
}

bool RunTool(const std::vector<std::string>& args, std::string* output, int timeout_ms) {
  int fds[2];
  // The write end goes to Spawn as out_fd; dup2 onto stdout gives the child a copy without
  // close-on-exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int pid = Spawn(args, fds[1], -1, {});
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The poll timeout is recomputed each round from one deadline, so the read phase stays within
    // timeout_ms in total.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    if (poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count());
  // At least 1 ms is given to reaping even when reading used the whole budget; a tool still
  // running then is killed and counts as a failure.
  int status = Reap(pid, std::max(left, 1));
  // The output is handed back even when the tool failed or timed out.
  if (output) *output = out;
  return status == 0;
}

int StartProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  return Spawn(args, -1, -1, extra_env);
}

void StopProgram(int pid) {
  // Non-positive ids are ignored, so the -1 from a failed StartProgram can be passed.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  Reap(pid, 3000);
}

}  // namespace uilib::live
