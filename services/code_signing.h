// Code-signing fixtures: a throw-away code-signing root and signer, real PE files built by the
// mingw-w64 cross compiler, and Authenticode signatures made by osslsigncode.
#pragma once

#include <filesystem>
#include <string>

#include "services/test_machine.h"

namespace testsupport {

struct CodeSigner {
  std::filesystem::path root_pem;  // the root certificate (what a machine's trust/ holds)
  std::filesystem::path cert_pem;  // the signer's certificate
  std::filesystem::path key_pem;   // the signer's key
};

// Makes a root and a code-signing certificate issued by it in `dir` (openssl). `name` goes into
// the subjects, so two signers can be told apart. Throws std::runtime_error on failure.
CodeSigner MakeCodeSigner(const std::filesystem::path& dir, const std::string& name = "Test");

// Builds a small DLL with the i686 (default) or x86_64 mingw-w64 compiler. Throws on failure.
void BuildDll(const std::filesystem::path& out, bool x64 = false);

// Signs `in` into `out` (SHA-256 Authenticode). Throws on failure.
void SignFile(const CodeSigner& signer, const std::filesystem::path& in,
              const std::filesystem::path& out);

// Puts the signer's root into the machine's trust/ folder.
void TrustRoot(const TestMachine& machine, const CodeSigner& signer);

// A signed, trusted DLL's bytes and an unsigned one's, made once per process.
std::string SignedDllBytes(const TestMachine& machine);
std::string UnsignedDllBytes();

}  // namespace testsupport
