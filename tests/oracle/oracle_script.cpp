#include "tests/oracle/oracle_script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files/file_bytes.h"
#include "platform/files/win_file.h"
#include "platform/registry/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace oracle {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

unsigned Hex(const std::string& s, std::size_t at, int n) {
  unsigned v = 0;
  for (int i = 0; i < n && at + i < s.size(); ++i) v = v * 16 + HexDigit(s[at + i]);
  return v;
}

char Escaped(char c) { return c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c; }

// A text field; \uXXXX units that form a surrogate pair become one character, as a UTF-16
// string holds them on Windows.
std::wstring Text(const std::string& s, const std::wstring& base) {
  std::wstring w;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '~') {
    w = base;
    i = 1;
  }
  while (i < s.size()) {
    if (s[i] == '^' && i + 1 < s.size()) {
      char c = s[i + 1];
      if (c == 'u') {
        wchar_t u = static_cast<wchar_t>(Hex(s, i + 2, 4));
        i += 6;
        if (u >= 0xD800 && u <= 0xDBFF && s.compare(i, 2, "^u") == 0) {
          unsigned lo = Hex(s, i + 2, 4);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            u = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            i += 6;
          }
        }
        w.push_back(u);
      } else if (c == 'x') {
        w.push_back(static_cast<wchar_t>(Hex(s, i + 2, 2)));
        i += 4;
      } else {
        w.push_back(static_cast<unsigned char>(Escaped(c)));
        i += 2;
      }
      continue;
    }
    w.push_back(static_cast<unsigned char>(s[i++]));
  }
  return w;
}

std::string Bytes(const std::string& s) {
  std::string b;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '^' && i + 1 < s.size()) {
      if (s[i + 1] == 'x') {
        b.push_back(static_cast<char>(Hex(s, i + 2, 2)));
        i += 4;
      } else {
        b.push_back(Escaped(s[i + 1]));
        i += 2;
      }
      continue;
    }
    b.push_back(s[i++]);
  }
  return b;
}

// UTF-16 units of the text, escaped as oracle.c escapes them.
std::string Out(std::wstring_view w) {
  std::string o;
  char esc[8];
  auto unit = [&](unsigned u) {
    if (u >= 0x20 && u < 0x7F && u != '\\' && u != '|') {
      o.push_back(static_cast<char>(u));
    } else {
      std::snprintf(esc, sizeof esc, "\\u%04X", u & 0xFFFF);
      o += esc;
    }
  };
  for (wchar_t c : w) {
    auto u = static_cast<unsigned>(c);
    if (u > 0xFFFF) {
      unit(0xD800 + ((u - 0x10000) >> 10));
      unit(0xDC00 + ((u - 0x10000) & 0x3FF));
    } else {
      unit(u);
    }
  }
  return o;
}

std::size_t Utf16Units(std::wstring_view w) {
  std::size_t n = 0;
  for (wchar_t c : w) n += static_cast<unsigned>(c) > 0xFFFF ? 2 : 1;
  return n;
}

std::string Err(DWORD e) { return "err " + std::to_string(e); }

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  f.resize(16);
  return f;
}

std::string Put(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return Err(GetLastError());
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done);
  CloseHandle(h);
  return "ok";
}

std::string Find(const std::wstring& pattern) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(pattern, &d);
  if (h == INVALID_HANDLE_VALUE) return Err(GetLastError());
  std::string o;
  do {
    o += Out(d.cFileName);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) o += '/';
    o += '|';
  } while (FindNextFileW(h, &d));
  o += "end " + std::to_string(GetLastError());
  FindClose(h);
  return o;
}

