// The machine's network facts, for every transport of the program.
//
// Name resolution honours the machine's hosts file (C:\Windows\System32\drivers\etc\hosts,
// never WOW64-redirected), as Windows does before it asks DNS: tests give the services names
// like the real ones, with certificates issued for those names by a test CA, while every
// connection stays on loopback. machine.ini [Network] adds:
//   Proxy            host:port of the system proxy (pre-configured WinINet access only)
//   HttpPortOverride port-80 connections go to 127.0.0.1 on this port instead (0 = off)
//   StallSeconds     a transfer that receives nothing for this long ends (default 60)
//   OutsideSiteSeconds  a transfer to the outside DLL site ends after this long in all
//                    (default 60): its pages are read while the scan thread waits
//
// TLS always verifies the peer's certificate and host name. The deployment setting CaBundle
// (Settings().ca_bundle) names extra trusted roots; nothing here turns verification off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The hosts file's entries in file order: (address, name). Comments and malformed lines are
// skipped. Read anew on each call (the file is small and tests rewrite it).
std::vector<std::pair<std::string, std::string>> HostsFileEntries();

// The address the hosts file gives `host` (first entry, names compared without case), or
// empty when the file does not list it.
std::string HostsFileAddress(std::string_view host);

// Loopback port that port-80 connections are sent to, 0 when port 80 is used as is.
std::uint32_t HttpPortOverride();

// Seconds without a received byte after which a transfer ends (at least 1).
std::uint32_t NetworkStallSeconds();

// Total seconds a transfer to the outside DLL site may take (at least 1).
std::uint32_t OutsideSiteSeconds();

// Whether a URL's host is the outside DLL site's (Settings().outside_dll_host; port ignored).
bool IsOutsideSiteUrl(std::string_view url);

// The system proxy as "host:port" with the host resolved through the hosts file when it is
// listed there; empty for a direct connection.
std::string SystemProxy();

// True when `url` starts with "https:" (no case).
bool IsHttpsUrl(std::string_view url);

// Applies the machine's network facts to a libcurl easy handle (a CURL*) that will fetch
// `url`: hosts-file resolution and the port-80 override (CURLOPT_CONNECT_TO, so the Host
// header, SNI and certificate check keep the URL's own name), the CA bundle with peer and
// host verification on, no progress meter, no proxy taken from the host's environment, the
// stall limit (CURLOPT_LOW_SPEED_*), http and https only, and redirects from an https URL to
// https only. Call it before the transfer's own options; a caller that wants progress
// callbacks turns CURLOPT_NOPROGRESS off again after it, and one that wants a proxy calls
// UseProxy after it. The lists it installs stay valid for the life of the process.
void ApplyMachineNetwork(void* curl, std::string_view url);

// Sends the transfer through an HTTP proxy ("host:port"). The proxy resolves the URL's name
// itself, so the hosts-file mapping of ApplyMachineNetwork is dropped for this handle.
void UseProxy(void* curl, const std::string& proxy);

}  // namespace platform
