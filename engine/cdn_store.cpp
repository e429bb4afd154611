// The CDN store operations of CDllFileInfo: the signed download URL and the upload with its
// callback description, over the CDN store SDK stand-in.
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>

#include "cloud/cdn_sdk.h"
#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/request_signing.h"
#include "engine/dll_file_info.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/net/net.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

constexpr std::size_t kUploadClientBufferSize = 1024;
// Libraries and installers the repair uploads are far smaller; a larger file is not sent.
constexpr LONGLONG kMaxUploadBytes = 256ll << 20;

constexpr char kCallbackBodyType[] = "application/json";
constexpr char kReturnBody[] = R"j({"fname":"$(fprefix)", "fkey":"$(key)","fsize":"$(fsize)","ext":"$(ext)"})j";

std::string Quoted(const std::wstring& value) { return Json::valueToQuotedString(text::WideToUtf8(value).c_str()); }

// The callback body in the store's format, each value written by the JSON writer so that a quote
// or backslash in a name, version or path stays inside its own field.
std::string CallbackBody(std::int32_t version_number, const std::wstring& name, const std::wstring& bitness,
                         const std::wstring& version, const std::wstring& path_encoded) {
  return R"j({"fname":"$(fprefix)", "fkey":"$(key)","fsize":"$(fsize)","ext":"$(ext)", "os_version":)j" +
         std::to_string(version_number) + ", \"dll_name\":" + Quoted(name) + ", \"dll_bit\":" + Quoted(bitness) +
         ", \"dll_version\":" + Quoted(version) + ", \"dll_path\":" + Quoted(path_encoded) + "}";
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  LONGLONG size = 0;
  bool ok = GetFileSizeEx(h, &size) && size >= 0 && size <= kMaxUploadBytes;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    DWORD got = 0;
    ok = size == 0 || (ReadFile(h, bytes->data(), static_cast<DWORD>(size), &got) && got == size);
  }
  CloseHandle(h);
  return ok;
}

}  // namespace

std::string CDllFileInfo::MakeCdnUrl(const std::wstring& object_key) {
  const CdnStoreSettings cdn = AppConfig().GetCdnSettings();
  const std::string base = cloud::cdn::MakeBaseUrl(text::WideToUtf8(cdn.CdnDomain), text::WideToUtf8(object_key));
  // A negative lifetime never comes from a sound configuration; the SDK's default applies.
  const std::uint32_t expires = cdn.CdnExpires > 0 ? static_cast<std::uint32_t>(cdn.CdnExpires) : 0;
  return cloud::cdn::MakePrivateUrl(base, expires, UnixTimeNow(), {cdn.CdnAccessKey, cdn.CdnSecretKey});
}

bool CDllFileInfo::UploadToCdn(const std::wstring& local_path, const std::wstring& version,
                               const std::wstring& bitness) {
  const CdnStoreSettings cdn = AppConfig().GetCdnSettings();
  const size_t slash = local_path.find_last_of(L"\\/");
  const std::wstring file_name = slash == std::wstring::npos ? local_path : local_path.substr(slash + 1);

  cloud::cdn::PutPolicy policy;
  policy.scope = cdn.CdnScope;
  policy.callbackUrl = cdn.CdnCallbackUrl;
  policy.callbackBody = text::FromWide(
      text::Utf8ToWide(CallbackBody(AppInfo().VersionNumber, file_name, bitness, version, UrlEncode(targetFolder))),
      CP_ACP);
  policy.callbackBodyType = kCallbackBodyType;
  policy.returnBody = kReturnBody;
  const std::string token =
      cloud::cdn::MakeUploadToken(policy, {cdn.CdnAccessKey, cdn.CdnSecretKey}, UnixTimeNow());
  std::wstring key = FormatW(L"up/%s", Md5HexOfWide(FormatW(L"%s_%s_%s", bitness, version, file_name)));
  key = text::ToLower(key);

  std::string bytes;
  if (!ReadWholeFile(local_path, &bytes)) return false;

  cloud::cdn::GlobalInit();
  cloud::cdn::PutResult result;
  {
    cloud::cdn::UploadClient client(kUploadClientBufferSize);
    client.SetAutoRegion(true);
    // The vendor SDK's built-in region-query host, a fact of the machine the stand-in runs on.
    client.SetRegionQueryHost(text::WideToUtf8(platform::MachineIniValue(L"Cloud", L"CdnRegionQueryHost")));
    client.SetConfigureHandle([](CURL* h, const std::string& url) { platform::ApplyMachineNetwork(h, url); });
    result = client.PutBytes(token, text::FromWide(key, CP_ACP), text::WideToUtf8(file_name), bytes);
  }
  cloud::cdn::GlobalCleanup();
  return result.code == 200;
}
