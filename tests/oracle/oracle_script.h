// The stand-in side of the differential test: runs one script line of tests/oracle/oracle.c's
// notation through platform/ and returns the result line that oracle.c prints for it.
#pragma once

#include <string>
#include <string_view>

namespace oracle {

// `base` replaces a leading "~" of any field (a Windows folder of the machine).
std::string RunLine(const std::string& line, const std::wstring& base);

// Bytes as the results show them: two upper-case hexadecimal digits each.
std::string HexBytes(std::string_view bytes);

}  // namespace oracle
