// Packs our skin sources into the password-protected skin archive of every language.
//
//   pack-skins --source res/skin --settings res/settings.example.ini --out DIR
//
// The skin files (*.xml at the top of the source folder) are templates: "%{Key}" is replaced
// by the value of Key in the texts of the skin code (falling back to the English texts, then to
// the key itself), escaped for XML. The texts of a code are the files text/<code>/*.ini, one per
// window, or the single file text/<code>.ini; a key given twice among a code's files is refused.
// Everything under img/ goes in unchanged. Each archive is
// DIR/skin_<skin code>.skin, encrypted with the deployment settings' SkinArchivePassword; a
// settings file without that password is refused.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/deployment_settings.h"
#include "uilib/resources.h"

namespace fs = std::filesystem;

namespace {

const char* const kSkinCodes[] = {"en", "pt", "fr", "ar", "ru", "jp", "tr", "se",
                                  "id", "th", "de", "es", "uk", "cy", "tk", "il",
                                  "ko", "it", "nl", "pl", "cz", "md", "hu", "dk"};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// key=value lines (UTF-8); '#' and ';' start comments. False (with the key in `error`) for a
// key that `texts` already holds.
bool ReadTexts(const fs::path& p, std::map<std::string, std::string>* texts, std::string* error) {
  std::istringstream in(ReadAll(p));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!texts->emplace(line.substr(0, eq), line.substr(eq + 1)).second) {
      *error = p.string() + ": " + line.substr(0, eq) + " is given twice";
      return false;
    }
  }
  return true;
}

// The texts of one skin code: every text/<code>/*.ini, else text/<code>.ini. False when the
// code has no texts or a key is given twice.
bool ReadCodeTexts(const fs::path& text_dir, const std::string& code, std::map<std::string, std::string>* texts,
                   std::string* error) {
  std::vector<fs::path> files;
  if (fs::is_directory(text_dir / code)) {
    for (const auto& e : fs::directory_iterator(text_dir / code))
      if (e.is_regular_file() && e.path().extension() == ".ini") files.push_back(e.path());
    std::sort(files.begin(), files.end());
  } else if (fs::exists(text_dir / (code + ".ini"))) {
    files.push_back(text_dir / (code + ".ini"));
  }
  for (const auto& f : files)
    if (!ReadTexts(f, texts, error)) return false;
  return !files.empty();
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// `fell_back` collects the keys that took the English text or none.
std::string Fill(const std::string& tmpl, const std::map<std::string, std::string>& texts,
                 const std::map<std::string, std::string>& fallback, std::set<std::string>* fell_back) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    auto start = tmpl.find("%{", i);
    if (start == std::string::npos) {
      out += tmpl.substr(i);
      break;
    }
    auto end = tmpl.find('}', start);
    if (end == std::string::npos) {
      out += tmpl.substr(i);
      break;
    }
    out += tmpl.substr(i, start - i);
    std::string key = tmpl.substr(start + 2, end - start - 2);
    std::string value = key;
    if (auto it = texts.find(key); it != texts.end()) {
      value = it->second;
    } else {
      if (auto fb = fallback.find(key); fb != fallback.end()) value = fb->second;
      fell_back->insert(key);
    }
    out += XmlEscape(value);
    i = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, settings, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--source") source = argv[i + 1];
    else if (a == "--settings") settings = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
  }
  if (source.empty() || settings.empty() || out.empty()) {
    std::fprintf(stderr, "usage: pack-skins --source DIR --settings FILE --out DIR\n");
    return 2;
  }
  std::string error;
  if (!platform::LoadSettingsFile(settings, &error)) {
    std::fprintf(stderr, "pack-skins: %s\n", error.c_str());
    return 1;
  }
  const std::string& password = platform::Settings().skin_archive_password;
  if (password.empty()) {
    std::fprintf(stderr, "pack-skins: the settings have no SkinArchivePassword\n");
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> templates, images;
  for (const auto& e : fs::directory_iterator(source)) {
    if (e.is_regular_file() && e.path().extension() == ".xml")
      templates.emplace_back(e.path().filename().string(), ReadAll(e.path()));
  }
  if (fs::is_directory(fs::path(source) / "img")) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(source) / "img")) {
      if (!e.is_regular_file()) continue;
      images.emplace_back(fs::relative(e.path(), source).generic_string(), ReadAll(e.path()));
    }
  }
  std::sort(templates.begin(), templates.end());
  std::sort(images.begin(), images.end());
  const fs::path text_dir = fs::path(source) / "text";
  std::map<std::string, std::string> english;
  if (!ReadCodeTexts(text_dir, "en", &english, &error) && !error.empty()) {
    std::fprintf(stderr, "pack-skins: %s\n", error.c_str());
    return 1;
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  for (const char* code : kSkinCodes) {
    std::map<std::string, std::string> texts;
    if (!ReadCodeTexts(text_dir, code, &texts, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "pack-skins: %s\n", error.c_str());
        return 1;
      }
      texts = english;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> fell_back;
    for (const auto& [name, body] : templates) entries.emplace_back(name, Fill(body, texts, english, &fell_back));
    if (!fell_back.empty()) {
      std::string keys;
      for (const auto& k : fell_back) keys += " " + k;
      std::fprintf(stderr, "pack-skins: warning: skin_%s.skin has no text of its own for%s\n", code, keys.c_str());
    }
    entries.insert(entries.end(), images.begin(), images.end());
    std::string path = (fs::path(out) / ("skin_" + std::string(code) + ".skin")).string();
    if (!uilib::WriteZipArchive(path, entries, password)) {
      std::fprintf(stderr, "pack-skins: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
