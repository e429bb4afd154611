/*
 * Tests drive the registry API (SHSetValueW, RegOpenKeyExW, CRegKey and the rest) against a
 * testsupport::TestMachine, whose root directory holds user.reg and system.reg in Wine's text
 * format. Each test checks two things: what the calls return, and the hive text that ReadHostFile
 * then finds on disk. WriteHost replaces a hive file to preset its contents or to stand in for
 * another process writing it. Across the tests this covers WOW64 redirection of HKLM\Software,
 * link keys, case folding of names, rewriting in place, failure hooks and concurrent writers.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

// Binary mode writes the text byte for byte, with no newline translation. The temporary stream is
// flushed and closed at the end of the statement, so the whole file exists before the next
// registry call reads it.
void WriteHost(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Used under both roots: under HKEY_LOCAL_MACHINE in a WOW64 process it lands below
// Software\Wow6432Node, while under HKEY_CURRENT_USER it stays as written.
const wchar_t kKey[] = L"Software\\Quenlix";

// A REG_SZ written without its terminating zero is stored and reported at exactly its length.
// Wine's quoted form always carries the zero, so the value goes to the file as hex(1) bytes
// instead.
TEST(RegistryTest, StringWithoutTerminatorReadsBackWhole) {
  testsupport::TestMachine machine;
  std::wstring id = L"12345";
  std::string bytes = text::WideToUtf16Le(id);
  // 10 bytes are the five UTF-16 units of "12345" with no zero after them.
  ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, kKey, L"adid", REG_SZ, bytes.data(), 10), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(SHGetValueW(HKEY_CURRENT_USER, kKey, L"adid", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 10u);  // exactly the bytes written, no zero added
  std::wstring text_back;
  // The buffer-size argument left out reads the whole value. With an explicit size of 5 characters
  // the read still succeeds, because no terminator is stored to count, but a size of 4 returns
  // ERROR_MORE_DATA.
  ASSERT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &text_back), ERROR_SUCCESS);
  EXPECT_EQ(text_back, L"12345");
  // A buffer of exactly five characters still holds the whole text.
  ASSERT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &text_back, 5), ERROR_SUCCESS);
  EXPECT_EQ(text_back, L"12345");
  // One character less no longer fits.
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &text_back, 4), ERROR_MORE_DATA);
  // The hive file says so in Wine's way, and a fresh process reads it the same.
  EXPECT_NE(testsupport::ReadHostFile(machine.root() / "user.reg").find("\"adid\"=hex(1):31,00,32,00,33,00,34,00,35,00"),
            std::string::npos);
}

// A missing value, a missing key and a deleted value each give ERROR_FILE_NOT_FOUND, while a
// zero-length REG_SZ reads back as success with empty text. Deleting the same value a second time
// also reports ERROR_FILE_NOT_FOUND.
TEST(RegistryTest, MissingIsToldApartFromEmpty) {
  testsupport::TestMachine machine;
  // Starts as non-empty text so that the later empty result proves the read really overwrote it.
  std::wstring out = L"junk";
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &out), ERROR_FILE_NOT_FOUND);
  // Zero bytes of data: the value exists but holds nothing, not even a terminator.
  ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, kKey, L"adid", REG_SZ, "", 0), ERROR_SUCCESS);
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &out), ERROR_SUCCESS);
  EXPECT_EQ(out, L"");
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"other", &out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, L"Software\\Nothing", L"x", &out), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SHDeleteValueW(HKEY_CURRENT_USER, kKey, L"adid"), ERROR_SUCCESS);
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHDeleteValueW(HKEY_CURRENT_USER, kKey, L"adid"), ERROR_FILE_NOT_FOUND);
}

// Covers the DWORD round trip, and a binary read into a buffer that is too small (ERROR_MORE_DATA,
// with the needed size reported). It also shows that CRegKey strings are written with their zero
// and can be queried under a name in another case.
TEST(RegistryTest, TypesLengthsAndBuffers) {
  testsupport::TestMachine machine;
  ASSERT_EQ(SHSetValueDword(HKEY_CURRENT_USER, kKey, L"UpDumpDay", 0xDEADBEEF), ERROR_SUCCESS);
  DWORD d = 0;
  // The lower-case name finds the value written as "UpDumpDay".
  ASSERT_EQ(SHGetValueDword(HKEY_CURRENT_USER, kKey, L"updumpday", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xDEADBEEFu);
  const unsigned char blob[] = {0, 1, 2, 0xFF, 0x80};
  ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, kKey, L"Blob", REG_BINARY, blob, 5), ERROR_SUCCESS);
  unsigned char small[4] = {};
  DWORD size = sizeof small, type = 0;
  // A 4-byte buffer for the 5-byte blob fails, and size is set to the 5 bytes needed.
  EXPECT_EQ(SHGetValueW(HKEY_CURRENT_USER, kKey, L"Blob", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  unsigned char big[8] = {};
  size = sizeof big;
  ASSERT_EQ(SHGetValueW(HKEY_CURRENT_USER, kKey, L"Blob", &type, big, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(big, blob, 5), 0);
  // A DWORD read of a value of another length fails instead of reading half of it.
  EXPECT_EQ(SHGetValueDword(HKEY_CURRENT_USER, kKey, L"Blob", &d), ERROR_MORE_DATA);

  // ATL-style strings carry their terminating zero.
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(L"Ravendel", L"\"C:\\x.exe\" /autorun"), ERROR_SUCCESS);
  size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"Ravendel", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // "\"C:\\x.exe\" /autorun" is 10 characters for the quoted path, 1 for the space and 8 for
  // /autorun, so 19 characters; 19 × 2 + 2 = 40 bytes.
  EXPECT_EQ(size, 2u * 19 + 2);  // 19 characters and the zero
  std::wstring s;
  ASSERT_EQ(key.QueryStringValue(L"RAVENDEL", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"\"C:\\x.exe\" /autorun");
  // Because this string carries its terminator, the file shows the quoted form, with the quote and
  // backslash escaped.
  EXPECT_NE(testsupport::ReadHostFile(machine.root() / "user.reg").find("\"Ravendel\"=\"\\\"C:\\\\x.exe\\\" /autorun\""),
            std::string::npos);
}

// In a WOW64 process a write to HKLM\Software\Quenlix goes to Software\Wow6432Node\Quenlix in
// system.reg. The 64-bit view then has no such key, and the Wow6432Node path opens it directly. A
// handle to SOFTWARE opened without a view flag carries the redirection into relative opens below
// it. HKEY_CURRENT_USER is not redirected.
TEST(RegistryTest, WowProcessSeesThe32BitViewOfMachineSoftware) {
  testsupport::TestMachine machine;  // 64-bit Windows, WOW64 process by default
  ASSERT_TRUE(platform::Machine().wow64_process);
  ASSERT_EQ(SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", L"setup-1.exe"), ERROR_SUCCESS);
  std::string hive = testsupport::ReadHostFile(machine.root() / "system.reg");
  EXPECT_NE(hive.find("[Software\\\\Wow6432Node\\\\Quenlix]"), std::string::npos);
  EXPECT_EQ(hive.find("[Software\\\\Quenlix]"), std::string::npos);

  HKEY key = nullptr;
  // KEY_WOW64_64KEY asks for the native view, where nothing was written. On failure the out handle
  // stays null.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Quenlix", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A handle to Software itself leads into the same view.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::wstring out;
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key, L"Quenlix", 0, KEY_READ, &sub), ERROR_SUCCESS);
  CRegKey owned;
  // Opening an empty subpath below a raw handle gives a CRegKey on that same key.
  ASSERT_EQ(owned.Open(sub, L""), ERROR_SUCCESS);
  ASSERT_EQ(owned.QueryStringValue(L"InstallerName", &out), ERROR_SUCCESS);
  EXPECT_EQ(out, L"setup-1.exe");
  RegCloseKey(sub);
  RegCloseKey(key);
  // HKEY_CURRENT_USER is shared between the views.
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, kKey, L"v", L"x"), ERROR_SUCCESS);
  EXPECT_NE(testsupport::ReadHostFile(machine.root() / "user.reg").find("[Software\\\\Quenlix]"), std::string::npos);
}

// With Wow64=0 in the machine configuration the process is native, so writes land in
// Software\Quenlix. KEY_WOW64_32KEY then names the Wow6432Node view: opening there fails because
// nothing exists yet, and creating there adds the redirected key to system.reg.
TEST(RegistryTest, NativeProcessAndExplicitViews) {
  testsupport::TestMachine machine("[Process]\nWow64=0\n");
  ASSERT_EQ(SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", L"a"), ERROR_SUCCESS);
  EXPECT_NE(testsupport::ReadHostFile(machine.root() / "system.reg").find("[Software\\\\Quenlix]"), std::string::npos);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(testsupport::ReadHostFile(machine.root() / "system.reg").find("[Software\\\\Wow6432Node\\\\Quenlix]"),
            std::string::npos);
}

// A preset system.reg with meta lines, an odd type and an unreadable value line. After one
// unrelated write, every line before the [System key must still open the file unchanged, and the
// untouched [System key must be byte for byte the same.
TEST(RegistryTest, RewriteKeepsEverythingUntouched) {
  testsupport::TestMachine machine;
  const std::string original =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\{VC}] 1600000000\n"
      "#time=1d6f0a0b0c0d0e0\n"
      "\"DisplayName\"=\"Microsoft Visual C++ 2015 x86\"\n"
      "\"DisplayVersion\"=\"14.0.24215\"\n"
      "\"Odd\"=hex(2):41,00\n"
      "\"Unknown\"=weird:thing\n"
      "\n"
      "[System\\\\CurrentControlSet] 1600000001\n"
      "#class=\"x\"\n";
  WriteHost(machine.root() / "system.reg", original);
  ASSERT_EQ(SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", L"b"), ERROR_SUCCESS);
  std::string after = testsupport::ReadHostFile(machine.root() / "system.reg");
  // Every original line is still there, and the untouched keys are byte-for-byte the same.
  EXPECT_EQ(after.rfind(original.substr(0, original.find("[System")), 0), 0u) << after;
  EXPECT_NE(after.find("[System\\\\CurrentControlSet] 1600000001\n#class=\"x\"\n"), std::string::npos);
  EXPECT_NE(after.find("[Software\\\\Wow6432Node\\\\Quenlix] "), std::string::npos);

  // Enumeration of the 32-bit Uninstall key, as the run-time logging reads it.
  CRegKey uninstall;
  // Opened without a view flag in a WOW64 process, so the path resolves to the Wow6432Node copy
  // the preset file holds.
  ASSERT_EQ(uninstall.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
            ERROR_SUCCESS);
  std::wstring name;
  ASSERT_EQ(uninstall.EnumKey(0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"{VC}");
  EXPECT_EQ(uninstall.EnumKey(1, &name), ERROR_NO_MORE_ITEMS);
  // A limit of 4 characters is too small for the 4-character name "{VC}", so the limit counts the
  // terminating zero as well.
  EXPECT_EQ(uninstall.EnumKey(0, &name, 4), ERROR_MORE_DATA);
  CRegKey vc;
  ASSERT_EQ(vc.Open(uninstall, L"{VC}"), ERROR_SUCCESS);
  std::wstring version;
  ASSERT_EQ(vc.QueryStringValue(L"DisplayVersion", &version), ERROR_SUCCESS);
  EXPECT_EQ(version, L"14.0.24215");
  DWORD type = 0;
  std::string data;
  // Index 2 is "Odd", after DisplayName and DisplayVersion. The "Unknown"=weird:thing line is
  // opaque and gets no index, so index 3 is past the end.
  ASSERT_EQ(RegEnumValueW(vc, 2, &name, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(name, L"Odd");
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(RegEnumValueW(vc, 3, &name, &type, &data), ERROR_NO_MORE_ITEMS);  // the opaque line is no value
}

// Splits at '\n' with getline. Text ending in a newline gives no trailing empty element, so line
// indices match the file's lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A text's UTF-16 bytes in the hex form Wine writes REG_LINK data in.
std::string Hex16(const std::wstring& text) {
  std::string out;
  for (unsigned char c : text::WideToUtf16Le(text)) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += (out.empty() ? "" : ",") + std::string(buf);
  }
  return out;
}

// `key` must already have its backslashes doubled as the file escapes them. The block starts with
// a blank line and is marked #link, with its target in a hex(6) SymbolicLinkValue.
std::string LinkKey(const std::string& key, const std::wstring& target) {
  return "\n[" + key + "] 1600000000\n#time=1d6f0a0b0c0d0e0\n#link\n\"SymbolicLinkValue\"=hex(6):" + Hex16(target) + "\n";
}

// The links cover several cases. Classes\Wow6432Node\AppId points at Classes\AppId. Loop points at
// itself, with the target in upper case. Outside points at a root that is no hive. ToUser points
// into the user's hive. Wow6432Node\Classes points on to Classes\Wow6432Node, so two links chain.
TEST(RegistryTest, LinkKeysAreFollowed) {
  testsupport::TestMachine machine;  // a WOW64 process
  WriteHost(machine.root() / "system.reg",
            "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n"
            "\n[Software\\\\Classes\\\\AppId\\\\{A}] 1600000000\n\"Name\"=\"app\"\n" +
                LinkKey("Software\\\\Classes\\\\Wow6432Node\\\\AppId", L"\\Registry\\Machine\\Software\\Classes\\AppId") +
                LinkKey("Software\\\\Loop", L"\\REGISTRY\\MACHINE\\Software\\Loop") +
                LinkKey("Software\\\\Outside", L"\\Registry\\Machine2\\Software") +
                LinkKey("Software\\\\ToUser", L"\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\Quenlix") +
                LinkKey("Software\\\\Wow6432Node\\\\Classes", L"\\Registry\\Machine\\Software\\Classes\\Wow6432Node"));
  const std::wstring via_link = L"Software\\Classes\\Wow6432Node\\AppId\\{A}";
  CRegKey key;
  std::wstring name;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, via_link, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryStringValue(L"Name", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"app");
  // The 32-bit view of Software\Classes is itself a link that leads on to the one above.
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppId", KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(key.EnumKey(0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"{A}");
  // Writes and new keys land in the target; the link key stays as it was.
  const std::string before = testsupport::ReadHostFile(machine.root() / "system.reg");
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\AppId\\{B}", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(L"Name", L"b"), ERROR_SUCCESS);
  const std::string after = testsupport::ReadHostFile(machine.root() / "system.reg");
  EXPECT_NE(after.find("[Software\\\\Classes\\\\AppId\\\\{B}]"), std::string::npos);
  // find equal to rfind means the new name appears exactly once. It was created only at the
  // target, not also under the link key.
  EXPECT_EQ(after.find("AppId\\\\{B}"), after.rfind("AppId\\\\{B}"));
  EXPECT_NE(after.find("[Software\\\\Classes\\\\Wow6432Node\\\\AppId] 1600000000\n#time=1d6f0a0b0c0d0e0\n#link\n"),
            std::string::npos);
  // A link may lead into the user's hive.
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, kKey, L"adid", L"7"), ERROR_SUCCESS);
  // Without KEY_WOW64_64KEY the path redirects to Software\Wow6432Node\ToUser, which does not
  // exist, so the link is never reached.
  EXPECT_EQ(SHGetValueString(HKEY_LOCAL_MACHINE, L"Software\\ToUser", L"adid", &name), ERROR_FILE_NOT_FOUND);  // 32-bit view
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"Software\\ToUser", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryStringValue(L"adid", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"7");
  // A link that loops or leads out of the machine's hives opens nothing.
  for (const wchar_t* broken : {L"Software\\Loop", L"Software\\Loop\\Sub", L"Software\\Outside"}) {
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, broken, KEY_READ | KEY_WOW64_64KEY), ERROR_FILE_NOT_FOUND) << text::WideToUtf8(broken);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, broken, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_FILE_NOT_FOUND);
  }
}

TEST(RegistryTest, ChangesMoveOnlyTheirOwnLines) {
  testsupport::TestMachine machine;
  const std::string original =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n"
      "\n[Software\\\\A] 1600000000\n#time=1d6f0a0b0c0d0e0\n\"b1\"=\"1\"\n\"Ba\"=\"2\"\n"
      "\n[Software\\\\A\\\\_x] 1600000000\n#time=1d6f0a0b0c0d0e0\n@=\"\"\n"
      "\n[Software\\\\A\\\\zz] 1600000000\n#time=1d6f0a0b0c0d0e0\n@=\"\"\n"
      "\n[Software\\\\A_B] 1600000000\n#time=1d6f0a0b0c0d0e0\n@=\"\"\n"
      "\n[Software\\\\AB] 1600000000\n#time=1d6f0a0b0c0d0e0\n@=\"\"\n";
  WriteHost(machine.root() / "user.reg", original);
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, L"Software\\A", L"BA", L"3", true), ERROR_SUCCESS);
  std::vector<std::string> was = Lines(original), now = Lines(testsupport::ReadHostFile(machine.root() / "user.reg"));
  ASSERT_EQ(was.size(), now.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < was.size(); ++i)
    if (was[i] != now[i]) changed.push_back(i);
  EXPECT_EQ(changed, (std::vector<std::size_t>{5, 6, 8}));  // the key's two time lines and the value
  EXPECT_EQ(now[8], "\"Ba\"=\"3\"");

  // New values and keys go where Wine puts them; the key that gains a subkey is touched.
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, L"Software\\A_B", L"v", L"1", true), ERROR_SUCCESS);
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, L"Software\\A", L"B_x", L"4", true), ERROR_SUCCESS);
  CRegKey key;
  // Gaining the subkey m updates the stamp of Software\A, which is why its old stamp must be gone
  // afterwards.
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\A\\m"), ERROR_SUCCESS);
  std::string after = testsupport::ReadHostFile(machine.root() / "user.reg");
  // B_x goes between b1 and Ba, because lower-cased '_' sorts before 'a' and '1' before '_'. The
  // new subkey m goes between _x and zz.
  EXPECT_NE(after.find("\"b1\"=\"1\"\n\"B_x\"=\"4\"\n\"Ba\"=\"3\"\n"), std::string::npos) << after;
  EXPECT_NE(after.find("@=\"\"\n\"v\"=\"1\"\n"), std::string::npos) << after;
  std::vector<std::string> keys;
  for (const auto& line : Lines(after))
    if (!line.empty() && line[0] == '[') keys.push_back(line.substr(0, line.find(']') + 1));
  EXPECT_EQ(keys, (std::vector<std::string>{"[Software\\\\A]", "[Software\\\\A\\\\_x]", "[Software\\\\A\\\\m]",
                                            "[Software\\\\A\\\\zz]", "[Software\\\\A_B]", "[Software\\\\AB]"}));
  EXPECT_EQ(after.find("[Software\\\\A] 1600000000"), std::string::npos);
  // Deleting a key takes its lines and touches its parent, nothing else.
  WriteHost(machine.root() / "user.reg", original);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\A\\zz"), ERROR_SUCCESS);
  now = Lines(testsupport::ReadHostFile(machine.root() / "user.reg"));
  was.erase(was.begin() + 13, was.begin() + 17);
  ASSERT_EQ(was.size(), now.size());
  changed.clear();
  for (std::size_t i = 0; i < was.size(); ++i)
    if (was[i] != now[i]) changed.push_back(i);
  EXPECT_EQ(changed, (std::vector<std::size_t>{5, 6}));
}

// Key and value names match in any case of any letter, as on Windows, and keep the spelling
// they were made with; letters Windows does not fold stay apart.
TEST(RegistryTest, NamesIgnoreTheCaseOfEveryLetter) {
  testsupport::TestMachine machine;
  struct Case {
    const wchar_t* made;
    const wchar_t* asked;
    bool same;
  };
  const Case cases[] = {
      {L"\x00DC" L"ber", L"\x00FC" L"BER", true},                  // Über / üBER
      {L"\x0421\x0432\x044F\x0437\x044C", L"\x0441\x0412\x042F\x0417\x042C", true},  // Связь / сВЯЗЬ
      {L"\x03A3\x03AF\x03C3\x03C5\x03C6\x03BF", L"\x03C3\x038A\x03A3\x03A5\x03A6\x039F", true},  // Σίσυφο
      {L"Stra\x00DF" L"e", L"STRASSE", false},                     // ß is no SS
      {L"\x0131" L"x", L"Ix", false},                              // dotless ı is no I
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.made));
    const std::wstring key = std::wstring(kKey) + L"\\" + c.made;
    ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, key, c.made, L"v"), ERROR_SUCCESS);
    std::wstring out;
    const std::wstring asked_key = std::wstring(L"SOFTWARE\\quenlix\\") + c.asked;
    EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, asked_key, c.made, &out), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, key, c.asked, &out), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    // A write under the other spelling changes the one key and value.
    ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, asked_key, c.asked, L"w"), ERROR_SUCCESS);
    CRegKey k;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    std::wstring sub;
    DWORD subkeys = 0;
    while (k.EnumKey(subkeys, &sub) == ERROR_SUCCESS) ++subkeys;
    EXPECT_EQ(subkeys, c.same ? 1u : 2u);
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
    ASSERT_EQ(k.EnumKey(0, &sub), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(RegEnumValueW(k, 0, &sub, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(sub, c.made);  // the spelling it was made with
    // Clean-up before the next case; for equal names the second delete finds nothing, and its
    // result is ignored.
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
    RegDeleteKeyW(HKEY_CURRENT_USER, asked_key);
  }
}

// Another writer is simulated by editing user.reg directly: the DWORD is changed to 0x1c (28) and
// a key is appended. The next reads must see both changes.
TEST(RegistryTest, ChangesByAnotherWriterAreSeen) {
  testsupport::TestMachine machine;
  ASSERT_EQ(SHSetValueDword(HKEY_CURRENT_USER, kKey, L"UpdateDay", 3), ERROR_SUCCESS);
  std::string hive = testsupport::ReadHostFile(machine.root() / "user.reg");
  auto at = hive.find("dword:00000003");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "dword:00000003".
  hive.replace(at, 14, "dword:0000001c");
  hive += "\n[Software\\\\Other] 1\n\"x\"=\"y\"\n";
  WriteHost(machine.root() / "user.reg", hive);
  DWORD d = 0;
  ASSERT_EQ(SHGetValueDword(HKEY_CURRENT_USER, kKey, L"UpdateDay", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 28u);
  std::wstring y;
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, L"Software\\Other", L"x", &y), ERROR_SUCCESS);
  EXPECT_EQ(y, L"y");
}

// A KEY_READ handle refuses writes, and a key with a subkey cannot be deleted; both give
// ERROR_ACCESS_DENIED. A pointer that is no registry handle gives ERROR_INVALID_HANDLE.
TEST(RegistryTest, AccessRulesAndFailures) {
  testsupport::TestMachine machine;
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Quenlix\\Sub"), ERROR_SUCCESS);
  key.Close();
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kKey, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(key.SetDWORDValue(L"x", 1), ERROR_ACCESS_DENIED);  // opened for reading only
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kKey), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quenlix\\Sub"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quenlix\\Sub"), ERROR_FILE_NOT_FOUND);
  key.Close();

  DWORD value = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(&value), L"x", nullptr, &type, &value, &size),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&value)), ERROR_INVALID_HANDLE);

  std::string before = testsupport::ReadHostFile(machine.root() / "user.reg");
  // While FailRegistryWrite is set, writes to an existing key and to a new one both fail. The file
  // stays unchanged, and the failed value is not readable afterwards either.
  platform::SetHook(L"FailRegistryWrite", true);
  EXPECT_EQ(SHSetValueDword(HKEY_CURRENT_USER, kKey, L"UpdateDay", 5), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHSetValueDword(HKEY_CURRENT_USER, L"Software\\New", L"x", 5), ERROR_ACCESS_DENIED);
  platform::SetHook(L"FailRegistryWrite", false);
  EXPECT_EQ(testsupport::ReadHostFile(machine.root() / "user.reg"), before);
  DWORD d = 0;
  EXPECT_EQ(SHGetValueDword(HKEY_CURRENT_USER, kKey, L"UpdateDay", &d), ERROR_FILE_NOT_FOUND);
}

// Four threads each write 25 DWORDs under distinct names (t × 100 + i, with i < 100, so no two
// collide). Every one must be readable with its value once all threads have joined.
TEST(RegistryTest, ConcurrentWritersLoseNothing) {
  testsupport::TestMachine machine;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        SHSetValueDword(HKEY_CURRENT_USER, kKey, L"v" + std::to_wstring(t * 100 + i), static_cast<DWORD>(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      DWORD d = 99;
      ASSERT_EQ(SHGetValueDword(HKEY_CURRENT_USER, kKey, L"v" + std::to_wstring(t * 100 + i), &d), ERROR_SUCCESS);
      EXPECT_EQ(d, static_cast<DWORD>(i));
    }
  }
}

}  // namespace
