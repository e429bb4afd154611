/*
 * Reads skin resources for the paint manager from an in-memory zip, a zip file in the skin folder,
 * or loose files in that folder, and also writes zip archives. ZipArchive runs minizip over a
 * memory buffer through callbacks on MemoryStream. Each query opens a fresh handle, so the object
 * keeps only the data pointer, size and password. Entry bytes are fetched raw, then decrypted with
 * the PKWARE cipher, inflated and CRC-checked here; WriteZipArchive does the reverse and writes
 * raw bytes. ReadSkinResource counts every request and retries an extensionless name with ".xml"
 * appended.
 */
#include "uilib/resources.h"

#include <unzip.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/files/path_map.h"
#include "uilib/ui_base.h"

namespace uilib::internal {
void CurrentArchive(const CPaintManagerUI* manager, std::wstring* zip_name, std::string* password,
                    const void** data, std::size_t* size, std::wstring* skin_path);
}  // namespace uilib::internal

namespace uilib {
namespace {

// Counts ReadSkinResource calls that pass the argument check; it is atomic so that concurrent
// reads are all counted.
std::atomic<int> g_reads{0};

// minizip reads the archive through these, straight from memory.
struct MemoryStream {
  // Not owned: the bytes must outlive every minizip handle opened over them.
  const unsigned char* data;
  ZPOS64_T size;
  ZPOS64_T pos;
};

// Returns opaque, which is the stream's address, so minizip passes that stream to every other
// callback.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<MemoryStream*>(stream);
  // A position at or past the end leaves 0 bytes, so such a read returns 0 instead of copying out
  // of range.
  ZPOS64_T left = m->pos < m->size ? m->size - m->pos : 0;
  uLong n = static_cast<uLong>(std::min<ZPOS64_T>(left, size));
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return n;
}
// Writing is unsupported and reports 0 bytes written.
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->pos; }
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryStream*>(stream);
  ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_CUR ? m->pos
                  : origin == ZLIB_FILEFUNC_SEEK_END ? m->size
                                                     : 0;
  // A seek beyond the end fails and keeps the position; seeking exactly to size is allowed, so
  // SEEK_END with offset 0 lands at the end.
  if (base + offset > m->size) return -1;
  m->pos = base + offset;
  return 0;
}
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// The traditional PKWARE stream cipher of password-protected zip entries.
class ZipCrypto {
 public:
  // Starts from the fixed keys below and mixes in each password byte. Decrypt and Encrypt both
  // update the keys with the plain byte, so the same password yields the same keystream either
  // way; use one fresh object per entry.
  explicit ZipCrypto(const std::string& password) {
    for (char c : password) Update(static_cast<std::uint8_t>(c));
  }
  std::uint8_t Decrypt(std::uint8_t c) {
    std::uint8_t p = c ^ StreamByte();
    Update(p);
    return p;
  }
  std::uint8_t Encrypt(std::uint8_t p) {
    std::uint8_t c = p ^ StreamByte();
    Update(p);
    return c;
  }

 private:
  // One table step of zlib's CRC-32.
  static std::uint32_t Crc(std::uint32_t crc, std::uint8_t b) {
    static const z_crc_t* table = get_crc_table();
    return table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  }
  void Update(std::uint8_t p) {
    k0_ = Crc(k0_, p);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = Crc(k2_, static_cast<std::uint8_t>(k1_ >> 24));
  }
  std::uint8_t StreamByte() const {
    // The keystream byte depends only on the low 16 bits of k2.
    std::uint32_t t = (k2_ | 2) & 0xFFFFu;
    return static_cast<std::uint8_t>(((t * (t ^ 1)) >> 8) & 0xFF);
  }
  std::uint32_t k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

// Negative window bits select a raw deflate stream with no zlib header. The output is sized to
// exactly `expected` and filled by one Z_FINISH call. Succeeds only if the stream ends and
// produces exactly that many bytes; output that would not fit leaves inflate short of
// Z_STREAM_END.
bool InflateRaw(const std::string& in, std::uint64_t expected, std::string* out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  out->assign(static_cast<std::size_t>(expected), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out->data());
  zs.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&zs, Z_FINISH);
  bool ok = rc == Z_STREAM_END && zs.total_out == expected;
  inflateEnd(&zs);
  return ok;
}

bool DeflateRaw(const std::string& in, std::string* out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // deflateBound gives room for the worst case, so one Z_FINISH call can complete; the buffer is
  // then trimmed to total_out.
  out->assign(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out->data());
  zs.avail_out = static_cast<uInt>(out->size());
  int rc = deflate(&zs, Z_FINISH);
  out->resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Folds case, turns backslashes into slashes and drops leading slashes, so "\\Skin\\A.PNG" becomes
// "skin/a.png".
std::wstring NormalName(const std::wstring& name) {
  std::wstring n = Lower(name);
  for (auto& c : n)
    if (c == L'\\') c = L'/';
  while (!n.empty() && n[0] == L'/') n.erase(0, 1);
  return n;
}

bool ReadHostFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *bytes = ss.str();
  return true;
}

