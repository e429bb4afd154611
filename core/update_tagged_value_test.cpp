/*
 * Checks CUpdate::ParseTaggedValue against a table of texts, each row giving the text, the key and
 * the expected value; an empty expected value stands for every rejected form as well as for marks
 * that enclose nothing.
 */
#include <gtest/gtest.h>

#include "core/update.h"

namespace {

TEST(UpdateTaggedValueTest, ValueStandsBetweenTheMarksAfterKeyAndOneCharacter) {
  struct Case {
    const wchar_t* text;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"version=<#1.2.3#>", L"version", L"1.2.3"},
      {L"<p>version:<#1.2.3#></p>", L"version", L"1.2.3"},
      {L"version<#1.2.3#>", L"version", L""},          // no character between key and marks
      {L"version=<#1.2.3", L"version", L""},           // no closing mark
      {L"version=  <#1.2.3#>", L"version", L""},       // two characters
      {L"Version=<#1.2.3#>", L"version", L""},         // the key is case-sensitive
      {L"version=x version=<#2.0#>", L"version", L""}, // only the first occurrence counts
      {L"extdataVer=<#7#> version=<#3.1#>", L"version", L"3.1"},
      {L"version=<##>", L"version", L""},
      {L"version=<#a#>b#>", L"version", L"a"},
      {L"extdataVer=<#5.0.1#>\nversion=<#2.4.0.1#>", L"extdataVer", L"5.0.1"},
      {L"", L"version", L""},
      {L"version=", L"version", L""},
      {L"version=<", L"version", L""},
  };
  // For "version=x version=<#2.0#>" the key is found at offset 0, so the marks must begin at
  // offset 8, where 'x' stands instead of "<#", and the result is empty.
  for (const Case& c : cases) {
    // Streaming the text into the failure message names the failing row.
    EXPECT_EQ(CUpdate::ParseTaggedValue(c.text, c.key), c.value) << c.text;
  }
}

}  // namespace
