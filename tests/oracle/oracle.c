/* The Windows side of the differential test: runs a script of calls against the real Windows
 * API (Wine's, in the test) and writes one result line per script line, in the same notation
 * as the stand-in side of tests/oracle/wine_oracle_test.cpp.
 *
 * usage: oracle.exe BASE SCRIPT OUT
 * Script lines are tab-separated fields: an operation, then its arguments. In a field, ^uXXXX
 * is one UTF-16 unit, ^xHH one byte (or U+00HH in a text field), ^t ^n ^r a tab, line feed or
 * carriage return, ^^ a caret; a field that starts with "~" has BASE in place of the "~".
 * Results are ASCII: text with \uXXXX for every unit outside printable ASCII and for "\" and
 * "|", bytes as hexadecimal pairs.
 *
 * "open SLOT PATH ACCESS SHARE" keeps a handle in one of a few slots until "close SLOT", so that
 * later lines run while another handle holds the file; ACCESS is any of "r" and "w" (or "-" for
 * none), SHARE any of "r", "w" and "d" (or "-"); "hwrite SLOT BYTES" writes through the held
 * handle at its position. "movex FROM TO FLAGS" is MoveFileExW with the flags in hexadecimal.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define MAXF 16
#define BIG 4096

static wchar_t base[MAX_PATH];
static FILE* out;

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

static int hexn(const char* s, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 16 + hexval(s[i]);
  return v;
}

/* A text field as UTF-16 units (zero-terminated); returns the unit count. */
static int wfield(const char* s, wchar_t* w) {
  int n = 0;
  if (*s == '~') {
    wcscpy(w, base);
    n = (int)wcslen(base);
    ++s;
  }
  while (*s) {
    if (*s == '^' && s[1]) {
      char c = s[1];
      if (c == 'u') { w[n++] = (wchar_t)hexn(s + 2, 4); s += 6; continue; }
      if (c == 'x') { w[n++] = (wchar_t)hexn(s + 2, 2); s += 4; continue; }
      w[n++] = c == 't' ? L'\t' : c == 'n' ? L'\n' : c == 'r' ? L'\r' : (wchar_t)(unsigned char)c;
      s += 2;
      continue;
    }
    w[n++] = (wchar_t)(unsigned char)*s++;
  }
  w[n] = 0;
  return n;
}

/* A byte field; returns the byte count. */
static int bfield(const char* s, char* b) {
  int n = 0;
  while (*s) {
    if (*s == '^' && s[1]) {
      char c = s[1];
      if (c == 'x') { b[n++] = (char)hexn(s + 2, 2); s += 4; continue; }
      b[n++] = c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
      s += 2;
      continue;
    }
    b[n++] = *s++;
  }
  b[n] = 0;
  return n;
}

static void put_text(const wchar_t* w, int n) {
  for (int i = 0; i < n; ++i) {
    unsigned c = w[i];
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '|') fputc((int)c, out);
    else fprintf(out, "\\u%04X", c);
  }
}

static void put_bytes(const char* b, int n) {
  for (int i = 0; i < n; ++i) fprintf(out, "%02X", (unsigned char)b[i]);
}

static wchar_t wa[MAXF][BIG];
static char ba[MAXF][BIG];