std::string Format(const std::vector<std::string>& f, const std::wstring& base) {
  std::vector<std::wstring> wide;
  std::vector<std::string> narrow;
  wide.reserve(16);
  narrow.reserve(16);
  std::vector<fmtw::Arg> args;
  for (std::size_t i = 2; i < f.size() && !f[i].empty(); ++i) {
    const std::string& a = f[i];
    if (a.rfind("i:", 0) == 0) args.push_back(fmtw::MakeArg(std::strtoll(a.c_str() + 2, nullptr, 10)));
    else if (a.rfind("u:", 0) == 0) args.push_back(fmtw::MakeArg(std::strtoull(a.c_str() + 2, nullptr, 10)));
    else if (a.rfind("c:", 0) == 0) args.push_back(fmtw::MakeArg(static_cast<wchar_t>(std::strtoul(a.c_str() + 2, nullptr, 10))));
    else if (a.rfind("f:", 0) == 0) args.push_back(fmtw::MakeArg(std::strtod(a.c_str() + 2, nullptr)));
    else if (a.rfind("s:", 0) == 0) args.push_back(fmtw::MakeArg(wide.emplace_back(Text(a.substr(2), base))));
    else if (a.rfind("hs:", 0) == 0) args.push_back(fmtw::MakeArg(narrow.emplace_back(Bytes(a.substr(3)))));
  }
  std::wstring r = fmtw::FormatArgs(Text(f[1], base), args);
  return std::to_string(Utf16Units(r)) + "|" + Out(r);
}

std::string RegSet(const std::vector<std::string>& f, const std::wstring& base) {
  HKEY k = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, Text(f[1], base), 0, KEY_ALL_ACCESS, &k, nullptr);
  if (rc != ERROR_SUCCESS) return std::to_string(rc);
  DWORD type = static_cast<DWORD>(std::atoi(f[3].c_str()));
  std::string data;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    data = text::WideToUtf16Le(Text(f[4], base));
    data.append(2, '\0');
  } else {
    data = Bytes(f[4]);
  }
  rc = RegSetValueExW(k, Text(f[2], base), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(k);
  return std::to_string(rc);
}

std::string RegQuery(const std::vector<std::string>& f, const std::wstring& base) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Text(f[1], base), 0, KEY_READ, &k) != ERROR_SUCCESS) return "nokey";
  DWORD type = 0xEEEE, size;
  LSTATUS rc;
  std::string data(4096, '\xCC');
  const bool no_buffer = f[3] == "-";
  if (no_buffer) {
    size = 1234;
    rc = RegQueryValueExW(k, Text(f[2], base), nullptr, &type, nullptr, &size);
  } else {
    size = static_cast<DWORD>(std::atoi(f[3].c_str()));
    rc = RegQueryValueExW(k, Text(f[2], base), nullptr, &type, data.data(), &size);
  }
  RegCloseKey(k);
  std::string o = std::to_string(rc) + "|" + std::to_string(type) + "|" + std::to_string(size) + "|";
  if (rc == ERROR_SUCCESS && !no_buffer) o += HexBytes(std::string_view(data).substr(0, size));
  return o;
}

std::string RegEnum(const std::vector<std::string>& f, const std::wstring& base) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Text(f[1], base), 0, KEY_READ, &k) != ERROR_SUCCESS) return "nokey";
  std::wstring name;
  LSTATUS rc = RegEnumKeyExW(k, static_cast<DWORD>(std::atoi(f[2].c_str())), &name,
                             static_cast<DWORD>(std::atoi(f[3].c_str())));
  RegCloseKey(k);
  return std::to_string(rc) + "|" + (rc == ERROR_SUCCESS ? Out(name) : "");
}

// Handles that "open" keeps for later lines of the script, until "close".
HANDLE held[4] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

DWORD Letters(const std::string& s, DWORD r, DWORD w, DWORD d) {
  DWORD v = 0;
  for (char c : s) v |= c == 'r' ? r : c == 'w' ? w : c == 'd' ? d : 0;
  return v;
}

std::string Open(const std::vector<std::string>& f, const std::wstring& base) {
  HANDLE& slot = held[std::atoi(f[1].c_str()) % 4];
  HANDLE h = CreateFileW(Text(f[2], base), Letters(f[3], GENERIC_READ, GENERIC_WRITE, 0),
                         Letters(f[4], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE), OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return Err(GetLastError());
  slot = h;
  return "ok";
}

std::string Close(const std::vector<std::string>& f) {
  HANDLE& slot = held[std::atoi(f[1].c_str()) % 4];
  const BOOL closed = slot != INVALID_HANDLE_VALUE && CloseHandle(slot);
  slot = INVALID_HANDLE_VALUE;
  return closed ? "1" : "0";
}

std::string HeldWrite(const std::vector<std::string>& f) {
  const std::string bytes = Bytes(f[2]);
  DWORD done = 0;
  if (!WriteFile(held[std::atoi(f[1].c_str()) % 4], bytes.data(), static_cast<DWORD>(bytes.size()), &done))
    return Err(GetLastError());
  return std::to_string(done);
}

}  // namespace

