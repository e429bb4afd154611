// Signed programs and libraries with a version resource of their own (a setup or a patch
// library of a given version), a replacement that shows whether it ran, and a runner for
// Windows programs that keeps what it was given to run.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "services/code_signing.h"
#include "services/test_machine.h"

namespace testsupport {

// A 32-bit DLL (i686 mingw-w64) whose version resource says FILEVERSION `version` ("a,b,c,d";
// empty: no version resource), signed by a signer whose root `machine` trusts. Made once per
// version per process.
inline std::string SignedVersionedDll(const TestMachine& machine, const std::string& version) {
  static TempDir dir;
  static const CodeSigner signer = MakeCodeSigner(dir.path() / "versioned", "Versioned");
  static std::mutex mu;
  static std::map<std::string, std::string> made;
  TrustRoot(machine, signer);
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = made.find(version); it != made.end()) return it->second;
  const std::filesystem::path work = dir.path() / ("v" + std::to_string(made.size()));
  std::filesystem::create_directories(work);
  std::ofstream(work / "m.c") << "int __stdcall DllMain(void* h, unsigned long r, void* p) { (void)h; (void)r; (void)p;"
                                 " return 1; }\n";
  std::string objects;
  if (!version.empty()) {
    std::ofstream(work / "v.rc") << "1 VERSIONINFO\nFILEVERSION " << version << "\nPRODUCTVERSION " << version
                                 << "\nBEGIN\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n"
                                    "  END\nEND\n";
    objects = " v.o";
  }
  std::string out;
  const std::string cd = "cd " + ShellQuote(work.string()) + " && ";
  if ((!version.empty() && RunCommand(cd + "i686-w64-mingw32-windres v.rc -O coff -o v.o 2>&1", &out) != 0) ||
      RunCommand(cd + "i686-w64-mingw32-gcc -shared -nostdlib -e _DllMain@12 -o m.dll m.c" + objects + " 2>&1", &out) != 0) {
    throw std::runtime_error("versioned DLL build failed: " + out);
  }
  SignFile(signer, work / "m.dll", work / "signed.dll");
  return made[version] = ReadHostFile(work / "signed.dll");
}

// A native program (a shell script, which the machine runs directly) that writes
// <machine>/unsigned-ran when it runs: what another process puts in place of a checked file.
inline std::string MarkerWritingReplacement() {
  return "#!/bin/sh\necho ran > \"$RAVENDEL_MACHINE/unsigned-ran\"\n";
}

// Writes `bytes` to `host` beside it and renames it over it from a process of its own, as
// another program of the machine would (executable, so that a native script could run).
inline void ReplaceFromAnotherProcess(const std::filesystem::path& host, const std::string& bytes) {
  const std::filesystem::path beside = host.string() + ".swap";
  std::ofstream(beside, std::ios::binary) << bytes;
  std::filesystem::permissions(beside, std::filesystem::perms::owner_all);
  std::string out;
  if (RunCommand("mv -f " + ShellQuote(beside.string()) + " " + ShellQuote(host.string()) + " 2>&1", &out) != 0) {
    throw std::runtime_error("the swap failed: " + out);
  }
}

// Makes `machine` run Windows programs through a script that keeps the bytes of the program it
// is given in <machine>/ran.bin and then adds a line to <machine>/runs.txt; it runs nothing.
class RecordingRunner {
 public:
  explicit RecordingRunner(const TestMachine& machine) : machine_(machine) {
    const auto script = dir_.path() / "record-windows-program";
    std::ofstream(script) << "#!/bin/sh\ncat \"$1\" > \"$RAVENDEL_MACHINE/ran.bin\"\necho ran >> \"$RAVENDEL_MACHINE/runs.txt\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    machine.SetIni("Runner", "Windows", script.string());
  }
  // How many programs it was given so far.
  int Runs() const {
    std::ifstream in(machine_.root() / "runs.txt");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The bytes of the last program it was given.
  std::string LastRan() const { return ReadHostFile(machine_.root() / "ran.bin"); }
  // Whether the replacement of MarkerWritingReplacement ran.
  bool UnsignedRan() const { return std::filesystem::exists(machine_.root() / "unsigned-ran"); }

 private:
  const TestMachine& machine_;
  TempDir dir_;
};

}  // namespace testsupport
