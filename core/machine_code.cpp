// Machine identifier from disk serial numbers and the firmware area.
#include "core/machine_code.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cipher.h"
#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/machine/disk_io.h"
#include "platform/process/library_load.h"
#include "platform/process/process.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// Upper bound on any text grown through Append and on a serial cut from a storage descriptor.
constexpr std::size_t kMaxHardwareText = 4096;
// Drives are probed as \\.\PhysicalDrive0 through PhysicalDrive3; SmartIdentify also uses the
// drive number to choose the head register value and the device-map bit.
constexpr int kPhysicalDrives = 4;
constexpr int kScsiPorts = 2;
constexpr int kScsiDrivesPerPort = 2;
// Physical address and length of the window that ReadBiosCrcText maps; both CRCs are taken from
// inside these 4096 bytes.
constexpr std::uint64_t kFirmwareAddress = 0xFE000;
constexpr std::size_t kFirmwareSize = 4096;

using platform::ScopedHandle;

// Owns a loaded module and frees it on destruction, so every early return in ReadBiosCrcText
// releases ntdll; copying is deleted so the module is freed only once.
class ScopedModule {
 public:
  explicit ScopedModule(HMODULE m) : m_(m) {}
  ~ScopedModule() {
    if (m_) FreeLibrary(m_);
  }
  ScopedModule(const ScopedModule&) = delete;
  ScopedModule& operator=(const ScopedModule&) = delete;
  HMODULE get() const { return m_; }

 private:
  HMODULE m_;
};

// Appends as much of part as fits under kMaxHardwareText and drops the rest; e.g. with 4090
// characters held, a 10-character part adds only its first 6.
void Append(std::string* text, const std::string& part) {
  if (text->size() >= kMaxHardwareText) return;
  text->append(part, 0, kMaxHardwareText - text->size());
}

// Both disk paths open drives here; SmartIdentify asks for read/write access, while
// DescriptorSerial passes 0.
HANDLE OpenDrive(int n, DWORD access) {
  return CreateFileW(FormatW(L"\\\\.\\PhysicalDrive%d", n), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
}

// SMART identification of one drive; false when the drive is skipped (no answer).
bool SmartIdentify(int n, std::string* serial) {
  ScopedHandle drive(OpenDrive(n, GENERIC_READ | GENERIC_WRITE));
  if (!drive.valid()) return false;
  // A device map of 0 is treated like a failed call, so the drive is skipped.
  GETVERSIONINPARAMS version{};
  DWORD returned = 0;
  if (!DeviceIoControl(drive.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof(version),
                       &returned) ||
      version.bIDEDeviceMap == 0) {
    return false;
  }
  SENDCMDINPARAMS in{};
  in.cBufferSize = IDENTIFY_BUFFER_SIZE;
  in.irDriveRegs.bSectorCountReg = 1;
  in.irDriveRegs.bSectorNumberReg = 1;
  // Odd drive numbers get 0xB0 in the drive/head register and even ones get 0xA0.
  in.irDriveRegs.bDriveHeadReg = (n & 1) ? 0xB0 : 0xA0;
  // Bit 4+n of the device map chooses identify packet device over identify device; for drive 1
  // that is bit 5, so a map of 0x20 sends the ATAPI command.
  in.irDriveRegs.bCommandReg = ((version.bIDEDeviceMap >> (4 + n)) & 1) ? ATAPI_ID_CMD : ID_CMD;
  in.bDriveNumber = static_cast<BYTE>(n);
  // The output header's one-byte trailing buffer overlaps the identify data, hence the -1; the
  // input likewise leaves that byte off through sizeof(in) - 1.
  std::array<unsigned char, sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE> out{};
  if (!DeviceIoControl(drive.get(), SMART_RCV_DRIVE_DATA, &in, sizeof(in) - 1, out.data(),
                       static_cast<DWORD>(out.size()), &returned)) {
    return false;
  }
  *serial = SerialFromIdentifyData(out.data() + sizeof(SENDCMDOUTPARAMS) - 1,
                                   IDENTIFY_BUFFER_SIZE);
  return true;
}

enum class DescriptorResult { kStop, kNoSerial, kSerial };

// Only a missing drive or a failed query gives kStop; a descriptor without a serial gives
// kNoSerial, so the caller moves on to the next drive.
DescriptorResult DescriptorSerial(int n, std::string* serial) {
  ScopedHandle drive(OpenDrive(n, 0));
  if (!drive.valid()) return DescriptorResult::kStop;
  STORAGE_PROPERTY_QUERY query{};
  std::vector<unsigned char> buffer(4096, 0);
  DWORD returned = 0;
  if (!DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query),
                       buffer.data(), static_cast<DWORD>(buffer.size()), &returned)) {
    return DescriptorResult::kStop;
  }
  *serial = SerialFromStorageDescriptor(buffer.data(), buffer.size());
  return serial->empty() ? DescriptorResult::kNoSerial : DescriptorResult::kSerial;
}

