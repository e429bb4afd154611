// Skin resources: password-protected zip archives (minizip) and the skin folder.
//
// A resource is named relative to the skin ("dlg_message.xml", "img/info.png"; "\" and "/"
// both separate). It is read from the resource archive the paint manager has installed (a zip
// file in the skin folder, or zip bytes in memory), else from the skin folder itself. Names
// compare without regard to case inside archives, as on Windows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CPaintManagerUI;

namespace uilib {

// One zip archive, opened with a password (empty for none).
class ZipArchive {
 public:
  // Copies the bytes of `host_path`; false when unreadable or not a zip.
  bool OpenFile(const std::string& host_path, const std::string& password);
  // Uses `data` in place (the caller keeps it alive).
  bool OpenMemory(const void* data, std::size_t size, const std::string& password);
  // The entry's bytes. False when missing, or when the password is wrong (the CRC fails).
  bool Read(const std::wstring& name, std::string* bytes) const;
  std::vector<std::wstring> Names() const;

 private:
  bool Opens() const;
  std::string owned_;
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string password_;
};

// Writes a zip archive of (name, bytes) entries, each encrypted with `password` (traditional
// PKWARE encryption, as the skin archives are made). False on a write failure.
bool WriteZipArchive(const std::string& host_path,
                     const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::string& password);

// Reads a skin resource (see above) from the archive of `manager` (its own, else the
// process-wide one; the process-wide one when null). A name without an extension that is not
// found is tried again with ".xml" (skins are sometimes asked for by their bare name).
bool ReadSkinResource(const std::wstring& name, std::string* bytes, const CPaintManagerUI* manager = nullptr);
// How many resources were read so far (tests of markup caching).
int SkinResourceReads();

}  // namespace uilib