std::string HostPathOf(const std::wstring& path) {
  // A path starting with '/' is used as a host path directly; any other path goes through
  // platform::MapPath.
  if (!path.empty() && path[0] == L'/') return ToUtf8(path);
  return platform::MapPath(path).string();
}

}  // namespace

bool ZipArchive::OpenFile(const std::string& host_path, const std::string& password) {
  // The file's bytes are kept in owned_, and data_ points into them, so owned_ must not change
  // while the archive is in use.
  if (!ReadHostFile(host_path, &owned_)) return false;
  return OpenMemory(owned_.data(), owned_.size(), password);
}

// The caller's buffer is not copied and must outlive this archive. The result is whether minizip
// can open it.
bool ZipArchive::OpenMemory(const void* data, std::size_t size, const std::string& password) {
  data_ = data;
  size_ = size;
  password_ = password;
  return Opens();
}

namespace {
// Owns one minizip handle over a memory buffer and closes it on destruction. funcs.opaque points
// at this object's own stream, so the handle must stay where it was built. The "memory" name is
// ignored by MemOpen.
struct UnzHandle {
  MemoryStream stream;
  zlib_filefunc64_def funcs{};
  unzFile file = nullptr;
  UnzHandle(const void* data, std::size_t size) {
    stream = MemoryStream{static_cast<const unsigned char*>(data), size, 0};
    funcs.zopen64_file = MemOpen;
    funcs.zread_file = MemRead;
    funcs.zwrite_file = MemWrite;
    funcs.ztell64_file = MemTell;
    funcs.zseek64_file = MemSeek;
    funcs.zclose_file = MemClose;
    funcs.zerror_file = MemError;
    funcs.opaque = &stream;
    file = unzOpen2_64("memory", &funcs);
  }
  ~UnzHandle() {
    if (file) unzClose(file);
  }
};
}  // namespace

bool ZipArchive::Opens() const {
  // 22 bytes is the size of the smallest zip end-of-central-directory record, so anything shorter
  // cannot be an archive.
  if (!data_ || size_ < 22) return false;
  UnzHandle h(data_, size_);
  return h.file != nullptr;
}

