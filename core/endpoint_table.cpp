/*
 * Fills the process-wide EndpointTable from the deployment settings and the application's
 * language. SetupEndpoints writes every entry and finishes by calling SetupLanguageUrls.
 * ApplyStandbyServer later rewrites only the two service templates. Those two templates are the
 * only entries read and written under mu_. Every other field is written without a lock, so
 * SetupEndpoints has to finish before other threads read the table.
 */
#include "core/endpoint_table.h"

#include "core/app_config.h"
#include "core/app_identity.h"
#include "platform/registry/deployment_settings.h"

namespace {

// The format fields stay in the URL untouched. Callers fill them with FormatW in this order: text,
// text, number, number, text.
const wchar_t kServerConfigPath[] = L"/v1.0/pay/config.php?lc=%s&partner_id=%s&product_id=%d&version=%d&s=%s";
const wchar_t kDllErrorReportPath[] =
    L"/v1.0/analysis/dll/error.php?code=%d&filename=%s&os_bit=%d&product_id=%d&username=%s&version=%d&s=%s";

struct LanguageUrlRow {
  std::int32_t language_id;
  const wchar_t* lang;
  const wchar_t* locale;
};

// Scanned in full for AppInfo().LanguageId. Any id without a row keeps English: "en" and "en_GB".
constexpr LanguageUrlRow kLanguageUrls[] = {
    {860, L"pt", L"pt_PT"},   {863, L"fr", L"fr_FR"},   {864, L"ar", L"ar_EG"},
    {866, L"ru", L"ru_RU"},   {932, L"jp", L"ja_JP"},   {950, L"tw", L"zh_HK"},
    {1053, L"sv", L"sv_SE"},  {1057, L"id", L"id_ID"},  {1093, L"th", L"th_TH"},
    {1141, L"de", L"de_DE"},  {1145, L"es", L"es_ES"},  {1251, L"uk", L"uk_UK"},
    {1253, L"el", L"el_GR"},  {1254, L"tr", L"tr_TR"},  {1255, L"iw", L"he_IL"},
    {1361, L"kr", L"ko_KR"},  {10521, L"it", L"it_IT"}, {10522, L"nl", L"nl_NL"},
    {12501, L"pl", L"pl_PL"}, {12502, L"cs", L"cs_CZ"}, {12503, L"ro", L"ro_RO"},
    {12504, L"hu", L"hu_HU"}, {12524, L"da", L"da_DK"},
};

// Both prefixes read the settings on every call, so ApplyStandbyServer builds and matches against
// the current host names.
std::wstring PrimaryPrefix() { return L"https://" + platform::Settings().primary_service_host; }
std::wstring StandbyPrefix() { return L"http://" + platform::Settings().standby_host; }

void ReplaceAll(std::wstring* s, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;
  for (std::size_t at = s->find(from); at != std::wstring::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

}  // namespace

EndpointTable& Endpoints() {
  // The table is never deleted, so code that runs during static destruction can still reach it.
  static EndpointTable* table = new EndpointTable;  // lives for the whole process
  return *table;
}

std::wstring EndpointTable::GetServerConfigUrl() const {
  std::lock_guard<std::mutex> lock(mu_);
  return server_config_url_;
}

std::wstring EndpointTable::GetDllErrorReportUrl() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dll_error_report_url_;
}

void SetupEndpoints() {
  const platform::DeploymentSettings& s = platform::Settings();
  EndpointTable& t = Endpoints();
  {
    // Only the two templates are written under the lock, because worker threads may be copying
    // them through the getters at this moment.
    std::lock_guard<std::mutex> lock(t.mu_);
    t.server_config_url_ = PrimaryPrefix() + kServerConfigPath;
    t.dll_error_report_url_ = PrimaryPrefix() + kDllErrorReportPath;
  }
  // The five update addresses share this prefix and differ only in their path.
  const std::wstring update = L"http://" + s.update_host;
  t.StatisticsHost = s.statistics_host;
  t.UpdateVersionUrl = update + L"/ravendel/update/newversion.htm";
  t.ChangeLogUrl = update + L"/ravendel/update/version.htm";
  t.CdCabUrl = update + L"/ravendel/cd.cab";
  t.PatchVersionUrl = update + L"/ravendel/update/patchversion.htm";
  t.PatchCabUrl = update + L"/ravendel/update/patch.dll.cab";
  t.StatisticsApiUrl = L"http://" + s.install_statistics_host + L"/api";
  t.SupportChatUrl = L"https://" + s.live_chat_host;
  t.FeedbackUrl = L"https://" + s.feedback_host + L"/msg/?a=0&t=0&appid=%d";
  t.TutorialUrl = L"https://" + s.tutorial_host + L"/tutorials";
  t.ToolboxBaseUrl = L"https://" + s.toolbox_host;
  SetupLanguageUrls();
}

void SetupLanguageUrls() {
  EndpointTable& t = Endpoints();
  const wchar_t* lang = L"en";
  t.LocaleCode = L"en_GB";
  // The loop does not stop at a match. The ids in kLanguageUrls are distinct, so at most one row
  // applies.
  for (const auto& row : kLanguageUrls) {
    if (row.language_id == AppInfo().LanguageId) {
      lang = row.lang;
      t.LocaleCode = row.locale;
    }
  }
  // The language code goes into the query here, while product_id stays a %d field for the caller
  // to fill.
  t.UninstallFeedbackUrl = L"https://" + platform::Settings().company_host + L"/uninstallfeedback?lang=" + lang +
                           L"&product_id=%d";
}

void ApplyStandbyServer() {
  EndpointTable& t = Endpoints();
  std::lock_guard<std::mutex> lock(t.mu_);
  // Nonzero swaps the primary prefix for the standby one inside the existing strings. Zero
  // rebuilds both strings from the primary prefix, which drops any earlier swap. Both branches
  // hold the lock for the whole rewrite, so a reader gets either the old string or the new one.
  if (AppConfig().StandbyServer != 0) {
    ReplaceAll(&t.server_config_url_, PrimaryPrefix(), StandbyPrefix());
    ReplaceAll(&t.dll_error_report_url_, PrimaryPrefix(), StandbyPrefix());
  } else {
    t.server_config_url_ = PrimaryPrefix() + kServerConfigPath;
    t.dll_error_report_url_ = PrimaryPrefix() + kDllErrorReportPath;
  }
}