std::string HexBytes(std::string_view b) {
  std::string o;
  char hex[4];
  for (unsigned char c : b) {
    std::snprintf(hex, sizeof hex, "%02X", c);
    o += hex;
  }
  return o;
}

std::string RunLine(const std::string& line, const std::wstring& base) {
  std::vector<std::string> f = Split(line);
  auto T = [&](int i) { return Text(f[i], base); };
  const std::string& op = f[0];
  if (op == "put") return Put(T(1), Bytes(f[2]));
  if (op == "dump") {
    std::string bytes;
    if (!ReadWholeFileW(T(1), &bytes)) return Err(GetLastError());
    return HexBytes(bytes);
  }
  if (op == "gets") {
    DWORD size = static_cast<DWORD>(std::atoi(f[4].c_str()));
    std::vector<wchar_t> buf(size + 1, L'#');
    DWORD n = GetPrivateProfileStringW(T(1), T(2), T(3), buf.data(), size, T(5));
    std::size_t len = 0;
    while (len < size && buf[len]) ++len;
    // The count in UTF-16 units, as Windows counts what it copied.
    return std::to_string(Utf16Units(std::wstring_view(buf.data(), std::min<std::size_t>(n, size)))) + "|" +
           Out(std::wstring_view(buf.data(), len));
  }
  if (op == "geti") return std::to_string(GetPrivateProfileIntW(T(1), T(2), std::atoi(f[3].c_str()), T(4)));
  if (op == "write") {
    if (WritePrivateProfileStringW(T(1), T(2), T(3), T(4))) return "1";
    return "0 " + Err(GetLastError());
  }
  if (op == "find") return Find(T(1));
  if (op == "attr") {
    DWORD a = GetFileAttributesW(T(1));
    if (a == INVALID_FILE_ATTRIBUTES) return Err(GetLastError());
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? "dir" : "file";
  }
  auto ok_or_err = [](BOOL ok) { return ok ? std::string("ok") : Err(GetLastError()); };
  if (op == "mkdir") return ok_or_err(CreateDirectoryW(T(1)));
  if (op == "rmdir") return ok_or_err(RemoveDirectoryW(T(1)));
  if (op == "del") return ok_or_err(DeleteFileW(T(1)));
  if (op == "move") return ok_or_err(MoveFileW(T(1), T(2)));
  if (op == "movex") return ok_or_err(MoveFileExW(T(1), T(2), static_cast<DWORD>(std::strtoul(f[3].c_str(), nullptr, 16))));
  if (op == "setattr") return ok_or_err(SetFileAttributesW(T(1), static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 16))));
  if (op == "bits") {
    DWORD a = GetFileAttributesW(T(1));
    if (a == INVALID_FILE_ATTRIBUTES) return Err(GetLastError());
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", a);
    return hex;
  }
  if (op == "open") return Open(f, base);
  if (op == "close") return Close(f);
  if (op == "hwrite") return HeldWrite(f);
  if (op == "copy") {
    if (CopyFileW(T(1), T(2), std::atoi(f[3].c_str()))) return "1";
    return "0 " + Err(GetLastError());
  }
  if (op == "mb") {
    std::wstring w = text::ToWide(Bytes(f[2]), static_cast<UINT>(std::atoi(f[1].c_str())));
    return std::to_string(Utf16Units(w)) + "|" + Out(w);
  }
  if (op == "wc") {
    UINT cp = static_cast<UINT>(std::atoi(f[1].c_str()));
    bool used = false;
    std::string b = text::FromWide(T(2), cp, cp == CP_UTF8 ? nullptr : &used);
    std::string o = std::to_string(b.size()) + "|" + HexBytes(b);
    if (cp != CP_UTF8) o += used ? "|1" : "|0";
    return o;
  }
  if (op == "fmt") return Format(f, base);
  if (op == "regset") return RegSet(f, base);
  if (op == "regq") return RegQuery(f, base);
  if (op == "regenum") return RegEnum(f, base);
  return "unknown op";
}

}  // namespace oracle
