/*
 * Builds code-signing fixtures by running openssl, the mingw-w64 compilers and osslsigncode
 * through the shell. When a command exits nonzero, it throws std::runtime_error carrying the
 * command's combined output. MakeCodeSigner makes a self-signed root and a signer certificate
 * issued by it; BuildDll compiles a DLL whose entry point only returns 1; SignFile signs that DLL.
 * SignedDllBytes and UnsignedDllBytes share one process-wide cache, filled on first use.
 * SignedDllBytes also copies the cached signer's root into the given machine's trust folder on
 * every call.
 */
#include "services/code_signing.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

// Makes a single-quoted shell word; each embedded quote closes the quote, adds an escaped quote
// and reopens, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Q(const std::filesystem::path& p) { return Quote(p.string()); }

void Run(const std::string& command) {
  std::string out;
  // stderr is folded into stdout so the exception message shows the tool's complaint.
  if (RunCommand(command + " 2>&1", &out) != 0) {
    throw std::runtime_error("command failed: " + command + "\n" + out);
  }
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixtures shared by the tests of one process.
struct Cache {
  TempDir dir;
  std::unique_ptr<CodeSigner> signer;
  std::string signed_dll, unsigned_dll;
};

Cache& TheCache() {
  // A function-local static is built on first call, and its TempDir keeps the files until the
  // process ends.
  static Cache cache;
  return cache;
}

void EnsureDlls() {
  Cache& c = TheCache();
  // signed_dll is assigned last, so if any step throws, the cache stays empty and the next call
  // starts over.
  if (!c.signed_dll.empty()) return;
  c.signer = std::make_unique<CodeSigner>(MakeCodeSigner(c.dir.path() / "signer"));
  BuildDll(c.dir.path() / "plain.dll");
  SignFile(*c.signer, c.dir.path() / "plain.dll", c.dir.path() / "signed.dll");
  c.unsigned_dll = ReadAll(c.dir.path() / "plain.dll");
  c.signed_dll = ReadAll(c.dir.path() / "signed.dll");
}

}  // namespace

CodeSigner MakeCodeSigner(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  CodeSigner s{dir / "root.pem", dir / "signer.pem", dir / "signer.key"};
  const std::filesystem::path root_key = dir / "root.key", csr = dir / "signer.csr",
                              ext = dir / "signer.ext";
  {
    // The scoped block closes and flushes the extension file before openssl reads it.
    std::ofstream e(ext);
    e << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
         "extendedKeyUsage=codeSigning\n";
  }
  // Root: self-signed P-256, 30 days, allowed to sign certificates; the subject is quoted because
  // name may contain spaces.
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -keyout " +
      Q(root_key) + " -out " + Q(s.root_pem) + " -subj " + Quote("/CN=" + name + " Code Root") +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + Q(s.key_pem) +
      " -out " + Q(csr) + " -subj " + Quote("/CN=" + name + " Signer"));
  Run("openssl x509 -req -days 30 -in " + Q(csr) + " -CA " + Q(s.root_pem) + " -CAkey " +
      Q(root_key) + " -CAcreateserial -extfile " + Q(ext) + " -out " + Q(s.cert_pem));
  return s;
}

void BuildDll(const std::filesystem::path& out, bool x64) {
  const std::filesystem::path source = out.string() + ".c";
  {
    std::ofstream c(source);
    c << "int __stdcall DllMain(void* h, unsigned long r, void* p) { (void)h; (void)r; (void)p;"
         " return 1; }\n";
  }
  // The i686 entry symbol is stdcall-decorated, _DllMain@12 for three 4-byte arguments, while
  // x86_64 has no decoration; -nostdlib keeps the runtime out.
  Run(std::string(x64 ? "x86_64-w64-mingw32-gcc" : "i686-w64-mingw32-gcc") +
      " -shared -nostdlib -e " + (x64 ? "DllMain" : "_DllMain@12") + " -o " + Q(out) + " " + Q(source));
  std::filesystem::remove(source);
}

void SignFile(const CodeSigner& signer, const std::filesystem::path& in,
              const std::filesystem::path& out) {
  // Removing out first means a failed signing cannot leave an older file there.
  std::filesystem::remove(out);
  Run("osslsigncode sign -h sha256 -certs " + Q(signer.cert_pem) + " -key " + Q(signer.key_pem) +
      " -in " + Q(in) + " -out " + Q(out));
}

void TrustRoot(const TestMachine& machine, const CodeSigner& signer) {
  const std::filesystem::path trust = machine.root() / "trust";
  std::filesystem::create_directories(trust);
  // The file is named after the signer's folder, so a signer made in .../signer lands as
  // trust/signer.pem; signers from different folders coexist.
  const std::string name = signer.root_pem.parent_path().filename().string() + ".pem";
  std::filesystem::copy_file(signer.root_pem, trust / name,
                             std::filesystem::copy_options::overwrite_existing);
}

std::string SignedDllBytes(const TestMachine& machine) {
  EnsureDlls();
  TrustRoot(machine, *TheCache().signer);
  return TheCache().signed_dll;
}

std::string UnsignedDllBytes() {
  EnsureDlls();
  return TheCache().unsigned_dll;
}

}  // namespace testsupport
