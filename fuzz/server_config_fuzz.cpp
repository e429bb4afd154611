// The server-configuration answer: any text is evaluated without ending the program.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/app_config.h"
#include "core/server_config.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool settings = [] {
    platform::DeploymentSettings s;
    s.config_value_key_b64 = "MDEyMzQ1Njc4OWFiY2RlZg==";
    platform::SetSettingsForTest(s);
    return true;
  }();
  (void)settings;
  CAppConfig config;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)ApplyServerConfigAnswer(&config, text::Utf8ToWide(bytes));
  (void)config.GetCdnSettings();
  (void)config.GetObjectStoreSettings();
  return 0;
}
