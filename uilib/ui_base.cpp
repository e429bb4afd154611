/*
 * Small helpers for parsing skin attributes and comparing names, plus a name-to-pointer table kept
 * in an ordered std::map. The parsers never throw: bad input gives false, 0 or a fallback, and the
 * numeric list parsers feed ParseRect and ParseSize.
 */
#include "uilib/ui_base.h"

#include <cwctype>

#include "platform/text/text.h"

void* CStdStringPtrMap::Find(const std::wstring& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

// Does not overwrite: for an existing key the old pointer stays and this returns false.
bool CStdStringPtrMap::Insert(const std::wstring& key, void* data) {
  return map_.emplace(key, data).second;
}

void* CStdStringPtrMap::Set(const std::wstring& key, void* data) {
  auto it = map_.find(key);
  if (it == map_.end()) {
    map_.emplace(key, data);
    return nullptr;
  }
  void* old = it->second;
  it->second = data;
  return old;
}

bool CStdStringPtrMap::Remove(const std::wstring& key) { return map_.erase(key) > 0; }

// Keys come out in std::map order, sorted by key.
std::vector<std::wstring> CStdStringPtrMap::Keys() const {
  std::vector<std::wstring> keys;
  for (const auto& kv : map_) keys.push_back(kv.first);
  return keys;
}

namespace uilib {

bool ParseInt(const std::wstring& text, int* out) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long long v = 0;
  std::size_t start = i;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
    v = v * 10 + (text[i] - L'0');
    // The magnitude is capped at 0x7FFFFFFF on every digit, so long inputs cannot overflow;
    // "-99999999999" gives -2147483647.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    ++i;
  }
  // No digits after the sign ("", "+", "abc") means failure, and *out is left untouched.
  if (i == start) return false;
  *out = static_cast<int>(negative ? -v : v);
  return true;
}

int ToInt(const std::wstring& text, int fallback) {
  int v;
  return ParseInt(text, &v) ? v : fallback;
}

bool ParseBool(const std::wstring& text) {
  // Lower-cases first, so "TRUE" and "Yes" count; anything else, empty included, is false.
  std::wstring t = Lower(text);
  return t == L"true" || t == L"1" || t == L"yes";
}

DWORD ParseColor(const std::wstring& text) {
  std::wstring t;
  for (wchar_t c : text)
    if (!std::iswspace(c)) t += c;
  if (!t.empty() && t[0] == L'#') t.erase(0, 1);
  else if (t.size() > 2 && t[0] == L'0' && (t[1] == L'x' || t[1] == L'X')) t.erase(0, 2);
  if (t.empty() || t.size() > 8) return 0;
  DWORD v = 0;
  for (wchar_t c : t) {
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return 0;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  // Six or fewer digits get full alpha: "#FF0000" gives 0xFFFF0000, while eight digits such as
  // "80FF0000" are kept as written.
  if (t.size() <= 6) v |= 0xFF000000u;
  return v;
}

namespace {
std::vector<int> Numbers(const std::wstring& text) {
  std::vector<int> out;
  std::wstring part;
  // One part per comma plus a final part, so "1,,3" gives 1, 0, 3, and an empty string gives a
  // single 0.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == L',') {
      out.push_back(ToInt(part, 0));
      part.clear();
    } else {
      part += text[i];
    }
  }
  return out;
}
}  // namespace

RECT ParseRect(const std::wstring& text) {
  auto n = Numbers(text);
  // Missing parts are padded with 0 and extra parts dropped: "1,2" gives {1,2,0,0}.
  n.resize(4, 0);
  return RECT{n[0], n[1], n[2], n[3]};
}

SIZE ParseSize(const std::wstring& text) {
  auto n = Numbers(text);
  n.resize(2, 0);
  return SIZE{n[0], n[1]};
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

std::string ToUtf8(const std::wstring& s) { return text::WideToUtf8(s); }
std::wstring FromUtf8(const std::string& s) { return text::Utf8ToWide(s); }

}  // namespace uilib
