/*
 * Checks the name table and the copying against versions that a test machine reports from an ini
 * text. [Windows] holds the version fields, and [Hooks] makes the look-up of RtlGetVersion fail in
 * one of three ways.
 */
#include "core/os_version_name.h"

#include <gtest/gtest.h>

#include "core/run_log.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

struct Case {
  int major, minor, build, sp;
  const char* name;  // nullptr: no name
};

TEST(GetOsVersionName, NameTable) {
  const Case cases[] = {
      {5, 0, 2195, 0, "Windows2000"}, {5, 1, 2600, 3, "WindowsXP"},  {5, 2, 3790, 0, "Windows2003"},
      {6, 0, 6002, 2, "Vista"},       {6, 1, 7600, 0, "Windows7"},   {6, 1, 7601, 1, "Windows7.1"},
      {6, 2, 9200, 0, "Windows8"},    {6, 3, 9600, 0, "Windows8.1"}, {10, 0, 19045, 0, "Windows10"},
      {10, 0, 21999, 0, "Windows10"}, {10, 0, 22000, 0, "Windows11"}, {10, 0, 26100, 0, "Windows11"},
      {6, 4, 9841, 0, nullptr},       {10, 1, 0, 0, nullptr},        {4, 0, 1381, 6, nullptr},
  };
  for (const auto& c : cases) {
    // Each case becomes the [Windows] section of a fresh machine, so no case sees another case's
    // version.
    std::string ini = "[Windows]\nMajor=" + std::to_string(c.major) + "\nMinor=" + std::to_string(c.minor) +
                      "\nBuild=" + std::to_string(c.build) + "\nServicePackMajor=" + std::to_string(c.sp) + "\n";
    TestMachine m(ini);
    // The buffer starts filled, so the test can show that a version without a name leaves it
    // untouched.
    wchar_t buf[260] = L"unchanged";
    bool ok = GetOsVersionName(buf, 260);
    if (c.name) {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(text::WideToUtf8(buf), c.name);
    } else {
      EXPECT_FALSE(ok) << c.major << "." << c.minor;
      EXPECT_STREQ(buf, L"unchanged");
    }
  }
}

TEST(GetOsVersionName, ServerEditionsShareTheClientName) {
  // The product type given here does not change the name.
  TestMachine m("[Windows]\nMajor=6\nMinor=1\nBuild=7601\nServicePackMajor=1\nProductType=3\n");
  wchar_t buf[260] = {};
  ASSERT_TRUE(GetOsVersionName(buf, 260));
  EXPECT_STREQ(buf, L"Windows7.1");
}

TEST(GetOsVersionName, WritesTheSystemParamLineEvenWithoutAName) {
  TestMachine m("[Windows]\nMajor=10\nMinor=1\nSuiteMask=272\nServicePack=Service Pack 2\n");
  SetLogFilePath(L"C:\\run.dat");
  wchar_t buf[260] = {};
  EXPECT_FALSE(GetOsVersionName(buf, 260));
  // The line is the time stamp, a dash, then major, minor, suite mask and the service-pack text.
  EXPECT_NE(m.ReadFile(L"C:\\run.dat").find("-[System Param] 10 1 272 Service Pack 2\r\n"), std::string::npos);
}

TEST(GetOsVersionName, CutsToTheCapacity) {
  // A machine built without an ini still reports a named version, which is enough to check a
  // five-character buffer.
  TestMachine m;
  wchar_t buf[5] = {};
  ASSERT_TRUE(GetOsVersionName(buf, 5));
  EXPECT_STREQ(buf, L"Wind");
}

TEST(GetOsVersionName, FailuresOfTheLookUpWriteNothing) {
  for (const char* hook : {"NtdllMissing", "RtlGetVersionMissing", "RtlGetVersionFails"}) {
    TestMachine m(std::string("[Hooks]\n") + hook + "=1\n");
    SetLogFilePath(L"C:\\run.dat");
    wchar_t buf[260] = L"keep";
    EXPECT_FALSE(GetOsVersionName(buf, 260)) << hook;
    EXPECT_STREQ(buf, L"keep");
    // The log stays empty because each failure returns before the version is read and logged.
    EXPECT_EQ(m.ReadFile(L"C:\\run.dat"), "") << hook;
  }
}

}  // namespace
