// The server configuration: at start-up a signed GET to the primary service whose JSON answer
// carries the access settings of the CDN store ("qn_config") and of the object store
// ("cf_config"), keys and identifiers AES-128-encrypted with the ConfigValueKey setting. The
// fetch runs on its own thread (CAppConfig::StartServerConfigThread) and publishes each block
// under the configuration object's lock; CAppConfig::FetchServerConfig is the fetch itself.
//
// A failed fetch keeps the built-in defaults. When a main window has registered for it, the
// failure is announced to it through a notifier called on the fetch thread: the window posts
// itself a message and shows the network-lost box (StoredMessageKeys::ErrNetworkLost) on its
// own UI thread, never from the fetch thread over a window that may be closing. The failure is
// not logged; no key or secret is written anywhere.
//
// The answer may come over plain HTTP (the standby host) and the CDN store's files carry no
// signature, so its CDN base ("domin") is taken only when it is "https://" and the deployment's
// CDN download host (no case; no user part, other port, path, query or fragment), and is then
// written as the default is. Any other value, a missing one included, leaves the base in force
// and writes one run-log line naming the refused value without its user part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Base64Decode of the cipher text, then AES-128 ECB/PKCS#7 with the 16-byte key; the plain
// bytes up to their first zero byte; empty on any failure.
std::string DecryptConfigValue(std::string_view cipher_text, const std::uint8_t* key);

// The evaluation of one answer: accepted when it starts with "{", parses as JSON (comments
// allowed) and has "result" 1; then each block present replaces its settings (missing or
// mistyped members give empty texts, 0 for "expires"; an undecryptable value gives an empty
// text; the CDN base only as above) and ServerConfigLoaded becomes true. False changes nothing.
bool ApplyServerConfigAnswer(class CAppConfig* config, const std::wstring& answer);

// Body of the server-configuration thread: runs the fetch; returns 0.
std::uint32_t ServerConfigThreadProc(class CAppConfig* config);

// Registers the notifier of a failed fetch (empty: none; the window clears it when it goes).
// The notifier runs on the fetch thread and must only hand the news to its UI thread.
void SetServerConfigFailureNotifier(std::function<void()> notifier);
