/*
 * Keeps the process's single machine description. The root comes from an environment variable on
 * first use unless SetMachineRoot sets it. MachineInfo, the ini text and the hook answers are
 * loaded lazily from machine.ini under that root. Each accessor takes the mutex and calls
 * LoadInfo, which re-reads the file only after SetMachineRoot or ReloadMachine cleared
 * info_loaded. Each change bumps generation so other caches can tell the description moved on.
 */
#include "platform/machine/machine.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/files/path_map.h"
#include "platform/registry/ini_text.h"
#include "platform/text/text.h"

namespace platform {

// Attribute overlay and other machine-derived caches register their reset here.
void ResetAttributeOverlay();

namespace {

struct MachineState {
  std::mutex mu;
  bool root_known = false;
  std::filesystem::path root;
  bool info_loaded = false;
  MachineInfo info;
  IniText ini;
  // Keys are lowercased by SetHook. SetMachineRoot drops them; ReloadMachine does not.
  std::map<std::wstring, bool, std::less<>> hook_overrides;
  // machine.ini's answer per hook name, kept until the file is read again.
  std::map<std::wstring, bool, std::less<>> ini_hooks;
  // Moved under `mu` after every change; read without it.
  std::atomic<std::uint64_t> generation{1};
};

MachineState& State() {
  static MachineState* state = new MachineState;  // lives for the whole process
  return *state;
}

std::wstring W(const std::string& utf8) { return text::Utf8ToWide(utf8); }

// The root is fixed at first use. An unset or empty variable leaves it empty, an empty IniText is
// then used, and every value falls back to MachineInfo's defaults or the literals here.
void LoadInfo(MachineState& s) {
  if (!s.root_known) {
    const char* env = std::getenv("RAVENDEL_MACHINE");
    s.root = env && *env ? std::filesystem::path(env) : std::filesystem::path();
    s.root_known = true;
  }
  if (s.info_loaded) return;
  s.info_loaded = true;
  // Hook answers cached from the previous file are discarded with it.
  s.ini_hooks.clear();
  s.ini = s.root.empty() ? IniText() : IniText::FromFile((s.root / "machine.ini").string());
  const IniText& ini = s.ini;
  MachineInfo m;
  m.major = ini.GetUInt("Windows", "Major", m.major);
  m.minor = ini.GetUInt("Windows", "Minor", m.minor);
  m.build = ini.GetUInt("Windows", "Build", m.build);
  m.service_pack_major = ini.GetUInt("Windows", "ServicePackMajor", m.service_pack_major);
  m.service_pack_minor = ini.GetUInt("Windows", "ServicePackMinor", m.service_pack_minor);
  m.service_pack = W(ini.GetOr("Windows", "ServicePack", ""));
  m.suite_mask = ini.GetUInt("Windows", "SuiteMask", m.suite_mask);
  m.product_type = ini.GetUInt("Windows", "ProductType", m.product_type);
  m.is_64bit_os = ini.GetUInt("Windows", "Is64Bit", 1) != 0;
  // WOW64 is reported only on a 64-bit OS, and only then is the key read, defaulting to on.
  m.wow64_process = m.is_64bit_os && ini.GetUInt("Process", "Wow64", m.is_64bit_os ? 1 : 0) != 0;
  m.program_path = W(ini.GetOr("Process", "ProgramPath", text::WideToUtf8(m.program_path)));
  m.user_name = W(ini.GetOr("User", "Name", "user"));
  m.default_lcid = ini.GetUInt("User", "DefaultLCID", m.default_lcid);
  m.ansi_code_page = ini.GetUInt("User", "AnsiCodePage", m.ansi_code_page);
  m.dpi = ini.GetUInt("Display", "Dpi", m.dpi);
  m.proxy = W(ini.GetOr("Network", "Proxy", ""));
  m.http_port_override = ini.GetUInt("Network", "HttpPortOverride", 0);
  m.windows_runner = W(ini.GetOr("Runner", "Windows", ""));
  s.info = m;
}

}  // namespace

const std::filesystem::path& MachineRoot() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  LoadInfo(s);
  return s.root;
}

void SetMachineRoot(const std::filesystem::path& root) {
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.root = root;
    s.root_known = true;
    // Clearing info_loaded makes the next accessor read machine.ini from the new root.
    s.info_loaded = false;
    s.hook_overrides.clear();
    ++s.generation;
  }
  ReloadMachine();
}

void ReloadMachine() {
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.info_loaded = false;
    ++s.generation;
  }
  // These caches are reset after the lock is released. If they call back into these accessors,
  // doing so under the non-recursive std::mutex would deadlock.
  ClearPathCache();
  ResetAttributeOverlay();
}

const MachineInfo& Machine() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  LoadInfo(s);
  return s.info;
}

std::wstring MachineIniValue(const std::wstring& section, const std::wstring& key) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  LoadInfo(s);
  return W(s.ini.GetOr(text::WideToUtf8(section), text::WideToUtf8(key), ""));
}

// Overrides from SetHook win over machine.ini, looked up by lowercase name. The ini answer is
// cached per name, so repeated asks skip the ini lookup.
bool HookEnabled(std::wstring_view name) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.hook_overrides.empty()) {
    auto it = s.hook_overrides.find(text::ToLower(name));
    if (it != s.hook_overrides.end()) return it->second;
  }
  LoadInfo(s);
  // Asked on every redirection switch, so twice per presence test of a scan.
  auto known = s.ini_hooks.find(name);
  if (known != s.ini_hooks.end()) return known->second;
  const bool on = s.ini.GetUInt("Hooks", text::WideToUtf8(name), 0) != 0;
  s.ini_hooks.emplace(name, on);
  return on;
}

void SetHook(const std::wstring& name, bool on) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.hook_overrides[text::ToLower(name)] = on;
  ++s.generation;
}

// A caller compares this with a value it stored earlier to learn whether the root, machine.ini or
// a hook changed since, without taking the mutex.
std::uint64_t MachineGeneration() { return State().generation.load(std::memory_order_acquire); }

}  // namespace platform
