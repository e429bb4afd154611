/*
 * Lets tests act as an unprivileged user when the run is root: GiveToNormalUser hands a folder
 * tree to kNormalUser, and AsNormalUser runs a callback in a forked child that drops to that user
 * and sends its string result back through a pipe. Without root, both leave users as they are.
 */
#include "tests/support/normal_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

bool GiveToNormalUser(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return true;
  // lchown changes a link itself, not its target; the walk stops at the first failure or iterator
  // error.
  if (::lchown(folder.c_str(), kNormalUser, kNormalUser) != 0) return false;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (::lchown(it->path().c_str(), kNormalUser, kNormalUser) != 0) return false;
  }
  return !error;
}

std::string AsNormalUser(const std::function<std::string()>& calls, std::string* impossible) {
  constexpr int kCannotSwitch = 3;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "<no pipe to the child>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNormalUser) != 0 || ::setuid(kNormalUser) != 0))
      _exit(kCannotSwitch);
    const std::string result = calls();
    const bool sent = ::write(pipe_ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(sent ? 0 : 2);
  }
  ::close(pipe_ends[1]);
  std::string result;
  char buf[4096];
  // End of file comes only once every write end is closed, which is why the parent closed its own
  // copy first.
  for (ssize_t n; (n = ::read(pipe_ends[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotSwitch) {
    *impossible = "root cannot become the unprivileged user " + std::to_string(kNormalUser) + " here";
    return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "<child ended with status " + std::to_string(status) + ">";
  return result;
}

}  // namespace testsupport
