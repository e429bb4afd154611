// Windows Sockets 2: the blocking TCP client calls the program uses, with their Windows
// contracts, over POSIX sockets.
//
// The calls live in namespace ws2 (the names would collide with the C library's). Failures
// return SOCKET_ERROR / INVALID_SOCKET / null and set the thread's WSAGetLastError value.
// Machine facts apply as for every transport (platform/net/net.h): gethostbyname looks in the
// machine's hosts file first, and a connect to port 80 goes to the loopback override port
// when machine.ini sets one. Name resolution is thread-safe: gethostbyname's result lives
// in storage of the calling thread until its next call, as on Windows.
#pragma once

#include <cstdint>

#include "platform/kernel/win_types.h"

namespace ws2 {

using SOCKET = UINT_PTR;
using USHORT = std::uint16_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_SNDTIMEO = 0x1005;  // DWORD of milliseconds
constexpr int SO_RCVTIMEO = 0x1006;  // DWORD of milliseconds
constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;

constexpr int WSAEINTR = 10004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
  WORD wVersion = 0;
  WORD wHighVersion = 0;
};

struct in_addr {
  ULONG s_addr = 0;  // network byte order
};

struct sockaddr {
  USHORT sa_family = 0;
  char sa_data[14] = {};
};

struct sockaddr_in {
  short sin_family = 0;
  USHORT sin_port = 0;  // network byte order
  in_addr sin_addr;
  char sin_zero[8] = {};
};

struct hostent {
  char* h_name = nullptr;
  char** h_aliases = nullptr;
  short h_addrtype = 0;
  short h_length = 0;
  char** h_addr_list = nullptr;  // IPv4 addresses, 4 bytes each, network order
};

// Starts Windows Sockets for the caller; versions from 2.0 up to 2.2 are served. Returns 0
// or an error code (WSAVERNOTSUPPORTED). Every successful start needs one WSACleanup.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();

SOCKET socket(int af, int type, int protocol);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
// Returns the bytes received, 0 when the peer closed, SOCKET_ERROR on failure (WSAETIMEDOUT
// after the receive time-out).
int recv(SOCKET s, char* buf, int len, int flags);
int closesocket(SOCKET s);

// Dotted IPv4 text to an address in network order; INADDR_NONE when it is not one.
ULONG inet_addr(const char* cp);
hostent* gethostbyname(const char* name);
USHORT htons(USHORT host);
USHORT ntohs(USHORT net);

// Test probes: successful WSAStartup calls not yet cleaned up, and sockets created so far by
// this process.
int StartupCountForTest();
std::uint64_t SocketsCreatedForTest();

}  // namespace ws2
