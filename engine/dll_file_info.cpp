/*
 * Sends a signed failure report to the maker's service and unpacks packages for a DLL record.
 * SetTargetFolder sets the os_bit flag that ReportFailure later reports. ReportFailure builds one
 * query text, signs it, and fills the report URL's template with the same values plus the
 * signature and target folder. It then accepts only a JSON answer whose result is the integer 1.
 */
#include "engine/dll_file_info.h"

#include <json/value.h>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "core/json_util.h"
#include "core/request_signing.h"
#include "engine/unzip.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

void CDllFileInfo::SetTargetFolder(const std::wstring& folder) {
  targetFolder = folder;
  // The backslash right after "Files" in the search text keeps "\Program Files (x86)\" from
  // matching. The flag is only ever set here, never cleared.
  if (AppInfo().IsWow64 && folder.find(L"\\Program Files\\") != std::wstring::npos) is64BitTarget = 1;
}

bool CDllFileInfo::UnzipToDataFolder(const std::wstring& zip_path) {
  // An empty wanted name goes with unpacking the whole archive. The answer is the result's walked
  // flag; its match field is not used here.
  return unzip::UnzipArchive(zip_path, AppInfo().DataFolder, L"").walked;
}

std::wstring UnzipToWorkFolder(const std::wstring& zip_path, const std::wstring& wanted_name) {
  // The backslash is added because AppDataFolder is kept without a trailing one (the tests set
  // "C:\appdata"). The result's match field is the written path, or empty.
  return unzip::UnzipArchive(zip_path, AppInfo().AppDataFolder + L"\\", wanted_name).match;
}

bool CDllFileInfo::ReportFailure(std::int32_t code) {
  // The name goes into the query percent-encoded, in the signed text as in the URL, so that a
  // name holding "&" or "=" cannot add or replace parameters of the report.
  const std::wstring file_name = UrlEncode(dllName);
  // os_bit comes from the flag SetTargetFolder sets, so a report made before any "\Program Files\"
  // folder was set says 32.
  const int os_bit = is64BitTarget ? 64 : 32;
  const AppInfoValues& app = AppInfo();
  const std::wstring query = FormatW(L"code=%d&filename=%s&os_bit=%d&product_id=%d&username=%s&version=%d", code,
                                     file_name, os_bit, app.ProductId, L"", app.VersionNumber);
  // The signature covers exactly this text with its keys in this order. The service checks both,
  // so reordering the format's keys breaks the report.
  const std::wstring signature = SignQuery(query);
  // The endpoint's template takes the same six values in the same order, then the signature. The
  // appended "&filepath=%s" takes the percent-encoded target folder, which is outside the signed
  // text.
  const std::wstring url = FormatW(Endpoints().GetDllErrorReportUrl() + L"&filepath=%s", code, file_name, os_bit,
                                   app.ProductId, L"", app.VersionNumber, signature, UrlEncode(targetFolder));
  const std::wstring answer = HttpGetString(url, true);
  // A failed request gives an empty answer. A body not starting with '{' (an HTML error page, or
  // JSON after a leading space) is refused before parsing.
  if (answer.empty() || answer[0] != L'{') return false;

  Json::Value root;
  if (!ParseJsonText(text::WideToUtf8(answer), &root) || !root.isObject()) return false;
  const Json::Value& result = root["result"];
  // Only a JSON integer 1 is success: the string "1", 0 and a double such as 1e300 all give false.
  return result.isInt64() && result.asInt64() == 1;
}
