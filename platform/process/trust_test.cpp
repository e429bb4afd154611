/*
 * Tests WinVerifyTrust through platform::VerifyFileSignature against really signed images. Two
 * code signers are made, one DLL is built and signed by each, and a tampered copy of the first is
 * derived. Each table case writes its bytes to one Windows path in a test machine and decides
 * whether the first signer's root is placed in trust/. A second test checks the refusals that come
 * before any verification: a missing file, an unknown action GUID, a union choice other than a
 * file, and null data.
 */
#include "platform/process/trust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/code_signing.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

constexpr wchar_t kPath[] = L"C:\\ProgramData\\x.dll";

TEST(TrustTest, SignedFileVerifiesOnlyIntactAndUnderATrustedRoot) {
  TestMachine m;
  testsupport::TempDir dir;
  auto signer = testsupport::MakeCodeSigner(dir.path() / "a", "Alpha");
  auto stranger = testsupport::MakeCodeSigner(dir.path() / "b", "Beta");
  testsupport::BuildDll(dir.path() / "plain.dll");
  testsupport::SignFile(signer, dir.path() / "plain.dll", dir.path() / "a.dll");
  testsupport::SignFile(stranger, dir.path() / "plain.dll", dir.path() / "b.dll");
  const std::string signed_a = testsupport::ReadHostFile(dir.path() / "a.dll");
  std::string tampered = signed_a;
  // The tampered copy still carries its signature block, so the expected result is
  // TRUST_E_BAD_DIGEST rather than TRUST_E_NOSIGNATURE.
  tampered[0x400] ^= 0x5A;  // inside the code, covered by the digest

  struct Case {
    const char* what;
    std::string contents;
    bool trust_alpha;
    LONG expected;
  } cases[] = {
      {"signed by a trusted root", signed_a, true, 0},
      {"signed, but no root trusted", signed_a, false, CERT_E_UNTRUSTEDROOT},
      {"signed by a root the machine does not trust", testsupport::ReadHostFile(dir.path() / "b.dll"), true,
       CERT_E_UNTRUSTEDROOT},
      {"changed after signing", tampered, true, TRUST_E_BAD_DIGEST},
      {"unsigned", testsupport::ReadHostFile(dir.path() / "plain.dll"), true, TRUST_E_NOSIGNATURE},
      {"not a signable file", "just text", true, TRUST_E_SUBJECT_FORM_UNKNOWN},
  };
  // trust/ is removed before every case, so a root trusted for one case never carries into the
  // next; the file at kPath is overwritten each time.
  for (const Case& c : cases) {
    std::filesystem::remove_all(m.root() / "trust");
    if (c.trust_alpha) testsupport::TrustRoot(m, signer);
    m.WriteFile(kPath, c.contents);
    EXPECT_EQ(platform::VerifyFileSignature(kPath), c.expected) << c.what;
  }
}

TEST(TrustTest, RefusesWhatItCannotVerify) {
  TestMachine m;
  EXPECT_EQ(platform::VerifyFileSignature(L"C:\\missing.dll"), TRUST_E_FILE_NOT_FOUND);
  m.WriteFile(kPath, testsupport::UnsignedDllBytes());
  WINTRUST_FILE_INFO file;
  file.pcwszFilePath = kPath;
  WINTRUST_DATA data;
  data.pFile = &file;
  GUID other = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // One flipped bit in Data1 gives a GUID that fails operator== while every other field still
  // matches.
  other.Data1 ^= 1;
  EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_ACTION_UNKNOWN);
  data.dwUnionChoice = 2;  // a catalog member, not understood
  // The action is valid here, so this result comes from the union-choice check alone.
  EXPECT_EQ(WinVerifyTrust(nullptr, &WINTRUST_ACTION_GENERIC_VERIFY_V2, &data),
            TRUST_E_SUBJECT_FORM_UNKNOWN);
  // Null data with a valid action passes the action check and is refused by the data check.
  EXPECT_EQ(WinVerifyTrust(nullptr, &WINTRUST_ACTION_GENERIC_VERIFY_V2, nullptr),
            TRUST_E_SUBJECT_FORM_UNKNOWN);
}

}  // namespace
