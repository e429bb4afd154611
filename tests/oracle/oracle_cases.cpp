#include "tests/oracle/oracle_cases.h"

#include <cstdio>
#include <initializer_list>

#include "tests/oracle/oracle_script.h"

namespace oracle {
namespace {

// Raw bytes in script notation.
std::string Esc(const std::string& raw) {
  std::string o;
  char hex[8];
  for (unsigned char c : raw) {
    if (c == '^') o += "^^";
    else if (c == '\t') o += "^t";
    else if (c == '\r') o += "^r";
    else if (c == '\n') o += "^n";
    else if (c < 0x20 || c >= 0x7F) { std::snprintf(hex, sizeof hex, "^x%02X", c); o += hex; }
    else o.push_back(static_cast<char>(c));
  }
  return o;
}

Case C(std::initializer_list<std::string> fields) {
  Case c;
  for (const std::string& f : fields) {
    if (!c.line.empty()) c.line += '\t';
    c.line += f;
  }
  return c;
}

Case Windows(Case c, std::string windows, std::string reason) {
  c.windows = std::move(windows);
  c.reason = std::move(reason);
  return c;
}

std::string Utf16Le(const std::string& ascii) {
  std::string o;
  for (char c : ascii) { o.push_back(c); o.push_back('\0'); }
  return o;
}

std::string Utf16Be(const std::string& ascii) {
  std::string o;
  for (char c : ascii) { o.push_back('\0'); o.push_back(c); }
  return o;
}

// ---- private-profile files ----

const char kMain[] =
    "; leading comment\r\n"
    "[Main]\r\n"
    "Name=Alpha\r\n"
    "  Spaced Key  =  spaced value  \r\n"
    "Quoted=\"quoted value\"\r\n"
    "Single='single'\r\n"
    "Half=\"half\r\n"
    "Mixed=\"a'\r\n"
    "Inner=a \"b\" c\r\n"
    ";Comment=no\r\n"
    "#Hash=yes\r\n"
    "Empty=\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "NoEquals\r\n"
    "Eq=a=b\r\n"
    "Tab\t=\ttabbed\t\r\n"
    "Int=42\r\n"
    "Hex=0x1F\r\n"
    "HexUpper=0X1f\r\n"
    "Neg=-7\r\n"
    "Plus=+8\r\n"
    "IntText=12abc\r\n"
    "SpaceInt=  33\r\n"
    "Big=4294967297\r\n"
    "Bin=0b101\r\n"
    "Oct=0o17\r\n"
    "NegHex=-0x10\r\n"
    "BareHex=0x\r\n"
    "HexText=0xZ\r\n"
    "Text=abc\r\n"
    "\r\n"
    "[main]\r\n"
    "Name=Second section\r\n"
    "OnlyInSecond=yes\r\n"
    "[ Spaced Section ]\r\n"
    "k=v\r\n"
    "[Unclosed\r\n"
    "u=1\r\n"
    "[Empty]\r\n";

std::vector<Case> IniCases() {
  std::vector<Case> t;
  auto get = [&](const std::string& sec, const std::string& key, const std::string& def, const std::string& file,
                 const std::string& size = "64") { t.push_back(C({"gets", sec, key, def, size, file})); };
  auto geti = [&](const std::string& sec, const std::string& key, const std::string& def, const std::string& file) {
    t.push_back(C({"geti", sec, key, def, file}));
  };
  auto write = [&](const std::string& sec, const std::string& key, const std::string& value, const std::string& file) {
    t.push_back(C({"write", sec, key, value, file}));
  };
  auto put = [&](const std::string& file, const std::string& raw) { t.push_back(C({"put", file, Esc(raw)})); };
  auto dump = [&](const std::string& file) { t.push_back(C({"dump", file})); };

  const std::string a = "~\\a.ini";
  put(a, kMain);
  for (const char* key : {"Name", "NAME", "Spaced Key", " Spaced Key ", "Quoted", "Single", "Half", "Mixed", "Inner",
                          ";Comment", "#Hash", "Empty", "Dup", "NoEquals", "Eq", "Tab", "Missing", "OnlyInSecond"})
    get("Main", key, "def", a);
  get("main", "Name", "def", a);
  get(" Spaced Section ", "k", "def", a);
  get("Spaced Section", "k", "def", a);
  get("Unclosed", "u", "def", a);
  get("[Unclosed", "u", "def", a);
  get("Empty", "x", "def", a);
  get("Nowhere", "x", "def", a);
  // Defaults: trailing blanks go, quotes as Windows treats them.
  get("Main", "Missing", "def  ", a);
  get("Main", "Missing", "  def", a);
  get("Main", "Missing", "\"quoted def\"", a);
  get("Main", "Missing", "'single def'", a);
  get("Main", "Missing", "\"half def", a);
  get("Main", "Missing", "", a);
  get("Main", "Missing", "def", "~\\absent.ini");
  // Buffers too small.
  get("Main", "Name", "def", a, "6");
  get("Main", "Name", "def", a, "5");
  get("Main", "Name", "def", a, "2");
  get("Main", "Name", "def", a, "1");
  get("Main", "Missing", "long default", a, "5");
  // Integers.
  for (const char* key : {"Int", "Hex", "HexUpper", "Neg", "Plus", "IntText", "SpaceInt", "Big", "Bin", "Oct",
                          "NegHex", "BareHex", "HexText", "Text", "Empty", "Missing", "Quoted"})
    geti("Main", key, "99", a);

  // Line ends: LF alone and CR alone end lines too.
  put("~\\lf.ini", "[S]\na=1\nb=2\n");
  get("S", "a", "def", "~\\lf.ini");
  get("S", "b", "def", "~\\lf.ini");
  put("~\\cr.ini", "[S]\ra=1\rb=2\r");
  get("S", "a", "def", "~\\cr.ini");
  get("S", "b", "def", "~\\cr.ini");
  put("~\\nolast.ini", "[S]\r\na=1\r\nb=2");
  get("S", "b", "def", "~\\nolast.ini");

  // Encodings and byte-order marks.
  put("~\\u16le.ini", "\xFF\xFE" + Utf16Le("[S]\r\na=wide\r\n") + std::string("\xE9\x00\x0D\x00\x0A\x00", 6));
  get("S", "a", "def", "~\\u16le.ini");
  put("~\\u16be.ini", "\xFE\xFF" + Utf16Be("[S]\r\na=big\r\n"));
  get("S", "a", "def", "~\\u16be.ini");
  put("~\\utf8.ini", "\xEF\xBB\xBF[S]\r\na=caf\xC3\xA9\r\n");
  get("S", "a", "def", "~\\utf8.ini");
  put("~\\ansi.ini", "[S]\r\na=caf\xE9\r\nc1=\x81\x8D\x8F\x90\x9D\x80\r\n");
  get("S", "a", "def", "~\\ansi.ini");
  get("S", "c1", "def", "~\\ansi.ini");

  // Writes change only their own line.
  const std::string w = "~\\w.ini";
  const std::string w_bytes = "[S]\r\nc1=\x81\x8D\x8F\x90\x9D\x80\xE9\r\nName=Old\r\nNoEquals\r\n[T]\r\nx=1\r\n";
  put(w, w_bytes);
  write("S", "Name", "Old", w);
  dump(w);
  write("s", "name", "New", w);
  dump(w);
  write("S", "NoEquals", "now", w);
  dump(w);
  write("S", "Added", "v", w);
  dump(w);
  write("T", "x", "caf^u00E9", w);
  write("New Section", "k", "v", w);
  dump(w);
  write("S", "c1", "^u0100", w);
  dump(w);
  write("S", "Name", "", w);
  dump(w);
  // Wine writes a file anew from the entries it read; Windows changes the file's text in place.
  const char kInPlace[] = "Windows changes only the written line; Wine rewrites the whole file from its entries";
  put("~\\lfw.ini", "[S]\na=1\nb=2\n");
  write("S", "a", "9", "~\\lfw.ini");
  t.push_back(Windows(C({"dump", "~\\lfw.ini"}), HexBytes("[S]\na=9\nb=2\n"), kInPlace));
  put("~\\crw.ini", "[S]\ra=1\rb=2\r");
  write("S", "b", "9", "~\\crw.ini");
  t.push_back(Windows(C({"dump", "~\\crw.ini"}), HexBytes("[S]\ra=1\rb=9\r"), kInPlace));
  put("~\\blank.ini", "; note\r\n[S]\r\n  a = 1\r\n\r\n[T]\r\nx=1");
  write("S", "b", "2", "~\\blank.ini");
  write("T", "x", "2", "~\\blank.ini");
  t.push_back(Windows(C({"dump", "~\\blank.ini"}), HexBytes("; note\r\n[S]\r\n  a = 1\r\nb=2\r\n\r\n[T]\r\nx=2"), kInPlace));
  put("~\\u16w.ini", "\xFF\xFE" + Utf16Le("[S]\r\na=1\r\n"));
  write("S", "a", "^u00E9", "~\\u16w.ini");
  dump("~\\u16w.ini");
  put("~\\u16bew.ini", "\xFE\xFF" + Utf16Be("[S]\r\na=1\r\n"));
  write("S", "a", "2", "~\\u16bew.ini");
  dump("~\\u16bew.ini");
  write("S", "k", "v", "~\\fresh.ini");
  dump("~\\fresh.ini");
  write("S", "k", "v", "~\\nofolder\\x.ini");

  // Keys before the first section line belong to the section whose name is empty; that one
  // section wins over a later "[]" line, as the first matching section always does.
  const std::string top = "~\\top.ini";
  put(top, "Top=1\r\n  Spaced = two \r\nNoEquals\r\n[S]\r\nk=v\r\n[]\r\nz=3\r\n");
  for (const char* sec : {"", " "})
    for (const char* key : {"Top", "Spaced", "NoEquals", "k", "z"}) get(sec, key, "def", top);
  get("S", "Top", "def", top);
  geti("", "Top", "99", top);
  put("~\\top8.ini", "\xEF\xBB\xBFk=utf8\r\n[S]\r\n");
  get("", "k", "def", "~\\top8.ini");
  put("~\\top16.ini", "\xFF\xFE" + Utf16Le("k=utf16\r\n[S]\r\n"));
  get("", "k", "def", "~\\top16.ini");
  put("~\\topnone.ini", "[S]\r\nk=v\r\n");
  get("", "k", "def", "~\\topnone.ini");

  // A section name runs to the last "]" of its line.
  const std::string br = "~\\br.ini";
  put(br, "[a] junk\r\nk=1\r\n[b]x]y\r\nk=2\r\n[c]]\r\nk=3\r\n[]]\r\nk=4\r\n[ d ] e ]\r\nk=5\r\n");
  for (const char* sec : {"a", "a] junk", "b]x", "b", "c]", "c", "]", "d ] e", "d"}) get(sec, "k", "def", br);

  // A quoted value is cut to the buffer first and loses its quotes after: the closing quote
  // goes only when it was copied, and takes the character before it when the cut fell on it.
  const std::string q = "~\\q.ini";
  put(q, "[Q]\r\nD=\"quoted value\"\r\nS='ab'\r\nOne=\"x\"\r\nNone=\"\"\r\nLone=\"\r\n");
  for (const char* size : {"1", "2", "5", "12", "13", "14", "15"}) get("Q", "D", "def", q, size);
  for (const char* size : {"2", "3", "4"}) get("Q", "S", "def", q, size);
  for (const char* key : {"One", "None", "Lone"})
    for (const char* size : {"1", "2", "3"}) get("Q", key, "def", q, size);
  for (const char* size : {"10", "11", "12"}) get("Q", "Missing", "\"quoted def\"", q, size);

  // Integers: the value is read through a buffer of 30 characters, then its digits wrap
  // around 32 bits.
  const std::string n = "~\\n.ini";
  put(n, "[N]\r\n"
         "Huge=123456789012345678901234567890123\r\n"
         "Digits29=00000000000000000000000000007\r\n"
         "Digits30=000000000000000000000000000007\r\n"
         "Wide=99999999999\r\n"
         "HexWide=0x123456789\r\n"
         "NegWide=-4294967297\r\n"
         "NegBelow=-2147483649\r\n"
         "Twice=18446744073709551617\r\n"
         "QuotedInt=\"12\"\r\n"
         "QuotedEmpty=\"\"\r\n"
         "Control=\x01\x02 7\r\n");
  for (const char* key : {"Huge", "Digits29", "Digits30", "Wide", "HexWide", "NegWide", "NegBelow", "Twice",
                          "QuotedInt", "QuotedEmpty", "Control"})
    geti("N", key, "99", n);

  // Writes with an empty section name go to the lines before the first section; an empty key
  // name is a key like any other ("=value").
  const std::string e = "~\\empty.ini";
  put(e, "; note\r\n[S]\r\nk=v\r\n");
  const char* const kEmptyNameWrites[][3] = {
      {"", "k", "v"}, {"S", "", "v"}, {"", "", "v"}, {" ", "k2", "v2"}, {"S", " ", "v3"}, {"New", "", "v"}};
  for (const auto& [sec, key, value] : kEmptyNameWrites) {
    write(sec, key, value, e);
    dump(e);
  }
  for (const char* sec : {"S", "", "New"})
    for (const char* key : {"", "k", "k2"}) get(sec, key, "def", e);
  put("~\\emptyhead.ini", "[S]\r\nk=v\r\n");
  write("", "t", "1", "~\\emptyhead.ini");
  write("", "t", "2", "~\\emptyhead.ini");
  dump("~\\emptyhead.ini");
  write("", "fresh", "v", "~\\emptyfresh.ini");
  dump("~\\emptyfresh.ini");
  write("", "", "v", "~\\emptyboth.ini");
  dump("~\\emptyboth.ini");

  // Characters beyond U+FFFF are surrogate pairs in UTF-16 files, both ways.
  const std::string sp = "~\\sp16.ini";
  put(sp, "\xFF\xFE" + Utf16Le("[S]\r\na=") + std::string("\x3D\xD8\x00\xDE", 4) + Utf16Le("b\r\n"));
  get("S", "a", "def", sp);
  write("S", "^uD83D^uDE00", "x^uD83D^uDC4Dy", sp);
  dump(sp);
  get("S", "^uD83D^uDE00", "def", sp);
  put("~\\sp16be.ini", "\xFE\xFF" + Utf16Be("[S]\r\n"));
  write("S", "k", "^uD83D^uDE00", "~\\sp16be.ini");
  dump("~\\sp16be.ini");
  return t;
}

// ---- folders: FindFirstFileW / FindNextFileW, GetFileAttributesW ----

std::vector<Case> FileCases() {
  std::vector<Case> t;
  auto find = [&](const std::string& pattern) { t.push_back(C({"find", pattern})); };
  auto attr = [&](const std::string& path) { t.push_back(C({"attr", path})); };
  t.push_back(C({"mkdir", "~\\f"}));
  t.push_back(C({"mkdir", "~\\f\\sub"}));
  t.push_back(C({"mkdir", "~\\f\\Zdir"}));
  for (const char* name : {"b.txt", "A.TXT", "_under.txt", "a1", "Zed.dat", "noext", "readme", "readme2",
                           "readme.md", "x", "x.tar.gz", "xy.txt", "c.t", "ab", "[br].txt", "^u00C4pfel.txt"})
    t.push_back(C({"put", std::string("~\\f\\") + name, "data"}));
  t.push_back(C({"put", "~\\f\\sub\\inner.txt", "data"}));
  for (const char* pattern : {"*", "*.*", "*.txt", "*.TXT", "a*", "?.txt", "readme.*", "x.*", "x*", "*.t?t",
                              "*.gz", "b.txt", "B.TXT", "missing.txt", "sub", "sub\\*", "*\\*", "^u00E4*", "[*",
                              "a?", "*.md", "README", "*x*", "x.tar.*", "*.tar.gz", "<"})
    find(std::string("~\\f\\") + pattern);
  // Wine matches "?" and a final "." as plain characters; Windows hands the mask on in the file
  // system's DOS form (FsRtlIsNameInExpression): "?" may match nothing before a dot or at the
  // end, "*." is "any name without an extension".
  const char kDos[] = "Windows matches masks in their DOS form (DOS_QM, DOS_STAR, DOS_DOT); Wine does not";
  t.push_back(Windows(C({"find", "~\\f\\??.txt"}), "A.TXT|b.txt|xy.txt|end 18", kDos));
  t.push_back(Windows(C({"find", "~\\f\\*."}), "./|../|a1|ab|noext|readme|readme2|sub/|x|Zdir/|end 18", kDos));
  t.push_back(Windows(C({"find", "~\\f\\readme*."}), "readme|readme2|end 18", kDos));
  t.push_back(Windows(C({"find", "~\\f\\*.t??"}),
                      "A.TXT|b.txt|c.t|xy.txt|[br].txt|_under.txt|\\u00C4pfel.txt|end 18", kDos));
  find("~\\nofolder\\*");
  find("~\\f\\b.txt\\*");
  find("~\\f\\");
  find("~\\nofolder\\");
  find("~\\f");
  find("~\\f\\sub\\..\\*.md");
  for (const char* path : {"b.txt", "B.TXT", "sub", "sub\\", "b.txt\\", "missing.txt", "nofolder\\x.txt",
                           "b.txt\\x", "*.txt", "b?.txt", "sub\\inner.txt", "SUB\\INNER.TXT", "b.txt.", "b.txt ",
                           "sub.", "^u00E4PFEL.TXT", "noext.", "missing.txt\\", "SUB\\missing.txt", "sub\\*",
                           "nofolder\\deeper\\x", "sub\\..\\b.txt", ".\\b.txt"})
    attr(std::string("~\\f\\") + path);
  attr("~\\f");
  attr("~\\f\\");
  attr("C:\\");
  attr("C:\\WINDOWS\\SYSTEM32");
  return t;
}

// ---- attributes: SetFileAttributesW / GetFileAttributesW, and what a read-only mark guards ----

std::vector<Case> AttributeCases() {
  std::vector<Case> t;
  auto op = [&](std::initializer_list<std::string> fields) { t.push_back(C(fields)); };
  const char kKept[] = "Windows keeps a folder's read-only mark (it marks customised folders with it); Wine drops it";
  const char kRemoval[] = "Windows refuses to remove a folder marked read-only, as it refuses a read-only file; Wine removes it";
  op({"mkdir", "~\\ro"});
  op({"put", "~\\ro\\a.txt", "data"});
  op({"setattr", "~\\ro", "1"});
  t.push_back(Windows(C({"bits", "~\\ro"}), "11", kKept));
  // The mark guards none of the folder's files.
  op({"put", "~\\ro\\b.txt", "data"});
  op({"write", "S", "k", "v", "~\\ro\\c.ini"});
  op({"write", "S", "k", "w", "~\\ro\\c.ini"});
  op({"gets", "S", "k", "def", "64", "~\\ro\\c.ini"});
  op({"copy", "~\\ro\\a.txt", "~\\ro\\b.txt", "0"});
  op({"copy", "~\\ro\\a.txt", "~\\ro\\d.txt", "0"});
  op({"move", "~\\ro\\d.txt", "~\\ro\\e.txt"});
  op({"del", "~\\ro\\e.txt"});
  op({"mkdir", "~\\ro\\sub"});
  op({"rmdir", "~\\ro\\sub"});
  op({"find", "~\\ro\\*"});
  op({"setattr", "~\\ro", "3"});
  t.push_back(Windows(C({"bits", "~\\ro"}), "13", kKept));
  // A renamed folder keeps its marks; cleared, they go.
  op({"move", "~\\ro", "~\\ro2"});
  t.push_back(Windows(C({"bits", "~\\ro2"}), "13", kKept));
  op({"setattr", "~\\ro2", "80"});
  op({"bits", "~\\ro2"});
  for (const char* name : {"a.txt", "b.txt", "c.ini"}) op({"del", std::string("~\\ro2\\") + name});
  op({"rmdir", "~\\ro2"});
  // The one thing the mark guards on Windows is the folder itself.
  op({"mkdir", "~\\ro3"});
  op({"setattr", "~\\ro3", "1"});
  t.push_back(Windows(C({"rmdir", "~\\ro3"}), "err 5", kRemoval));
  t.push_back(Windows(C({"bits", "~\\ro3"}), "11", kKept));
  // A file's mark guards the file. (Not its writes here: Wine leaves those to the host's
  // permissions, which root, as the suite runs in CI, passes by.)
  op({"put", "~\\f.txt", "data"});
  op({"setattr", "~\\f.txt", "1"});
  op({"del", "~\\f.txt"});
  op({"setattr", "~\\f.txt", "80"});
  op({"del", "~\\f.txt"});
  return t;
}

// ---- code pages: MultiByteToWideChar / WideCharToMultiByte ----

std::vector<Case> CodePageCases() {
  std::vector<Case> t;
  auto mb = [&](const std::string& cp, const std::string& raw) { t.push_back(C({"mb", cp, Esc(raw)})); };
  auto wc = [&](const std::string& cp, const std::string& text) { t.push_back(C({"wc", cp, text})); };
  mb("1252", "plain ASCII");
  mb("1252", "\x80\x81\x82\x8D\x8E\x8F\x90\x91\x9D\x9E\x9F\xA0\xE9\xFF");
  std::string high;
  for (int b = 0x80; b < 0x100; ++b) high.push_back(static_cast<char>(b));
  mb("1252", high);
  for (const char* s : {"caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "bad\xC3(", "\xC0\xAF", "\xED\xA0\x80",
                        "\xE2\x82", "\xFF\xFE", "\xF4\x90\x80\x80", "\xE0\x80\x80", "\xF0\x80\x80\x80",
                        "\xF5\x80", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                        "\xED\x9F\xBF", "\xC2", "\xE0\xA0"})
    mb("65001", s);
  mb("1251", "\xC0\xE1\x98\xFF");
  mb("936", "\xC4\xE3\xBA\xC3");
  for (const char* s : {"plain", "^u20AC^u0081^u008D^u008F^u0090^u009D", "^u0100^u0141^u2032^uFF21^u2260",
                        "A^u00E9^u00FF", "^u3042", "^u0080", "^uD83D^uDE00", "x^u0100y^u4E00z", "^u0178^u0152^u017D"})
    wc("1252", s);
  // Every single-byte code page the machine may use: each byte, and a sweep through the Basic
  // Multilingual Plane (exact bytes, best fit and '?' alike).
  for (const char* cp : {"874", "1250", "1251", "1252", "1253", "1254", "1255", "1256", "1257", "1258"}) {
    mb(cp, high);
    std::string sweep;
    char unit[8];
    for (unsigned c = 0x80; c < 0x10000; c += 37) {
      if (c >= 0xD800 && c < 0xE000) continue;
      std::snprintf(unit, sizeof unit, "^u%04X", c);
      sweep += unit;
      if (sweep.size() >= 6 * 400) {
        wc(cp, sweep);
        sweep.clear();
      }
    }
    wc(cp, sweep);
  }
  for (const char* s : {"^u00E9^u20AC^uD83D^uDE00", "^uD800x", "^uDC00"}) wc("65001", s);
  wc("1251", "^u0410^u0431^u3042^uD83D^uDE00");
  wc("936", "^u4F60^u597D^u00E9");
  return t;
}

// ---- the checked formatter against the C run-time's _snwprintf ----

std::vector<Case> FormatCases() {
  std::vector<Case> t;
  auto fmt = [&](std::initializer_list<std::string> f) {
    Case c = C({"fmt"});
    for (const std::string& s : f) c.line += "\t" + s;
    t.push_back(c);
  };
  fmt({"%d files", "i:42"});
  fmt({"%d|%d", "i:-7", "i:2147483647"});
  fmt({"%s has %d", "s:name", "i:3"});
  fmt({"%5d|%-5d|%05d|%+d|% d", "i:42", "i:42", "i:42", "i:42", "i:42"});
  fmt({"%u|%lu", "u:4294967295", "u:7"});
  fmt({"%x|%X|%#x|%o|%08X", "u:255", "u:255", "u:255", "u:8", "u:48879"});
  fmt({"%ld|%li", "i:-5", "i:6"});
  fmt({"%I64d|%lld|%I64u|%llu", "i:-5000000000", "i:5000000000", "u:18446744073709551615", "u:1"});
  fmt({"%s|%ls|%S|%hs", "s:wide", "s:wide2", "hs:narrow", "hs:caf^xE9"});
  fmt({"%10s|%-10s|%.3s|%5.2s", "s:right", "s:left", "s:abcdef", "s:xyz"});
  fmt({"%c|%c", "c:65", "c:233"});
  fmt({"100%% done"});
  fmt({"%f|%.2f|%5.1f|%.0f", "f:3.14159", "f:2.005", "f:-1.75", "f:3.7"});
  // Since Windows 10 version 2004 the Universal CRT rounds a value that lies exactly halfway to
  // the even digit (documented with printf); Wine's ucrtbase still rounds such halves up.
  t.push_back(Windows(C({"fmt", "%.1f|%.0f|%.0f|%.2f", "f:-1.25", "f:2.5", "f:0.5", "f:1.125"}), "13|-1.2\\u007C2\\u007C0\\u007C1.12",
                      "exact halves round to even in the current Universal CRT; Wine rounds them up"));
  fmt({"%e|%.3e|%E", "f:12345.678", "f:0.00012", "f:1e100"});
  fmt({"%g|%g|%g|%.3g", "f:0.0001", "f:1234567", "f:100", "f:3.14159"});
  fmt({"%s", "s:^u00E9^u4E2D^uD83D^uDE00"});
  fmt({"[%s] %s", "s:", "s:tail"});
  fmt({"%05s|%-05d|%+.3d|%.0d|%#o|%#X", "s:ab", "i:7", "i:5", "i:0", "u:8", "u:255"});
  fmt({"%.2ls|%.1hs|%3c|%-3c|%03c", "s:wide", "hs:narrow", "c:120", "c:121", "c:122"});
  fmt({"%I64x|%llX|%lx", "u:81985529216486895", "u:255", "u:4294967295"});
  fmt({"%i|%5.3d|%-+5d|", "i:-12", "i:7", "i:3"});
  return t;
}

// ---- the registry: RegQueryValueExW, RegEnumKeyExW ----

std::vector<Case> RegistryCases() {
  std::vector<Case> t;
  auto set = [&](const std::string& key, const std::string& name, const std::string& type, const std::string& data) {
    t.push_back(C({"regset", key, name, type, data}));
  };
  auto q = [&](const std::string& key, const std::string& name, const std::string& size) {
    t.push_back(C({"regq", key, name, size}));
  };
  const std::string k = "~\\r";
  set(k, "Sz", "1", "hello");
  set(k, "Empty", "1", "");
  set(k, "Expand", "2", "%SystemRoot%\\x");
  set(k, "Multi", "7", "a^u0000bc^u0000");
  set(k, "Dword", "4", "^x2A^x00^x00^x00");
  set(k, "Qword", "11", "^x01^x02^x03^x04^x05^x06^x07^x08");
  set(k, "Bin", "3", "^x01^x02^x03");
  set(k, "NoBytes", "3", "");
  for (const char* name : {"Sz", "sz", "Empty", "Expand", "Multi", "Dword", "Qword", "Bin", "NoBytes", "Missing", ""}) {
    q(k, name, "-");
    q(k, name, "100");
  }
  q(k, "Sz", "12");
  q(k, "Sz", "11");
  q(k, "Sz", "4");
  q(k, "Sz", "0");
  q(k, "Dword", "2");
  q(k, "Missing", "0");
  q("~\\nokey", "Sz", "-");
  for (const char* sub : {"Beta", "alpha", "_under", "Zulu", "a1", "a", "^u00C4rger", "zeta", "B2"})
    set(k + "\\" + sub, "v", "4", "^x01^x00^x00^x00");
  // RegEnumKeyExW promises no order. The table follows Wine's server (names compared in lower
  // case, so "_" comes before the letters), whose hive files the stand-in keeps; a Windows
  // hive's index compares upper-cased names and would list "_under" after "Zulu".
  for (int i = 0; i < 9; ++i) t.push_back(C({"regenum", k, std::to_string(i), "256"}));
  t.push_back(C({"regenum", k, "9", "256"}));
  set(k + "2\\Sixsix", "v", "4", "^x01^x00^x00^x00");
  for (const char* chars : {"6", "7", "0"}) t.push_back(C({"regenum", k + "2", "0", chars}));
  // Names beyond U+FFFF are surrogate pairs in the hive's UTF-16 and sort by those units.
  set(k + "3\\^uD83D^uDE00", "^uD83D^uDC4D", "1", "x^uD83D^uDE00y");
  set(k + "3\\^uFFFD", "v", "4", "^x01^x00^x00^x00");
  for (const char* i : {"0", "1", "2"}) t.push_back(C({"regenum", k + "3", i, "256"}));
  q(k + "3\\^uD83D^uDE00", "^uD83D^uDC4D", "100");
  return t;
}

// ---- whole-file writes while another handle holds the file ----

// Every access and share mode of a handle held on the file while an INI write, a copy onto it
// or from it, a rename over it or its delete runs: the writes go through where the holder shares
// what they need (an INI write opens for reading and writing sharing both, a copy its target for
// writing, its source for reading, sharing reading and writing), a delete where it shares
// deleting, and a holder that neither reads nor writes refuses none of these; a rename over the
// file is refused while any handle holds it. A holder that writes after an INI write or a copy
// went through writes into the file those left: its bytes are in the file once it is closed.
std::vector<Case> SharingCases() {
  std::vector<Case> t;
  for (const char* access : {"r", "w", "rw", "-"}) {
    for (const char* share : {"-", "r", "w", "rw", "d", "rd", "wd", "rwd"}) {
      const std::string held = std::string(access) + "_" + share;
      const std::string ini = "~\\" + held + ".ini", onto = "~\\" + held + "_onto.dll",
                        from = "~\\" + held + "_from.dll", copied = "~\\" + held + "_copied.dll";
      t.push_back(C({"put", ini, "[S]^r^na=1^r^n"}));
      t.push_back(C({"open", "0", ini, access, share}));
      t.push_back(C({"write", "S", "a", "2", ini}));
      const bool writes = std::string(access).find('w') != std::string::npos;
      if (writes) t.push_back(C({"hwrite", "0", "#"}));
      t.push_back(C({"close", "0"}));
      t.push_back(C({"dump", ini}));

      t.push_back(C({"put", "~\\new.dll", "new"}));
      t.push_back(C({"put", onto, "old"}));
      t.push_back(C({"open", "0", onto, access, share}));
      t.push_back(C({"copy", "~\\new.dll", onto, "0"}));
      if (writes) t.push_back(C({"hwrite", "0", "#"}));
      t.push_back(C({"close", "0"}));
      t.push_back(C({"dump", onto}));

      t.push_back(C({"put", from, "new"}));
      t.push_back(C({"open", "0", from, access, share}));
      t.push_back(C({"copy", from, copied, "0"}));
      t.push_back(C({"close", "0"}));
      t.push_back(C({"dump", copied}));

      t.push_back(C({"put", "~\\moved.dll", "new"}));
      t.push_back(C({"put", onto, "old"}));
      t.push_back(C({"open", "0", onto, access, share}));
      t.push_back(C({"movex", "~\\moved.dll", onto, "1"}));
      t.push_back(C({"close", "0"}));
      t.push_back(C({"dump", onto}));
      t.push_back(C({"del", "~\\moved.dll"}));

      t.push_back(C({"open", "0", onto, access, share}));
      t.push_back(C({"del", onto}));
      t.push_back(C({"close", "0"}));
      t.push_back(C({"attr", onto}));
    }
  }
  return t;
}

}  // namespace

const std::vector<Family>& Families() {
  static const std::vector<Family>* families = new std::vector<Family>{
      {"ini", IniCases()},
      {"files", FileCases()},
      {"attributes", AttributeCases()},
      {"codepage", CodePageCases()},
      {"format", FormatCases()},
      {"registry", RegistryCases()},
      {"sharing", SharingCases()},
  };
  return *families;
}

}  // namespace oracle
