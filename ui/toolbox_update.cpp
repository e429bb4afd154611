// The toolbox archive: availability, the version held, and the daily update check.
#include <string>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "core/oem_settings.h"
#include "core/update.h"
#include "core/url_downloader.h"
#include "core/utils.h"
#include "platform/files/file_bytes.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "ui/toolbox.h"
#include "uilib/resources.h"

namespace {

constexpr wchar_t kRegistryKey[] = L"Software\\Quenlix";
constexpr wchar_t kArchiveName[] = L"toolbox.dat";
// An archive larger than this is not a toolbox archive.
constexpr std::size_t kMaxArchive = 64u << 20;

// Whether a downloaded archive is one the popup can use: a zip archive that the skin password
// opens, holding the default skin file.
bool IsUsableArchive(const std::wstring& path) {
  std::string bytes;
  if (!ReadWholeFileW(path, &bytes, kMaxArchive) || bytes.empty()) return false;
  uilib::ZipArchive zip;
  std::string skin;
  return zip.OpenMemory(bytes.data(), bytes.size(), platform::Settings().skin_archive_password) &&
         zip.Read(L"skin.xml", &skin) && !skin.empty();
}

}  // namespace

bool IsToolboxAvailable() {
  return OemSettings().Toolbox && TheUpdate().GetToolboxSwitch() == 1 &&
         PathFileExistsW(GetAppDataFilePath(kArchiveName));
}

std::wstring GetToolboxVersion() {
  std::wstring version;
  if (SHGetValueString(HKEY_CURRENT_USER, kRegistryKey, L"ToolboxVersion", &version, MAX_PATH) != ERROR_SUCCESS)
    return L"";
  return version;
}

void CToolbox::StartUpdate(const std::wstring& key, HWND notify_window, UINT notify_message) {
  DWORD last_day = 0;
  if (SHGetValueDword(HKEY_CURRENT_USER, kRegistryKey, L"ToolboxDay", &last_day) != ERROR_SUCCESS) last_day = 0;
  if ((last_day & 0xFFFF) == static_cast<DWORD>(GetLocalTimeNow().day)) return;
  if (m_updateThread.Valid()) return;  // one check per toolbox object
  auto* job = new ToolboxUpdateJob{key, notify_window, notify_message};
  m_updateThread = platform::ThreadHandle([job] { ToolboxUpdateThreadProc(job); });
  if (!m_updateThread.Valid()) delete job;
}

void ToolboxUpdateThreadProc(ToolboxUpdateJob* job) {
  const std::unique_ptr<ToolboxUpdateJob> owned(job);
  try {
    const std::wstring base = Endpoints().ToolboxBaseUrl + L"/" + job->key;
    const std::wstring local_version = GetToolboxVersion();
    std::wstring answer = HttpGetString(base + L"/version.html", false);
    std::wstring cleaned;
    for (wchar_t c : answer)
      if (c != L'\n' && c != L'\t') cleaned += c;
    const bool was_available = IsToolboxAvailable();
    if (cleaned.compare(0, 8, L"version=") != 0) return;
    const std::wstring remote_version = cleaned.substr(8);
    if (CompareVersions(remote_version, local_version) != 1) return;

    // The new archive arrives beside the old one, which stays in use until the new one is
    // complete and usable; the registry names the new version only once it is in place.
    const std::wstring archive = GetAppDataFilePath(kArchiveName);
    const std::wstring temporary = archive + L".tmp";
    DeleteFileW(temporary);
    CUrlDownLoader downloader(0, nullptr);
    if (downloader.DownloadToFile(base + L"/toolbox.zip", temporary) != 0) {
      DeleteFileW(temporary);
      return;
    }
    if (!IsUsableArchive(temporary)) {
      DeleteFileW(temporary);
      return;
    }
    if (!MoveFileExW(temporary, archive, MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(temporary);
      return;
    }
    SHSetValueString(HKEY_CURRENT_USER, kRegistryKey, L"ToolboxVersion", remote_version);
    SHSetValueDword(HKEY_CURRENT_USER, kRegistryKey, L"ToolboxDay", static_cast<DWORD>(GetLocalTimeNow().day));
    if (!was_available && job->notifyWindow && IsWindow(job->notifyWindow))
      PostMessageW(job->notifyWindow, job->notifyMessage, 0, 0);
  } catch (...) {
    // A fault in one check ends that check, never the program.
  }
}
