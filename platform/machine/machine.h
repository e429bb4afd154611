// The emulated Windows machine the program runs on.
//
// One folder is the machine (the shape of a Wine prefix): drive_c/ is drive C:, system.reg and
// user.reg are the registry hives, machine.ini holds the facts Windows would report (version,
// WOW64, locale, code page, DPI, user name, program path, ...), eventlog/ and trust/ hold the
// event logs and the code-signing roots.
//
// The root comes from the RAVENDEL_MACHINE environment variable unless SetMachineRoot() names
// one (a command-line option or a test). The facts are read once, on first use, and cached
// process-wide; ReloadMachine() drops every cache that depends on the machine (tests that
// rewrite machine.ini or switch machines call it while no other thread uses the platform).
//
// machine.ini (INI text, UTF-8; every key optional, defaults in brackets):
//   [Windows]  Major [10] Minor [0] Build [19045] ServicePackMajor [0] ServicePackMinor [0]
//              ServicePack [""] SuiteMask [256] ProductType [1] Is64Bit [1]
//              ProductName [""] (the edition's name, as its registry holds it; kept for people)
//   [Process]  Wow64 [= Is64Bit] ProgramPath [C:\Program Files (x86)\Ravendel\Ravendel.exe]
//   [User]     Name [user] DefaultLCID [1033] AnsiCodePage [1252]
//   [Display]  Dpi [96]
//   [Network]  Proxy [""] (host:port of the system proxy; empty = direct)
//              HttpPortOverride [0] (port-80 requests go to this loopback port when set)
//   [Runner]   Windows [""] (program that runs Windows .exe files, e.g. wine; empty = none)
//   [Folders]  AppData, LocalAppData, Temp [under C:\Users\<Name>] Windows [C:\Windows]
//              ProgramFiles [C:\Program Files, or C:\Program Files (x86) for a WOW64 process]
//              (the folders as the machine names them; GetTempPath adds the final "\")
//   [Hooks]    test switches read by the stand-ins; see HookEnabled().
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

struct MachineInfo {
  // [Windows]
  std::uint32_t major = 10, minor = 0, build = 19045;
  std::uint32_t service_pack_major = 0, service_pack_minor = 0;
  std::wstring service_pack;  // CSD text, e.g. L"Service Pack 1"
  std::uint32_t suite_mask = 256, product_type = 1;
  bool is_64bit_os = true;
  // [Process]
  bool wow64_process = true;
  std::wstring program_path = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
  // [User]
  std::wstring user_name = L"user";
  std::uint32_t default_lcid = 1033;
  std::uint32_t ansi_code_page = 1252;
  // [Display]
  std::uint32_t dpi = 96;
  // [Network]
  std::wstring proxy;
  std::uint32_t http_port_override = 0;
  // [Runner]
  std::wstring windows_runner;
};

// The machine folder. Empty when neither SetMachineRoot nor RAVENDEL_MACHINE names one; every
// file operation then fails as for a missing path.
const std::filesystem::path& MachineRoot();

// Points the process at another machine folder (and reloads). Not thread-safe: call before
// threads use the platform.
void SetMachineRoot(const std::filesystem::path& root);

// Drops cached machine facts, directory listings and overlays so the next use re-reads them.
void ReloadMachine();

// The facts of machine.ini (defaults for missing keys or a missing file).
const MachineInfo& Machine();

// A raw machine.ini value, for stand-ins that own their own keys. Empty when missing.
std::wstring MachineIniValue(const std::wstring& section, const std::wstring& key);

// True when machine.ini's [Hooks] section has key=1. Hooks make stand-in operations fail on
// purpose (e.g. "FailWow64Disable") so tests can reach the product's failure paths. machine.ini's
// answer holds until the machine is reloaded; SetHook takes effect at the next call (stand-ins
// that keep a hook's answer read it again when MachineGeneration moves).
bool HookEnabled(std::wstring_view name);

// Sets or clears a hook for this process only (takes precedence over machine.ini), until the
// process is pointed at another machine: a hook makes this machine fail, not the next one.
void SetHook(const std::wstring& name, bool on);

// Moves whenever the machine's facts, root or hooks may have changed (a reload, a new root, a
// hook set). A stand-in that asks the same facts on every call keeps its own copy with the
// generation it read before them, and reads them again once the generation moves.
std::uint64_t MachineGeneration();

}  // namespace platform
