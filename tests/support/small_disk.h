// A small file system mounted under a test machine's folder for one test, unmounted when it
// goes: a disk that fills up part-way through a write. Mounting needs root; the test says so with
// REQUIRE_TOOL(disk.mounted(), ...).
#pragma once

#include <filesystem>
#include <string>

#include "services/test_machine.h"

namespace testsupport {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = RunCommand("mount -t tmpfs -o size=" + size + " tmpfs '" + at.string() + "' 2>/dev/null") == 0;
  }
  ~SmallDisk() {
    if (mounted_) RunCommand("umount '" + at_.string() + "'");
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace testsupport
