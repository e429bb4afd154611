// Calls made as a normal user, for the permission checks a root test run passes by (CI runs as
// root): a child process of the test, with the test's machine, that is root turned into the
// unprivileged user (nobody, 65534), or the developer's own user as it is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

inline constexpr uid_t kNormalUser = 65534;

// Gives the folder and all in it to kNormalUser when this process is root, as a user's own
// profile and programs are his; false when that failed.
bool GiveToNormalUser(const std::filesystem::path& folder);

// Runs `calls` in a child process as a normal user and returns the text they returned (with a
// note of the child's end when it did not end normally). When root cannot become kNormalUser
// here, *impossible says so and the result is empty.
std::string AsNormalUser(const std::function<std::string()>& calls, std::string* impossible);

}  // namespace testsupport
