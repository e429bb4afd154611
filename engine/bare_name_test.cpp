/*
 * Table test of IsBareFileName over accepted names, including spaces, non-ASCII letters and
 * exactly 255 characters, and over rejected ones.
 */
#include "engine/bare_name.h"

#include <gtest/gtest.h>

#include <string>

// "a..dll" fails only for its "..". The 7-character case holds an embedded zero, which the string
// keeps because its length is given.
TEST(BareName, AcceptsOnlyBareFileNames) {
  const struct {
    std::wstring name;
    bool bare;
  } cases[] = {
      {L"kernel32.dll", true},
      {L"api-ms-win-crt-runtime-l1-1-0.dll", true},
      {L"My Library (x86).DLL", true},
      {L"caf\u00e9.dll", true},
      {L"a.b.c", true},
      {std::wstring(255, L'x'), true},
      {std::wstring(256, L'x'), false},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L"..\\evil.dll", false},
      {L"a..dll", false},
      {L"sub\\x.dll", false},
      {L"sub/x.dll", false},
      {L"C:x.dll", false},
      {L"x.dll:stream", false},
      {L"x\r\n.dll", false},
      {std::wstring(L"x\0y.dll", 7), false},
      {L"x\x7F.dll", false},
      {L"\tx.dll", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bare, IsBareFileName(c.name)) << std::string(c.name.begin(), c.name.end());
  }
}
