/*
 * Tests the emulated Winsock layer: WSAStartup is reference-counted and must precede socket
 * creation, and only version 2.2 is accepted. Host names resolve without regard to case to the
 * loopback address, and a connect to port 80 reaches the test peer's HTTP port through an INI
 * override. Failures report Windows error codes through WSAGetLastError, and recv returns 0 once
 * the peer closes.
 */
#include "platform/net/winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/peer_server.h"

namespace {

TEST(Winsock, StartupIsCountedAndRequiredForSockets) {
  // Before any WSAStartup, socket creation fails and the error is WSANOTINITIALISED rather than an
  // errno value.
  EXPECT_EQ(ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, ws2::IPPROTO_TCP), ws2::INVALID_SOCKET);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSANOTINITIALISED);
  ws2::WSADATA data;
  // The refused 1.1 request is not counted: after the 2.2 startup the count is exactly 1.
  EXPECT_EQ(ws2::WSAStartup(ws2::MAKEWORD(1, 1), &data), ws2::WSAVERNOTSUPPORTED);
  ASSERT_EQ(ws2::WSAStartup(ws2::MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, ws2::MAKEWORD(2, 2));
  EXPECT_EQ(ws2::StartupCountForTest(), 1);
  EXPECT_EQ(ws2::WSACleanup(), 0);
  // The second cleanup has no startup left to match, so it fails and the count stays at zero
  // rather than going negative.
  EXPECT_EQ(ws2::WSACleanup(), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::StartupCountForTest(), 0);
}

TEST(Winsock, NamesComeFromTheHostsFileAndPortEightyFromTheOverride) {
  testsupport::LoopbackSite site(R"({"routes": {"*": {"raw": "HTTP/1.1 200 OK\r\n\r\nhi"}}})", {"svc.example.test"});
  ASSERT_TRUE(site.ok());
  // Port 80 is not the peer's port; this INI value sends connects to port 80 on to the peer's HTTP
  // port.
  site.machine.SetIni("Network", "HttpPortOverride", std::to_string(site.peer.http_port()));
  ws2::WSADATA data;
  ASSERT_EQ(ws2::WSAStartup(ws2::MAKEWORD(2, 2), &data), 0);
  // 300 does not fit in an octet, so the whole dotted address is refused.
  EXPECT_EQ(ws2::inet_addr("10.1.2.300"), ws2::INADDR_NONE);
  EXPECT_EQ(ws2::gethostbyname("unlisted.invalid"), nullptr);
  // The site was registered in lower case, so this lookup only succeeds if names are matched
  // without regard to case.
  ws2::hostent* h = ws2::gethostbyname("SVC.example.test");
  ASSERT_NE(h, nullptr);
  ws2::sockaddr_in address;
  address.sin_family = ws2::AF_INET;
  address.sin_port = ws2::htons(80);
  std::memcpy(&address.sin_addr.s_addr, h->h_addr_list[0], 4);
  EXPECT_EQ(address.sin_addr.s_addr, ws2::inet_addr("127.0.0.1"));
  ws2::SOCKET s = ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, ws2::IPPROTO_TCP);
  ASSERT_NE(s, ws2::INVALID_SOCKET);
  DWORD ms = 20000;
  // With a 20000 ms receive timeout, the read loop below cannot block for ever if the peer never
  // closes.
  EXPECT_EQ(ws2::setsockopt(s, ws2::SOL_SOCKET, ws2::SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
  ASSERT_EQ(ws2::connect(s, reinterpret_cast<const ws2::sockaddr*>(&address), sizeof address), 0);
  std::string request = "GET / HTTP/1.1\r\nHost: svc\r\n\r\n";
  EXPECT_EQ(ws2::send(s, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
  std::string got;
  char buf[256];
  int n;
  while ((n = ws2::recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, n);
  // A final 0 means the peer closed the connection, not that an error or the timeout ended the
  // loop.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n\r\nhi");
  EXPECT_EQ(ws2::closesocket(s), 0);
  EXPECT_EQ(ws2::WSACleanup(), 0);
}

TEST(Winsock, RefusedConnectReportsTheWindowsError) {
  testsupport::HttpPeer peer(R"({"routes": {}})");
  ASSERT_TRUE(peer.ok());
  ws2::WSADATA data;
  ASSERT_EQ(ws2::WSAStartup(ws2::MAKEWORD(2, 2), &data), 0);
  ws2::SOCKET s = ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, 0);
  ws2::sockaddr_in address;
  address.sin_family = ws2::AF_INET;
  // refused_port has nothing listening, so the connect must be refused.
  address.sin_port = ws2::htons(static_cast<ws2::USHORT>(peer.refused_port()));
  address.sin_addr.s_addr = ws2::inet_addr("127.0.0.1");
  EXPECT_EQ(ws2::connect(s, reinterpret_cast<const ws2::sockaddr*>(&address), sizeof address), ws2::SOCKET_ERROR);
  EXPECT_EQ(ws2::WSAGetLastError(), ws2::WSAECONNREFUSED);
  ws2::closesocket(s);
  ws2::WSACleanup();
}

}  // namespace
