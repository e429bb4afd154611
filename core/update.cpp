// The daily update check and the cd.dat switches.
#include "core/update.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/statistics.h"
#include "core/url_downloader.h"
#include "core/utils.h"
#include "platform/files/win_file.h"
#include "platform/text/format.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/process/library_load.h"
#include "platform/process/private_copy.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/windows/window.h"

namespace {

constexpr wchar_t kRegistryKey[] = L"Software\\Quenlix";
constexpr wchar_t kSetupFile[] = L"QuenlixSetup.exe";

// The bounded wait for a running check when the object goes at exit.
constexpr DWORD kCheckExitWaitMs = 5000;

// What one check needs, taken when it starts, so the worker reads no global that may go first.
struct Environment {
  std::wstring patch_dll, extdat_cab, data_folder;
  std::wstring patch_version_url, patch_cab_url, update_version_url, extdata_url;
  std::wstring current_version;
};

std::wstring ReadRegistryText(const wchar_t* value) {
  std::wstring text;
  if (SHGetValueString(HKEY_CURRENT_USER, kRegistryKey, value, &text) != ERROR_SUCCESS) return {};
  return text;
}

int CdDatSwitch(const wchar_t* key) { return ReadCdDatSwitch(GetAppDataFilePath(L"cd.dat"), key); }

// The version of a copy's own version resource ("%d.%d.%d.%d"); empty when it has none.
std::wstring OwnVersion(const platform::PrivateCopy& copy) {
  DWORD ms = 0, ls = 0;
  if (!copy.FileVersion(&ms, &ls)) return {};
  return FormatW(L"%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                 static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
}

// A private copy of `path` that may run in place of what runs now (version `running`): signed
// by a trusted publisher and of a newer version of its own. An older one, however well signed,
// is what an answer of the plain-HTTP update host could point to; it is refused. An invalid
// copy when the file fails either test.
platform::PrivateCopy CheckedNewerCopy(const std::wstring& path, const std::wstring& running) {
  platform::PrivateCopy copy(path);
  if (!copy.valid() || copy.VerifySignature() != 0) return {};
  const std::wstring own = OwnVersion(copy);
  if (own.empty() || CompareVersions(own, running) <= 0) return {};
  return copy;
}

ListArchiveUnpacker& Unpacker() {
  static ListArchiveUnpacker unpacker = nullptr;
  return unpacker;
}

}  // namespace

struct CUpdate::State {
  std::timed_mutex owner_mu;  // held while the worker calls into the object
  CUpdate* owner = nullptr;   // null once the object is gone
  std::atomic<HWND> notify{nullptr};
  std::atomic<bool> stopping{false};
  std::wstring version_cache;
  platform::PrivateCopy setup_at_exit;  // checked; started by the end
  std::mutex announced_mu;
  std::wstring announced_version;  // under announced_mu
};

namespace {

Environment CurrentEnvironment(const std::wstring& current_version) {
  Environment env;
  env.patch_dll = GetAppDataFilePath(L"patch.dll");
  env.extdat_cab = GetAppDataFilePath(L"extdat.cab");
  env.data_folder = AppInfo().DataFolder;
  env.patch_version_url = Endpoints().PatchVersionUrl;
  env.patch_cab_url = Endpoints().PatchCabUrl;
  env.update_version_url = Endpoints().UpdateVersionUrl;
  env.extdata_url = L"http://" + platform::Settings().update_host + L"/ravendel/update/extdata.cab";
  env.current_version = current_version;
  return env;
}

bool Download(const std::wstring& url, const std::wstring& path) {
  CUrlDownLoader downloader(0, nullptr);
  return downloader.DownloadToFile(url, path) == 0;
}

// Asks newversion.htm; a newer version is kept in `state` for the update dialog to show.
bool HasNewVersionAt(CUpdate::State& state, const std::wstring& url, const std::wstring& current_version) {
  const std::wstring v = CUpdate::ParseTaggedValue(HttpGetString(url, true), L"version");
  if (v.empty() || CompareVersions(v, current_version) <= 0) return false;
  std::lock_guard<std::mutex> lock(state.announced_mu);
  state.announced_version = v;
  return true;
}

void UpdatePatchLibrary(const Environment& env) {
  const std::wstring v =
      CUpdate::ParseTaggedValue(HttpGetString(env.patch_version_url, false), L"version");
  const std::wstring in_place = ReadRegistryText(L"patch");
  if (v.empty() || CompareVersions(v, in_place) <= 0) return;
  if (!Download(env.patch_cab_url, env.patch_dll)) return;
  // The library does its work when it is loaded: only one signed by a trusted publisher and
  // newer than the patch in place may run inside the program, and what was checked is what is
  // loaded.
  const platform::PrivateCopy patch = CheckedNewerCopy(env.patch_dll, in_place);
  if (!patch.valid() || !patch.Load()) return;
  // Only a patch put in place counts: one that failed leaves the version as it was, so a
  // good patch of the same version still comes. The version is the library's own, so an
  // announcement that overstates it holds back no later patch.
  SHSetValueString(HKEY_CURRENT_USER, kRegistryKey, L"patch", OwnVersion(patch));
}

// Deletes the files of a folder (the staging folder holds no subfolders: the unpack walk creates
// none).
void ClearFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(folder + L"*", &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(folder + found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// Unpacks beside the lists, then replaces each list by a rename, which readers see whole.
bool UnpackListArchive(const std::wstring& zip_path, const std::wstring& data_folder) {
  const ListArchiveUnpacker unpack = Unpacker();
  if (!unpack || data_folder.empty()) return false;
  const std::wstring staging = data_folder + L"extdat.new\\";
  ClearFolder(staging);
  SHCreateDirectoryExW(staging);
  bool ok = unpack(zip_path, staging);
  if (ok) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(staging + L"*", &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!MoveFileExW(staging + found.cFileName, data_folder + found.cFileName,
                         MOVEFILE_REPLACE_EXISTING)) {
          ok = false;
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  ClearFolder(staging);
  RemoveDirectoryW(staging);
  return ok;
}

void UpdateListArchive(const Environment& env) {
  const std::wstring v =
      CUpdate::ParseTaggedValue(HttpGetString(env.update_version_url, true), L"extdataVer");
  if (v.empty() || CompareVersions(v, ReadRegistryText(L"extdata")) <= 0) return;
  if (!Download(env.extdata_url, env.extdat_cab)) return;
  if (!UnpackListArchive(env.extdat_cab, env.data_folder)) return;  // the archive stays
  DeleteFileW(env.extdat_cab);
  SHSetValueString(HKEY_CURRENT_USER, kRegistryKey, L"extdata", v);
}

// Starts a downloaded setup from its checked private copy.
bool StartSetupCopy(const platform::PrivateCopy& setup) {
  return setup.valid() && setup.Start(L"", nullptr, nullptr) != FALSE;
}

void RunCheck(const std::shared_ptr<CUpdate::State>& state, const Environment& env) {
  {
    std::lock_guard<std::timed_mutex> lock(state->owner_mu);
    if (state->owner) state->owner->DownloadCdDat();
  }
  if (state->stopping) return;
  DWORD type = 0, size = 0;
  if (SHGetValueW(HKEY_CURRENT_USER, kRegistryKey, L"SendInstallMessage", &type, nullptr,
                  &size) == ERROR_SUCCESS) {
    (void)TheStatistics().SendAction(1, false);
    SHDeleteValueW(HKEY_CURRENT_USER, kRegistryKey, L"SendInstallMessage");
  }
  if (state->stopping) return;
  (void)TheStatistics().SendAction(3, false);
  if (state->stopping) return;
  UpdatePatchLibrary(env);
  if (state->stopping) return;
  UpdateListArchive(env);
  if (state->stopping) return;
  if (IsAutoUpdateOn() && HasNewVersionAt(*state, env.update_version_url, env.current_version)) {
    PostMessageW(state->notify.load(), WM_UPDATE_READY, 0, 0);
  }
}

}  // namespace

void SetListArchiveUnpacker(ListArchiveUnpacker unpack) { Unpacker() = unpack; }

int ReadCdDatSwitch(const std::wstring& cd_dat_path, const wchar_t* key) {
  return static_cast<int>(GetPrivateProfileIntW(L"Config", key, 1, cd_dat_path));
}

CUpdate::CUpdate() : state_(std::make_shared<State>()) { state_->owner = this; }

CUpdate::~CUpdate() {
  state_->stopping = true;
  // A cd.dat download that the worker runs through this object holds the lock. The worker reads
  // the owner only before that call, so when the bounded wait runs out the download runs on and
  // the owner is left as it is; the program's end is not held up by a hanging download.
  bool owner_cleared = false;
  if (state_->owner_mu.try_lock_for(std::chrono::milliseconds(kCheckExitWaitMs))) {
    state_->owner = nullptr;
    state_->owner_mu.unlock();
    owner_cleared = true;
  }
  if (thread_.Valid() && (!owner_cleared || thread_.Wait(kCheckExitWaitMs) != WAIT_OBJECT_0)) {
    thread_.Close();
  }
  // The version query holds only the shared state: it may run on.
  query_thread_.Close();
  StartSetupAtExit();
}

void CUpdate::StartSetupAtExit() {
  const platform::PrivateCopy setup = std::exchange(state_->setup_at_exit, platform::PrivateCopy());
  (void)StartSetupCopy(setup);
}

void CUpdate::DownloadCdDat() {
  (void)Download(Endpoints().CdCabUrl, GetAppDataFilePath(L"cd.dat"));
}

bool CUpdate::StartCheck(HWND notify_window) {
  DWORD last_day = 0;
  if (SHGetValueDword(HKEY_CURRENT_USER, kRegistryKey, L"UpdateDay", &last_day) != ERROR_SUCCESS) {
    last_day = 0;
  }
  state_->notify = notify_window;
  const DWORD today = static_cast<DWORD>(GetLocalTimeNow().day);
  if ((last_day & 0xFFFF) == today) return false;
  SHSetValueDword(HKEY_CURRENT_USER, kRegistryKey, L"UpdateDay", today);
  const Environment env = CurrentEnvironment(GetVersionText(false));
  std::shared_ptr<State> state = state_;
  thread_ = platform::ThreadHandle([state, env] {
    try {
      RunCheck(state, env);
    } catch (...) {
      // A fault inside the check ends the check, never the program.
    }
  });
  // A thread that cannot be had is an invalid handle: the day is taken, so the check waits for
  // another day, and the caller learns that none runs.
  return thread_.Valid();
}

bool CUpdate::StopCheck(DWORD ms) {
  state_->stopping = true;
  // One bound for both, in real time as the thread waits count it.
  const auto start = std::chrono::steady_clock::now();
  if (thread_.Valid() && thread_.Wait(ms) != WAIT_OBJECT_0) return false;
  if (!query_thread_.Valid()) return true;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return query_thread_.Wait(spent >= ms ? 0 : static_cast<DWORD>(ms - spent)) == WAIT_OBJECT_0;
}

bool CUpdate::IsCheckRunning() {
  if (!thread_.Valid()) return false;
  if (thread_.Wait(0) == WAIT_TIMEOUT) return true;
  thread_ = platform::ThreadHandle();
  return false;
}

int CUpdate::GetNetSwitch() { return CdDatSwitch(L"Net"); }
int CUpdate::GetSendUaaSwitch() { return CdDatSwitch(L"SendUaa"); }
int CUpdate::GetOpenTutorialSwitch() { return CdDatSwitch(L"OpenTutorial"); }
int CUpdate::GetOpenUninstallFeedbackSwitch() { return CdDatSwitch(L"OpenUninstallFeedback"); }
int CUpdate::GetToolboxSwitch() { return CdDatSwitch(L"Toolbox"); }

std::wstring CUpdate::GetVersionText(bool short_form) {
  if (state_->version_cache.empty()) state_->version_cache = GetSoftwareVersion();
  if (short_form) return AppInfo().VersionText;
  return state_->version_cache;
}

bool CUpdate::HasNewVersion() {
  return HasNewVersionAt(*state_, Endpoints().UpdateVersionUrl, GetVersionText(false));
}

std::wstring CUpdate::GetAnnouncedVersion() {
  std::lock_guard<std::mutex> lock(state_->announced_mu);
  return state_->announced_version;
}

bool CUpdate::StartVersionQuery(HWND notify_window, UINT message) {
  const std::wstring url = Endpoints().UpdateVersionUrl;
  const std::wstring current = GetVersionText(false);
  std::shared_ptr<State> state = state_;
  query_thread_ = platform::ThreadHandle([state, url, current, notify_window, message] {
    bool newer = false;
    try {
      newer = HasNewVersionAt(*state, url, current);
    } catch (...) {
      // A fault inside the question is no answer, never the program's end.
    }
    PostMessageW(notify_window, message, newer ? 1 : 0, 0);
  });
  return query_thread_.Valid();
}

bool CUpdate::HasPendingInstaller() {
  return GetPrivateProfileIntW(L"main", L"HasNewInstaller", 0, AppConfig().UserConfigPath) != 0 &&
         PathFileExistsW(GetAppDataFilePath(kSetupFile));
}

bool CUpdate::RunPendingInstaller() {
  const std::wstring setup = GetAppDataFilePath(kSetupFile);
  if (!PathFileExistsW(setup)) return false;
  // Checked before the question, started after it: the copy is what the user agreed to, whatever
  // becomes of the file meanwhile. A setup that fails the check is never offered.
  const platform::PrivateCopy copy = CheckedNewerCopy(setup, GetVersionText(false));
  if (!copy.valid()) return false;
  if (ShowStoredKeyMessageBox(StoredMessageKeys::HasUpdate, state_->notify.load(), MB_YESNO) != IDYES) return false;
  (void)StartSetupCopy(copy);
  return true;
}

void CUpdate::RequestSetupAtExit() {
  state_->setup_at_exit = CheckedNewerCopy(GetAppDataFilePath(kSetupFile), GetVersionText(false));
}

namespace {
std::atomic<CUpdate*> g_installed_update{nullptr};
}  // namespace

void InstallUpdate(CUpdate* update) { g_installed_update = update; }

CUpdate& TheUpdate() {
  if (CUpdate* installed = g_installed_update.load()) return *installed;
  static CUpdate* update = new CUpdate;  // never destroyed: a late worker never meets it gone
  return *update;
}