// SCSI miniport identification of every drive of port p, appending serials; with
// `first_only` the port ends after its first drive that answers. Returns the drives that answered.
int ScsiIdentify(int p, bool first_only, std::string* text) {
  ScopedHandle port(CreateFileW(FormatW(L"\\\\.\\Scsi%d:", p), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  if (!port.valid()) return 0;
  int answered = 0;
  for (int t = 0; t < kScsiDrivesPerPort; ++t) {
    // Input and output share one buffer: the SRB_IO_CONTROL header, then the command parameters,
    // which the driver overwrites with SENDCMDOUTPARAMS and the identify data.
    constexpr std::size_t kHead = sizeof(SRB_IO_CONTROL);
    constexpr std::size_t kOutSize = kHead + sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE;
    std::array<unsigned char, kOutSize> buffer{};
    SRB_IO_CONTROL srb{};
    srb.HeaderLength = kHead;
    // The signature field is exactly 8 bytes, so no terminator is copied.
    std::memcpy(srb.Signature, "SCSIDISK", 8);
    srb.Timeout = 10000;
    srb.ControlCode = IOCTL_SCSI_MINIPORT_IDENTIFY;
    srb.Length = sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE;
    SENDCMDINPARAMS in{};
    in.cBufferSize = IDENTIFY_BUFFER_SIZE;
    in.irDriveRegs.bCommandReg = ID_CMD;
    in.bDriveNumber = static_cast<BYTE>(t);
    std::memcpy(buffer.data(), &srb, kHead);
    std::memcpy(buffer.data() + kHead, &in, sizeof(in) - 1);
    DWORD returned = 0;
    if (!DeviceIoControl(port.get(), IOCTL_SCSI_MINIPORT, buffer.data(),
                         static_cast<DWORD>(kHead + sizeof(in) - 1), buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned)) {
      continue;
    }
    // The identify data starts where the output parameters' one-byte buffer begins, the same
    // layout SmartIdentify reads.
    const unsigned char* identify = buffer.data() + kHead + sizeof(SENDCMDOUTPARAMS) - 1;
    // A zero at byte 54, inside the model-number words, marks a drive without identify text; it is
    // skipped and not counted.
    if (identify[54] == 0) continue;
    Append(text, SerialFromIdentifyData(identify, IDENTIFY_BUFFER_SIZE));
    ++answered;
    if (first_only) break;
  }
  return answered;
}

// Builds the 256-entry table for the reflected CRC-32 by shifting each byte value through eight
// rounds with polynomial 0xEDB88320.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// The table is built once, on first use; C++11 makes the initialization of this static
// thread-safe.
const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  return table;
}

// "%04X" pads to at least four digits but never truncates, so a CRC-32 gives four to eight digits.
std::string Hex04(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%04X", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace

std::string SerialFromIdentifyData(const unsigned char* identify, std::size_t size) {
  // 40 bytes is the least input that holds words 10-19; shorter or null input yields an empty
  // serial.
  if (!identify || size < 40) return {};
  std::string serial;
  // Each word's high byte comes first; e.g. bytes 'B' and 'A' at offsets 20 and 21 give "AB".
  for (std::size_t word = 10; word < 20; ++word) {
    serial.push_back(static_cast<char>(identify[word * 2 + 1]));
    serial.push_back(static_cast<char>(identify[word * 2]));
  }
  // Cuts the text at its first zero byte, so at most 20 characters remain.
  serial.resize(std::strlen(serial.c_str()));
  while (serial.size() > 1 && serial.back() == ' ') serial.pop_back();
  return serial;
}

std::string SerialFromStorageDescriptor(const unsigned char* descriptor, std::size_t size) {
  // The buffer must reach at least the serial-number offset field; after that, an offset of 0 or
  // one at or past size yields an empty serial.
  if (!descriptor || size < sizeof(STORAGE_DEVICE_DESCRIPTOR) - 4) return {};
  DWORD offset = 0;
  std::memcpy(&offset, descriptor + offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset), 4);
  if (offset == 0 || offset >= size) return {};
  const unsigned char* first = descriptor + offset;
  // The search is bounded by the bytes given; with no zero byte the serial runs to the end, e.g.
  // offset 40 with size 44 gives four characters.
  const void* end = std::memchr(first, 0, size - offset);
  const std::size_t length = end ? static_cast<const unsigned char*>(end) - first : size - offset;
  return std::string(reinterpret_cast<const char*>(first), std::min(length, kMaxHardwareText));
}

std::string ReadDiskSerialText(DiskQuery query) {
  std::string text;
  // First query: every SMART drive that answers is appended; the SCSI ports are tried only when
  // none did, and then every answering drive is appended.
  if (query == DiskQuery::kFirst) {
    int answered = 0;
    for (int n = 0; n < kPhysicalDrives; ++n) {
      std::string serial;
      if (SmartIdentify(n, &serial)) {
        Append(&text, serial);
        ++answered;
      }
    }
    if (answered == 0) {
      for (int p = 0; p < kScsiPorts; ++p) ScsiIdentify(p, false, &text);
    }
    return text;
  }

  // Second query returns at the first serial found: descriptors in drive order, stopping at the
  // first missing drive or failed query, then SMART drives skipping failures, then the first
  // answering drive of each SCSI port.
  for (int n = 0; n < kPhysicalDrives; ++n) {
    std::string serial;
    const DescriptorResult result = DescriptorSerial(n, &serial);
    if (result == DescriptorResult::kStop) break;
    if (result == DescriptorResult::kSerial) {
      Append(&text, serial);
      return text;
    }
  }
  for (int n = 0; n < kPhysicalDrives; ++n) {
    std::string serial;
    if (SmartIdentify(n, &serial)) {
      Append(&text, serial);
      return text;
    }
  }
  for (int p = 0; p < kScsiPorts; ++p) ScsiIdentify(p, true, &text);
  return text;
}

// Starts from all ones and complements the result, so each call is a complete CRC and not a
// continuation; a count of 0 gives 0.
std::uint32_t Crc32Update(const void* bytes, std::size_t count) {
  const auto& table = CrcTable();
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string ReadBiosCrcText() {
  // All four exports must resolve; if any step fails the result is an empty text and nothing is
  // mapped.
  ScopedModule ntdll(LoadLibraryW(L"ntdll.dll"));
  if (!ntdll.get()) return {};
  auto open_section =
      reinterpret_cast<ZwOpenSectionFn>(GetProcAddress(ntdll.get(), "ZwOpenSection"));
  auto map_view =
      reinterpret_cast<ZwMapViewOfSectionFn>(GetProcAddress(ntdll.get(), "ZwMapViewOfSection"));
  auto unmap_view = reinterpret_cast<ZwUnmapViewOfSectionFn>(
      GetProcAddress(ntdll.get(), "ZwUnmapViewOfSection"));
  auto init_string = reinterpret_cast<RtlInitUnicodeStringFn>(
      GetProcAddress(ntdll.get(), "RtlInitUnicodeString"));
  if (!open_section || !map_view || !unmap_view || !init_string) return {};

  UNICODE_STRING name{};
  init_string(&name, L"\\Device\\PhysicalMemory");
  OBJECT_ATTRIBUTES attributes;
  attributes.ObjectName = &name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  HANDLE raw_section = nullptr;
  // The section handle is wrapped only after a successful open, so it is closed on every later
  // return.
  if (!NT_SUCCESS(open_section(&raw_section, SECTION_MAP_READ, &attributes))) return {};
  ScopedHandle section(raw_section);

  void* base = nullptr;
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(kFirmwareAddress);
  std::size_t view_size = kFirmwareSize;
  if (!NT_SUCCESS(map_view(section.get(), GetCurrentProcess(), &base, 0, kFirmwareSize, &offset,
                           &view_size, ViewShare, 0, PAGE_READONLY))) {
    return {};
  }
  // The view starts on a page boundary at or below the address asked for.
  const std::uint64_t skip = kFirmwareAddress - static_cast<std::uint64_t>(offset.QuadPart);
  std::vector<unsigned char> firmware(kFirmwareSize, 0);
  // The copy happens only when the view covers all 4096 bytes past skip; checking skip <=
  // view_size first keeps the subtraction from wrapping.
  const bool whole = skip <= view_size && view_size - skip >= kFirmwareSize;
  if (whole) std::memcpy(firmware.data(), static_cast<unsigned char*>(base) + skip, kFirmwareSize);
  // The view is unmapped before the result is judged, so even a view that is too short does not
  // stay mapped.
  unmap_view(GetCurrentProcess(), base);
  if (!whole) return {};

  // Two overlapping 2048-byte windows, bytes 0-2047 and 1024-3071; the last 1024 bytes take no
  // part.
  std::string text = Hex04(Crc32Update(firmware.data(), 2048));
  Append(&text, Hex04(Crc32Update(firmware.data() + 1024, 2048)));
  return text;
}

// First-query serials and the firmware CRC text are joined without a separator; the second query
// runs only when both are empty. The text is then hashed, and an empty text gives the code
// 74BE16979710D4C4.
std::wstring GetMachineId() {
  std::string text = ReadDiskSerialText(DiskQuery::kFirst);
  text += ReadBiosCrcText();
  if (text.empty()) text = ReadDiskSerialText(DiskQuery::kSecond);
  return text::ToWide(Md5HexOfString(text), CP_ACP);
}

// Hashes the identifier's hex text a second time and keeps the first 16 hex characters,
// upper-cased.
std::wstring GetMachineCode() {
  std::string hex = Md5HexOfString(text::FromWide(GetMachineId(), CP_ACP));
  std::wstring code = text::ToUpper(text::ToWide(hex.substr(0, 16), CP_ACP));
  return code;
}