static void op_put(void) {
  int n = bfield((const char*)ba[2], ba[15]);
  HANDLE h = CreateFileW(wa[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD done = 0;
  if (h == INVALID_HANDLE_VALUE) { fprintf(out, "err %lu", GetLastError()); return; }
  WriteFile(h, ba[15], (DWORD)n, &done, NULL);
  CloseHandle(h);
  fprintf(out, "ok");
}

static void op_dump(void) {
  static char buf[65536];
  DWORD done = 0;
  HANDLE h = CreateFileW(wa[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) { fprintf(out, "err %lu", GetLastError()); return; }
  ReadFile(h, buf, sizeof buf, &done, NULL);
  CloseHandle(h);
  put_bytes(buf, (int)done);
}

static void op_gets(void) {
  wchar_t buf[BIG];
  DWORD size = (DWORD)_wtoi(wa[4]);
  for (int i = 0; i < BIG; ++i) buf[i] = L'#';
  DWORD n = GetPrivateProfileStringW(wa[1], wa[2], wa[3], buf, size, wa[5]);
  fprintf(out, "%lu|", n);
  int len = 0;
  while (len < (int)size && buf[len]) ++len;
  put_text(buf, len);
}

static void op_write(void) {
  BOOL ok = WritePrivateProfileStringW(wa[1], wa[2], wa[3], wa[4]);
  if (ok) fprintf(out, "1");
  else fprintf(out, "0 err %lu", GetLastError());
}

static void op_find(void) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(wa[1], &d);
  if (h == INVALID_HANDLE_VALUE) { fprintf(out, "err %lu", GetLastError()); return; }
  do {
    put_text(d.cFileName, (int)wcslen(d.cFileName));
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fputc('/', out);
    fputc('|', out);
  } while (FindNextFileW(h, &d));
  fprintf(out, "end %lu", GetLastError());
  FindClose(h);
}

static void op_attr(void) {
  DWORD a = GetFileAttributesW(wa[1]);
  if (a == INVALID_FILE_ATTRIBUTES) fprintf(out, "err %lu", GetLastError());
  else fprintf(out, "%s", (a & FILE_ATTRIBUTE_DIRECTORY) ? "dir" : "file");
}

static void ok_or_err(BOOL ok) {
  if (ok) fprintf(out, "ok");
  else fprintf(out, "err %lu", GetLastError());
}

static void op_bits(void) {
  DWORD a = GetFileAttributesW(wa[1]);
  if (a == INVALID_FILE_ATTRIBUTES) fprintf(out, "err %lu", GetLastError());
  else fprintf(out, "%lX", a);
}

#define SLOTS 4
static HANDLE slots[SLOTS];

static DWORD letters(const char* s, DWORD r, DWORD w, DWORD d) {
  DWORD v = 0;
  for (; *s; ++s) v |= *s == 'r' ? r : *s == 'w' ? w : *s == 'd' ? d : 0;
  return v;
}

static void op_open(void) {
  int slot = atoi(ba[1]) % SLOTS;
  DWORD access = letters(ba[3], GENERIC_READ, GENERIC_WRITE, 0);
  DWORD share = letters(ba[4], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE);
  HANDLE h = CreateFileW(wa[2], access, share, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) { fprintf(out, "err %lu", GetLastError()); return; }
  slots[slot] = h;
  fprintf(out, "ok");
}

static void op_close(void) {
  int slot = atoi(ba[1]) % SLOTS;
  fprintf(out, "%d", slots[slot] ? CloseHandle(slots[slot]) : 0);
  slots[slot] = NULL;
}

static void op_hwrite(void) {
  int slot = atoi(ba[1]) % SLOTS;
  int n = bfield((const char*)ba[2], ba[15]);
  DWORD done = 0;
  if (WriteFile(slots[slot], ba[15], (DWORD)n, &done, NULL)) fprintf(out, "%lu", done);
  else fprintf(out, "err %lu", GetLastError());
}

static void op_copy(void) {
  if (CopyFileW(wa[1], wa[2], atoi(ba[3]))) fprintf(out, "1");
  else fprintf(out, "0 err %lu", GetLastError());
}

static void op_mb(void) {
  wchar_t w[BIG];
  int len = bfield((const char*)ba[2], ba[15]);
  int n = MultiByteToWideChar((UINT)atoi(ba[1]), 0, ba[15], len, w, BIG);
  fprintf(out, "%d|", n);
  put_text(w, n);
}

static void op_wc(void) {
  char b[BIG];
  UINT cp = (UINT)atoi(ba[1]);
  BOOL used = FALSE;
  int n = WideCharToMultiByte(cp, 0, wa[2], (int)wcslen(wa[2]), b, BIG, NULL, cp == CP_UTF8 ? NULL : &used);
  fprintf(out, "%d|", n);
  put_bytes(b, n > 0 ? n : 0);
  if (cp != CP_UTF8) fprintf(out, "|%d", used ? 1 : 0);
}

/* Arguments of the formatter: "i:-5", "u:7", "f:1.5", "s:wide", "hs:narrow", "c:65". Every
 * one travels as one 64-bit slot, as the x64 calling convention passes variadic arguments. */
static void op_fmt(int nf) {
  unsigned long long a[8] = {0};
  static char narrow[8][BIG];
  for (int i = 2; i < nf && i < 10; ++i) {
    const char* f = ba[i];
    int k = i - 2;
    if (!strncmp(f, "i:", 2)) a[k] = (unsigned long long)_strtoi64(f + 2, NULL, 10);
    else if (!strncmp(f, "u:", 2) || !strncmp(f, "c:", 2)) a[k] = _strtoui64(f + 2, NULL, 10);
    else if (!strncmp(f, "f:", 2)) { double d = strtod(f + 2, NULL); memcpy(&a[k], &d, 8); }
    else if (!strncmp(f, "s:", 2)) { wfield(f + 2, wa[i]); a[k] = (unsigned long long)(ULONG_PTR)wa[i]; }
    else if (!strncmp(f, "hs:", 3)) { bfield(f + 3, narrow[k]); a[k] = (unsigned long long)(ULONG_PTR)narrow[k]; }
  }
  wchar_t buf[BIG];
  /* The Universal CRT is the run-time library of the program; its _snwprintf is an inline
   * call of this entry with wide %s and the legacy termination. */
  typedef int(__cdecl * Common)(unsigned long long, wchar_t*, size_t, const wchar_t*, void*, va_list);
  HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
  Common common = ucrt ? (Common)(void*)GetProcAddress(ucrt, "__stdio_common_vswprintf") : NULL;
  if (!common) { fprintf(out, "no ucrtbase"); return; }
  int n = common(4 | 1, buf, BIG - 1, wa[1], NULL, (va_list)a);
  fprintf(out, "%d|", n);
  put_text(buf, n > 0 ? n : 0);
}

static HKEY open_key(const wchar_t* path) {
  HKEY k = NULL;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return NULL;
  return k;
}

static void op_regset(void) {
  HKEY k;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, wa[1], 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
  if (rc) { fprintf(out, "%ld", rc); return; }
  DWORD type = (DWORD)atoi(ba[3]);
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    int n = wfield(ba[4], wa[4]);
    rc = RegSetValueExW(k, wa[2], 0, type, (const BYTE*)wa[4], (DWORD)(n + 1) * 2);
  } else {
    int n = bfield(ba[4], ba[15]);
    rc = RegSetValueExW(k, wa[2], 0, type, (const BYTE*)ba[15], (DWORD)n);
  }
  RegCloseKey(k);
  fprintf(out, "%ld", rc);
}

static void op_regq(void) {
  HKEY k = open_key(wa[1]);
  if (!k) { fprintf(out, "nokey"); return; }
  static char data[BIG];
  DWORD type = 0xEEEE, size;
  LONG rc;
  if (!strcmp(ba[3], "-")) {
    size = 1234;
    rc = RegQueryValueExW(k, wa[2], NULL, &type, NULL, &size);
  } else {
    size = (DWORD)atoi(ba[3]);
    memset(data, 0xCC, sizeof data);
    rc = RegQueryValueExW(k, wa[2], NULL, &type, (BYTE*)data, &size);
  }
  RegCloseKey(k);
  fprintf(out, "%ld|%lu|%lu|", rc, type, size);
  if (rc == ERROR_SUCCESS && strcmp(ba[3], "-")) put_bytes(data, (int)size);
}

static void op_regenum(void) {
  HKEY k = open_key(wa[1]);
  if (!k) { fprintf(out, "nokey"); return; }
  wchar_t name[BIG];
  DWORD chars = (DWORD)atoi(ba[3]);
  LONG rc = RegEnumKeyExW(k, (DWORD)atoi(ba[2]), name, &chars, NULL, NULL, NULL, NULL);
  RegCloseKey(k);
  fprintf(out, "%ld|", rc);
  if (rc == ERROR_SUCCESS) put_text(name, (int)chars);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  wcscpy(base, argv[1]);
  FILE* in = _wfopen(argv[2], L"rb");
  out = _wfopen(argv[3], L"wb");
  if (!in || !out) return 3;
  static char line[BIG * 4];
  while (fgets(line, sizeof line, in)) {
    size_t len = strlen(line);
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    int nf = 0;
    char* p = line;
    for (;;) {
      char* tab = strchr(p, '\t');
      if (tab) *tab = 0;
      if (nf < MAXF - 1) {
        strcpy(ba[nf], p);
        wfield(p, wa[nf]);
        ++nf;
      }
      if (!tab) break;
      p = tab + 1;
    }
    for (int i = nf; i < MAXF - 1; ++i) { ba[i][0] = 0; wa[i][0] = 0; }
    const char* op = ba[0];
    if (!strcmp(op, "put")) op_put();
    else if (!strcmp(op, "dump")) op_dump();
    else if (!strcmp(op, "gets")) op_gets();
    else if (!strcmp(op, "geti")) fprintf(out, "%u", GetPrivateProfileIntW(wa[1], wa[2], _wtoi(wa[3]), wa[4]));
    else if (!strcmp(op, "write")) op_write();
    else if (!strcmp(op, "find")) op_find();
    else if (!strcmp(op, "attr")) op_attr();
    else if (!strcmp(op, "mkdir")) ok_or_err(CreateDirectoryW(wa[1], NULL));
    else if (!strcmp(op, "rmdir")) ok_or_err(RemoveDirectoryW(wa[1]));
    else if (!strcmp(op, "del")) ok_or_err(DeleteFileW(wa[1]));
    else if (!strcmp(op, "move")) ok_or_err(MoveFileW(wa[1], wa[2]));
    else if (!strcmp(op, "movex")) ok_or_err(MoveFileExW(wa[1], wa[2], (DWORD)strtoul(ba[3], NULL, 16)));
    else if (!strcmp(op, "setattr")) ok_or_err(SetFileAttributesW(wa[1], (DWORD)strtoul(ba[2], NULL, 16)));
    else if (!strcmp(op, "bits")) op_bits();
    else if (!strcmp(op, "open")) op_open();
    else if (!strcmp(op, "close")) op_close();
    else if (!strcmp(op, "hwrite")) op_hwrite();
    else if (!strcmp(op, "copy")) op_copy();
    else if (!strcmp(op, "mb")) op_mb();
    else if (!strcmp(op, "wc")) op_wc();
    else if (!strcmp(op, "fmt")) op_fmt(nf);
    else if (!strcmp(op, "regset")) op_regset();
    else if (!strcmp(op, "regq")) op_regq();
    else if (!strcmp(op, "regenum")) op_regenum();
    else fprintf(out, "unknown op");
    fputc('\n', out);
  }
  fclose(out);
  fclose(in);
  return 0;
}
