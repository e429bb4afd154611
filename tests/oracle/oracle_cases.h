// The tables of the differential test: per family, script lines in tests/oracle/oracle.c's
// notation, each with the Windows result where Windows' documented behaviour differs from
// Wine's.
#pragma once

#include <string>
#include <vector>

namespace oracle {

struct Case {
  std::string line;
  std::string windows;  // empty: Wine's result is Windows' result
  std::string reason;   // why Windows differs from Wine
};

struct Family {
  std::string name;
  std::vector<Case> cases;
};

const std::vector<Family>& Families();

}  // namespace oracle