std::vector<std::wstring> ZipArchive::Names() const {
  std::vector<std::wstring> names;
  if (!data_) return names;
  UnzHandle h(data_, size_);
  if (!h.file) return names;
  if (unzGoToFirstFile(h.file) != UNZ_OK) return names;
  do {
    char name[512];
    unz_file_info64 info;
    // An entry whose info cannot be read is left out of the list.
    if (unzGetCurrentFileInfo64(h.file, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
        UNZ_OK)
      names.push_back(FromUtf8(name));
  } while (unzGoToNextFile(h.file) == UNZ_OK);
  return names;
}

bool ZipArchive::Read(const std::wstring& name, std::string* bytes) const {
  if (!data_) return false;
  UnzHandle h(data_, size_);
  if (!h.file) return false;
  // Entries are scanned in order and compared by normalised name, so the first entry that matches
  // wins.
  std::wstring wanted = NormalName(name);
  if (unzGoToFirstFile(h.file) != UNZ_OK) return false;
  do {
    char entry[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(h.file, &info, entry, sizeof entry, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      continue;
    if (NormalName(FromUtf8(entry)) != wanted) continue;
    // Entries this large are no skin resource; refuse rather than allocate it.
    if (info.uncompressed_size > 64u * 1024 * 1024 || info.compressed_size > 64u * 1024 * 1024)
      return false;
    // The entry's stored bytes, still compressed and (maybe) encrypted: the minizip build of
    // the platform has no decryption, so that part is done here.
    int method = 0, level = 0;
    // The final 1 opens the entry raw, without minizip decompressing it; method and level are
    // reported for the steps below.
    if (unzOpenCurrentFile2(h.file, &method, &level, 1) != UNZ_OK) return false;
    std::string raw;
    char buf[16384];
    int n;
    while ((n = unzReadCurrentFile(h.file, buf, sizeof buf)) > 0) {
      raw.append(buf, static_cast<std::size_t>(n));
      // Stops once more bytes than the recorded compressed size have arrived; the size check below
      // then rejects the entry.
      if (raw.size() > info.compressed_size) break;
    }
    unzCloseCurrentFile(h.file);
    if (n < 0 || raw.size() != info.compressed_size) return false;
    if (info.flag & 1) {
      // An encrypted entry needs a password and at least the 12-byte encryption header.
      if (password_.empty() || raw.size() < 12) return false;
      ZipCrypto crypto(password_);
      for (char& c : raw) c = static_cast<char>(crypto.Decrypt(static_cast<std::uint8_t>(c)));
      // The last header byte checks the password: the CRC's high byte, or the time's when the
      // sizes follow the data (flag bit 3).
      auto check = static_cast<std::uint8_t>(raw[11]);
      auto expected = (info.flag & 8) ? static_cast<std::uint8_t>((info.dosDate >> 8) & 0xFF)
                                      : static_cast<std::uint8_t>(info.crc >> 24);
      if (check != expected) return false;
      // The header is removed, leaving the compressed bytes.
      raw.erase(0, 12);
    }
    std::string out;
    // Method 0 means the entry is stored uncompressed.
    if (method == 0) {
      out = std::move(raw);
    } else if (method == Z_DEFLATED) {
      if (!InflateRaw(raw, info.uncompressed_size, &out)) return false;
    } else {
      return false;
    }
    // The size and CRC checks also catch a wrong password that happened to pass the one-byte
    // header check.
    if (out.size() != info.uncompressed_size) return false;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    if (crc != info.crc) return false;
    *bytes = std::move(out);
    return true;
  } while (unzGoToNextFile(h.file) == UNZ_OK);
  return false;
}

// Each entry is deflated here, encrypted when a password is given, and written raw, so minizip
// does not compress it again. The uncompressed size and CRC are passed on close. The loop stops at
// the first failure, but the archive is still closed.
bool WriteZipArchive(const std::string& host_path,
                     const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::string& password) {
  zipFile zf = zipOpen64(host_path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  std::random_device random;
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    // A fixed date keeps archives of the same content alike.
    info.tmz_date.tm_year = 2024;
    info.tmz_date.tm_mon = 0;
    info.tmz_date.tm_mday = 1;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uInt>(data.size()));
    std::string body;
    if (!DeflateRaw(data, &body)) {
      ok = false;
      break;
    }
    if (!password.empty()) {
      // Traditional PKWARE encryption: 12 header bytes (random, the last two the CRC's high
      // bytes for the password check), then the compressed bytes, all through the cipher.
      std::string head(12, '\0');
      // The first ten header bytes come from std::random_device.
      for (int i = 0; i < 10; ++i) head[i] = static_cast<char>(random() & 0xFF);
      head[10] = static_cast<char>((crc >> 16) & 0xFF);
      head[11] = static_cast<char>((crc >> 24) & 0xFF);
      std::string plain = head + body;
      ZipCrypto crypto(password);
      // Encrypt advances the keys with each plain byte, matching what Decrypt does in Read.
      for (char& c : plain) c = static_cast<char>(crypto.Encrypt(static_cast<std::uint8_t>(c)));
      body = std::move(plain);
    }
    // Written raw: minizip stores the bytes as they are; flag bit 0 marks them encrypted.
    int rc = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, Z_BEST_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                     password.empty() ? 0 : 1, 0);
    if (rc != ZIP_OK) {
      ok = false;
      break;
    }
    // An empty body is not written, and the entry is closed with size 0.
    if (!body.empty() &&
        zipWriteInFileInZip(zf, body.data(), static_cast<unsigned>(body.size())) != ZIP_OK)
      ok = false;
    if (zipCloseFileInZipRaw64(zf, data.size(), crc) != ZIP_OK) ok = false;
    if (!ok) break;
  }
  if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
  return ok;
}

namespace {
// The sources are tried in a fixed order: a non-null data pointer from CurrentArchive is used as
// an in-memory archive; otherwise a zip name is opened from the skin folder; otherwise the name is
// read as a loose file under that folder. Only one source is tried per call.
bool ReadOnce(const std::wstring& name, std::string* bytes, const CPaintManagerUI* manager) {
  std::wstring zip_name, skin_path;
  std::string password;
  const void* data = nullptr;
  std::size_t size = 0;
  internal::CurrentArchive(manager, &zip_name, &password, &data, &size, &skin_path);
  if (data) {
    ZipArchive zip;
    return zip.OpenMemory(data, size, password) && zip.Read(name, bytes);
  }
  std::string folder = HostPathOf(skin_path);
  if (!zip_name.empty()) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    ZipArchive zip;
    return zip.OpenFile(path + ToUtf8(zip_name), password) && zip.Read(name, bytes);
  }
  if (folder.empty()) return false;
  std::wstring rel = name;
  for (auto& c : rel)
    if (c == L'\\') c = L'/';
  std::string path = folder;
  // folder is known to be non-empty at this point, so back() is valid.
  if (path.back() != '/') path += '/';
  return ReadHostFile(path + ToUtf8(rel), bytes);
}
}  // namespace

bool ReadSkinResource(const std::wstring& name, std::string* bytes, const CPaintManagerUI* manager) {
  // An empty name or a null output pointer fails before the read is counted.
  if (name.empty() || !bytes) return false;
  ++g_reads;
  if (ReadOnce(name, bytes, manager)) return true;
  auto slash = name.find_last_of(L"\\/");
  std::wstring file = slash == std::wstring::npos ? name : name.substr(slash + 1);
  // Only the part after the last slash is checked for a dot, so "dialogs.v2/login" is retried as
  // "dialogs.v2/login.xml".
  if (file.find(L'.') == std::wstring::npos) return ReadOnce(name + L".xml", bytes, manager);
  return false;
}

// Returns the running count of ReadSkinResource requests.
int SkinResourceReads() { return g_reads.load(); }

}  // namespace uilib
