// Authenticode trust of files (WinVerifyTrust with the generic verify action).
//
// The signature of a file of the machine is verified for real: the signed digest must match the
// file's contents and the signer's chain must end in one of the code-signing roots of the
// machine's trust/ folder (every *.pem, *.crt and *.cer file there, PEM text). The verification is
// done by osslsigncode (a Debian package); it reads the file and the roots only. No root of the
// host is trusted, and certificate revocation points are not fetched (the machine has no network
// beyond its test peers).
//
// Only the file form of WINTRUST_DATA is understood (dwUnionChoice WTD_CHOICE_FILE with a path);
// the UI, revocation and state fields are accepted and ignored. The result is 0 when the file
// verifies, else one of the codes below.
#pragma once

#include <string>

#include "platform/kernel/win_types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

struct WINTRUST_FILE_INFO {
  DWORD cbStruct = sizeof(WINTRUST_FILE_INFO);
  const wchar_t* pcwszFilePath = nullptr;  // Windows path of the file
  HANDLE hFile = nullptr;                  // ignored: the path is verified
  const GUID* pgKnownSubject = nullptr;
};

constexpr DWORD WTD_UI_NONE = 2;
constexpr DWORD WTD_REVOKE_NONE = 0;
constexpr DWORD WTD_CHOICE_FILE = 1;
constexpr DWORD WTD_STATEACTION_IGNORE = 0;

struct WINTRUST_DATA {
  DWORD cbStruct = sizeof(WINTRUST_DATA);
  void* pPolicyCallbackData = nullptr;
  void* pSIPClientData = nullptr;
  DWORD dwUIChoice = WTD_UI_NONE;
  DWORD fdwRevocationChecks = WTD_REVOKE_NONE;
  DWORD dwUnionChoice = WTD_CHOICE_FILE;
  WINTRUST_FILE_INFO* pFile = nullptr;
  DWORD dwStateAction = WTD_STATEACTION_IGNORE;
  HANDLE hWVTStateData = nullptr;
  const wchar_t* pwszURLReference = nullptr;
  DWORD dwProvFlags = 0;
  DWORD dwUIContext = 0;
};

constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001u);
constexpr LONG TRUST_E_ACTION_UNKNOWN = static_cast<LONG>(0x800B0002u);
constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003u);
constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100u);
constexpr LONG CERT_E_EXPIRED = static_cast<LONG>(0x800B0101u);
constexpr LONG CERT_E_UNTRUSTEDROOT = static_cast<LONG>(0x800B0109u);
constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010u);
constexpr LONG TRUST_E_FILE_NOT_FOUND = static_cast<LONG>(0x80070002u);  // HRESULT of error 2

// Verifies the file named by data->pFile under `action` (only the generic verify action is
// known: TRUST_E_ACTION_UNKNOWN otherwise). 0: signed, intact and chained to a trusted root.
// TRUST_E_NOSIGNATURE: no signature; TRUST_E_BAD_DIGEST: the contents
// were changed after signing; CERT_E_UNTRUSTEDROOT: the chain ends in no root of trust/;
// CERT_E_EXPIRED: a certificate of the chain is out of its validity; TRUST_E_FILE_NOT_FOUND: no
// such file; TRUST_E_SUBJECT_FORM_UNKNOWN: not a signable file, an unusable WINTRUST_DATA or a
// verifier that could not run.
LONG WinVerifyTrust(HANDLE window, const GUID* action, WINTRUST_DATA* data);

namespace platform {

// WinVerifyTrust with the generic verify action for one Windows path.
LONG VerifyFileSignature(const std::wstring& windows_path);

}  // namespace platform
