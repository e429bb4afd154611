#include "platform/process/process_start.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

std::string ProcessStartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name (field 2) is in parentheses and may hold any character, ")" too.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields after the name start with the state (field 3); the start time is field 22.
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) return field;
  }
  return {};
}

}  // namespace platform
