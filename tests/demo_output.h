// What run-demo's output says, for the tests that start it.
#pragma once

#include <filesystem>
#include <string>

namespace demotest {

// The machine folder run-demo's output names; empty before it names one.
inline std::filesystem::path MachineOf(const std::string& output) {
  const std::string head = "Demo machine: ";
  const auto at = output.find(head);
  if (at == std::string::npos) return {};
  const auto start = at + head.size();
  return output.substr(start, output.find(' ', start) - start);
}

}  // namespace demotest
