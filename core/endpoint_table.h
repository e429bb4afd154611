// The addresses of the web services and pages, built once at start-up from the deployment's
// host names and the language in force.
//
// The two service templates on the primary service host (ServerConfigUrl, DllErrorReportUrl)
// can be switched to the standby host later; readers on worker threads take them through
// GetServerConfigUrl / GetDllErrorReportUrl, which copy under the lock that the switch holds.
// Every other entry is fixed after SetupEndpoints and is read directly.
//
// Templates are filled with FormatW in the order their fields stand ("%s" wide text, "%d" a
// decimal integer). Host names come from the deployment settings, which refuse a "%" in them.
#pragma once

#include <mutex>
#include <string>

struct EndpointTable {
  std::wstring StatisticsHost;        // host name only
  std::wstring UpdateVersionUrl;      // http://<update>/ravendel/update/newversion.htm
  std::wstring ChangeLogUrl;          // http://<update>/ravendel/update/version.htm
  std::wstring CdCabUrl;              // http://<update>/ravendel/cd.cab
  std::wstring PatchVersionUrl;       // http://<update>/ravendel/update/patchversion.htm
  std::wstring PatchCabUrl;           // http://<update>/ravendel/update/patch.dll.cab
  std::wstring StatisticsApiUrl;      // http://<install statistics>/api
  std::wstring SupportChatUrl;        // https://<live chat host, with its path>
  std::wstring UninstallFeedbackUrl;  // https://<company>/uninstallfeedback?lang=<lang>&product_id=%d
  std::wstring LocaleCode;            // "en_GB", ...
  std::wstring FeedbackUrl;           // https://<feedback>/msg/?a=0&t=0&appid=%d
  std::wstring TutorialUrl;           // https://<tutorial>/tutorials
  std::wstring ToolboxBaseUrl;        // https://<toolbox> (the toolbox server's base address)

  // Copies of the service templates, taken under the lock of the standby switch.
  std::wstring GetServerConfigUrl() const;
  std::wstring GetDllErrorReportUrl() const;

 private:
  friend void SetupEndpoints();
  friend void ApplyStandbyServer();
  mutable std::mutex mu_;
  std::wstring server_config_url_;      // <prefix>/v1.0/pay/config.php?lc=%s&partner_id=%s&product_id=%d&version=%d&s=%s
  std::wstring dll_error_report_url_;   // <prefix>/v1.0/analysis/dll/error.php?code=%d&filename=%s&os_bit=%d&product_id=%d&username=%s&version=%d&s=%s
};

// The one table (constructed on first use, lives until exit).
EndpointTable& Endpoints();

// Fills every entry; runs once from start-up, after the language is final and before
// CAppConfig::Load. The service prefix is "https://" + primary service host.
void SetupEndpoints();
// UninstallFeedbackUrl and LocaleCode of AppInfo().LanguageId (English values for any number
// without a row of its own, Simplified Chinese included).
void SetupLanguageUrls();
// Rewrites the service templates for AppConfig().StandbyServer: nonzero replaces the primary
// prefix by "http://" + standby host (again: no change); 0 restores the primary templates.
void ApplyStandbyServer();
