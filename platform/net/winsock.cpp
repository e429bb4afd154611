/*
 * Implements the Winsock client calls over POSIX sockets. Each call first checks that some
 * WSAStartup is still outstanding, then translates Windows values into POSIX ones and makes the
 * POSIX call. FromErrno maps the POSIX errors to WSA codes, which are kept per thread for
 * WSAGetLastError. Only inet_addr, htons and ntohs work without a WSAStartup. gethostbyname builds
 * its answer in thread-local storage, so a pointer it returns stays valid until that thread calls
 * it again.
 */
#include "platform/net/winsock.h"

// The C library's headers define several of the Windows names as macros with other values
// (SOL_SOCKET, SO_RCVTIMEO, htons...), so the Windows values are taken before they come in.
namespace ws2 {
namespace win {
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kSndTimeo = SO_SNDTIMEO;
constexpr int kRcvTimeo = SO_RCVTIMEO;
constexpr int kAfInet = AF_INET;
constexpr int kSockStream = SOCK_STREAM;
constexpr int kIpProtoTcp = IPPROTO_TCP;
constexpr ULONG kInaddrNone = INADDR_NONE;
}  // namespace win
}  // namespace ws2

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net/net.h"

namespace ws2 {
namespace {

// Successful WSAStartup calls minus matching WSACleanup calls, shared by all threads.
std::atomic<int> g_startups{0};
// Counts sockets opened; closing one does not lower it.
std::atomic<std::uint64_t> g_sockets{0};
thread_local int t_last_error = 0;

// Sets the thread's error and returns SOCKET_ERROR, so a failing call can return in one statement.
int Fail(int error) {
  t_last_error = error;
  return SOCKET_ERROR;
}

// EAGAIN counts as a time-out because an expired SO_RCVTIMEO or SO_SNDTIMEO on a blocking socket
// reports it. Any errno not listed becomes WSAEINVAL.
int FromErrno(int e) {
  switch (e) {
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ETIMEDOUT:
    case EAGAIN: return WSAETIMEDOUT;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EHOSTUNREACH:
    case ENETUNREACH: return WSAEHOSTUNREACH;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EFAULT: return WSAEFAULT;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EINTR: return WSAEINTR;
    case ENOTCONN: return WSAENOTCONN;
    default: return WSAEINVAL;
  }
}

bool Started() {
  if (g_startups.load() > 0) return true;
  t_last_error = WSANOTINITIALISED;
  return false;
}

// Values above INT_MAX, INVALID_SOCKET among them, become -1, so the POSIX call fails with EBADF,
// which maps to WSAENOTSOCK.
int Fd(SOCKET s) { return s > 0x7FFFFFFF ? -1 : static_cast<int>(s); }

// The thread's gethostbyname result.
struct HostStorage {
  std::string name;
  std::vector<std::array<char, 4>> addresses;
  std::vector<char*> address_list;
  char* no_aliases[1] = {nullptr};
  hostent entry;
};
thread_local HostStorage t_host;

}  // namespace

int WSAStartup(WORD version, WSADATA* data) {
  // Major version is the low byte: MAKEWORD(2,2) is 0x0202, while 0x0101 has major 1 and is
  // refused.
  BYTE major = static_cast<BYTE>(version & 0xFF), minor = static_cast<BYTE>(version >> 8);
  // The error is returned directly, not stored, and nothing is counted.
  if (major < 2) return WSAVERNOTSUPPORTED;
  if (data) {
    // A request above 2.2, such as 3.0, is answered with 2.2; 2.0 through 2.2 are echoed back.
    data->wVersion = major > 2 || minor > 2 ? MAKEWORD(2, 2) : version;
    data->wHighVersion = MAKEWORD(2, 2);
  }
  ++g_startups;
  return 0;
}

int WSACleanup() {
  int n = g_startups.load();
  // Lowers the count only while it is positive; a failed exchange reloads n and tries again.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return t_last_error; }

SOCKET socket(int af, int type, int protocol) {
  if (!Started()) return INVALID_SOCKET;
  if (af != win::kAfInet) {
    t_last_error = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  if (type != win::kSockStream || (protocol != 0 && protocol != win::kIpProtoTcp)) {
    t_last_error = WSAEINVAL;
    return INVALID_SOCKET;
  }
  // The descriptor is closed on exec.
  int fd = ::socket(PF_INET, ::SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    t_last_error = FromErrno(errno);
    return INVALID_SOCKET;
  }
  ++g_sockets;
  return static_cast<SOCKET>(fd);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (!Started()) return SOCKET_ERROR;
  // Only the send and receive time-outs are accepted; any other option gives WSAEINVAL.
  if (level != win::kSolSocket || (optname != win::kSndTimeo && optname != win::kRcvTimeo)) {
    return Fail(WSAEINVAL);
  }
  if (!optval || optlen < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
  DWORD ms = 0;
  std::memcpy(&ms, optval, sizeof ms);
  timeval tv{};
  // 1500 ms gives 1 s and 500000 µs; 0 gives a zero timeval, which POSIX takes as no time-out.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  int posix_opt = optname == win::kSndTimeo ? SO_SNDTIMEO : SO_RCVTIMEO;
  if (::setsockopt(Fd(s), SOL_SOCKET, posix_opt, &tv, sizeof tv) != 0) return Fail(FromErrno(errno));
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  if (!Started()) return SOCKET_ERROR;
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  sockaddr_in in;
  // The caller's bytes follow the Windows layout, so each field is copied into the POSIX
  // structure.
  std::memcpy(static_cast<void*>(&in), name, sizeof in);
  if (in.sin_family != win::kAfInet) return Fail(WSAEAFNOSUPPORT);
  ::sockaddr_in target{};
  target.sin_family = PF_INET;
  target.sin_port = in.sin_port;
  target.sin_addr.s_addr = in.sin_addr.s_addr;
  // A port-80 target becomes loopback at the override port when one is set, whatever address was
  // asked for.
  if (::ntohs(in.sin_port) == 80) {
    if (std::uint32_t port = platform::HttpPortOverride()) {
      target.sin_port = ::htons(static_cast<std::uint16_t>(port));
      target.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    }
  }
  int rc;
  // Repeats the connect when a signal interrupts it.
  do {
    rc = ::connect(Fd(s), reinterpret_cast<const ::sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(FromErrno(errno));
  return 0;
}

int send(SOCKET s, const char* buf, int len, int /*flags*/) {
  if (!Started()) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  int sent = 0;
  while (sent < len) {
    // Repeats until all bytes are gone, so callers never see a short send; MSG_NOSIGNAL turns a
    // closed peer into EPIPE, reported as WSAECONNRESET, instead of a signal.
    ssize_t n = ::send(Fd(s), buf + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno(errno));
    }
    sent += static_cast<int>(n);
  }
  return sent;
}

int recv(SOCKET s, char* buf, int len, int /*flags*/) {
  if (!Started()) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  ssize_t n;
  do {
    // A single read: it may return fewer bytes than len, 0 when the peer closed, and a receive
    // time-out fails with WSAETIMEDOUT.
    n = ::recv(Fd(s), buf, static_cast<size_t>(len), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(FromErrno(errno));
  return static_cast<int>(n);
}

int closesocket(SOCKET s) {
  if (!Started()) return SOCKET_ERROR;
  if (::close(Fd(s)) != 0) return Fail(FromErrno(errno));
  return 0;
}

// Needs no WSAStartup; inet_pton accepts only a dotted four-part address.
ULONG inet_addr(const char* cp) {
  if (!cp) return win::kInaddrNone;
  ::in_addr a{};
  if (::inet_pton(PF_INET, cp, &a) != 1) return win::kInaddrNone;
  return a.s_addr;
}

hostent* gethostbyname(const char* name) {
  if (!Started()) return nullptr;
  if (!name || !*name) {
    t_last_error = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  HostStorage& h = t_host;
  h.name = name;
  h.addresses.clear();
  auto add = [&h](std::uint32_t network_order) {
    std::array<char, 4> bytes;
    std::memcpy(bytes.data(), &network_order, 4);
    h.addresses.push_back(bytes);
  };
  // The hosts file is checked first. An entry that is not a dotted address yields no address, and
  // DNS is not asked.
  std::string listed = platform::HostsFileAddress(name);
  ULONG literal = inet_addr(listed.empty() ? name : listed.c_str());
  if (literal != win::kInaddrNone) {
    add(literal);
  } else if (listed.empty()) {
    addrinfo hints{};
    hints.ai_family = PF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // DNS is asked only when the hosts file has no entry for the name; every IPv4 result is kept,
    // duplicates included.
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
      for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        add(reinterpret_cast<::sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
      }
      ::freeaddrinfo(found);
    }
  }
  if (h.addresses.empty()) {
    t_last_error = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  // Built only after addresses is complete, so the pointers into it cannot move; the null entry
  // ends the list.
  h.address_list.clear();
  for (auto& a : h.addresses) h.address_list.push_back(a.data());
  h.address_list.push_back(nullptr);
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.no_aliases;
  h.entry.h_addrtype = win::kAfInet;
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.address_list.data();
  return &h.entry;
}

// Parenthesised names: the C library may define htons and ntohs as macros.
USHORT(htons)(USHORT host) { return ::htons(host); }
USHORT(ntohs)(USHORT net) { return ::ntohs(net); }

// Read by tests to check that starts and cleanups balance and how many sockets were opened.
int StartupCountForTest() { return g_startups.load(); }
std::uint64_t SocketsCreatedForTest() { return g_sockets.load(); }

}  // namespace ws2
