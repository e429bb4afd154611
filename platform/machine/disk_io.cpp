// Disk devices and the firmware section answered from the machine's description.
#include "platform/machine/disk_io.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/kernel/handle_table.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace {

// Which device namespace a handle opened: a physical drive or a SCSI port.
enum class ObjectKind { kDrive, kScsiPort };

struct DeviceObject : platform::HandleObject {
  DeviceObject(ObjectKind k, int i, DWORD a) : kind(k), index(i), access(a) {}
  ObjectKind kind;
  int index;  // drive or port number
  DWORD access;
};

// Handle object for the physical memory section; only the access mask is kept, and mapping reads
// the firmware file again.
struct SectionObject : platform::HandleObject {
  explicit SectionObject(DWORD a) : access(a) {}
  DWORD access;
};

std::mutex g_mu;  // guards the views
// Mapped views, keyed by the address handed to the caller; each buffer lives here until it is
// unmapped.
std::map<const void*, std::unique_ptr<BYTE[]>>& LiveViews() {
  static std::map<const void*, std::unique_ptr<BYTE[]>> views;
  return views;
}

constexpr int kMaxDeviceNumber = 15;
constexpr std::size_t kPageSize = 4096;
constexpr std::uint64_t kDefaultFirmwareBase = 0xFE000;

std::wstring DriveSection(int n) { return L"Disk.PhysicalDrive" + std::to_wstring(n); }
std::wstring PortSection(int p) { return L"Disk.Scsi" + std::to_wstring(p); }
std::wstring PortDriveSection(int p, int t) {
  return PortSection(p) + L".Drive" + std::to_wstring(t);
}

// A section "exists" when it has at least one key the description knows.
bool SectionPresent(const std::wstring& section) {
  static const wchar_t* const kKeys[] = {L"Kind",         L"Serial",           L"Model",
                                         L"Firmware",     L"IdentifyHex",      L"IdeDeviceMap",
                                         L"DescriptorSerial", L"DescriptorHex", L"FailOpen",
                                         L"FailSmartVersion", L"FailIdentify", L"FailQuery",
                                         L"Present"};
  // Any key with a non-empty value counts, including a bare Present=1 for a device with nothing
  // else configured.
  for (const wchar_t* key : kKeys) {
    if (!platform::MachineIniValue(section, key).empty()) return true;
  }
  return false;
}

std::string Narrow(const std::wstring& s) { return text::WideToUtf8(s); }

bool Flag(const std::wstring& section, const wchar_t* key) {
  return platform::MachineIniValue(section, key) == L"1";
}

bool ParseNumber(const std::wstring& s, std::uint64_t* value) {
  if (s.empty()) return false;
  wchar_t* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal; the end check below rejects trailing
  // characters, so 0x10 gives 16 but 16k fails.
  unsigned long long v = std::wcstoull(s.c_str(), &end, 0);
  if (end == s.c_str() || *end != L'\0') return false;
  *value = v;
  return true;
}

// Pairs hex digits into bytes and skips any other character, so 0A 1b gives bytes 0x0A, 0x1B; a
// final unpaired digit is dropped.
std::string DecodeHex(const std::wstring& hex) {
  std::string out;
  int high = -1;
  for (wchar_t c : hex) {
    int v;
    if (c >= L'0' && c <= L'9') v = c - L'0';
    else if (c >= L'a' && c <= L'f') v = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') v = c - L'A' + 10;
    else continue;  // blanks and separators are allowed between digits
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

bool IsAtapi(const std::wstring& section) {
  return text::EqualsNoCase(platform::MachineIniValue(section, L"Kind"), L"atapi");
}

std::string IdentifyDataOf(const std::wstring& section) {
  std::wstring hex = platform::MachineIniValue(section, L"IdentifyHex");
  if (!hex.empty()) {
    std::string data = DecodeHex(hex);
    // Short hex is zero-padded and long hex is cut, so the answer is exactly IDENTIFY_BUFFER_SIZE
    // bytes.
    data.resize(IDENTIFY_BUFFER_SIZE, '\0');
    return data;
  }
  std::wstring model = platform::MachineIniValue(section, L"Model");
  std::wstring firmware = platform::MachineIniValue(section, L"Firmware");
  // Without hex, the identify data is built from Serial, Model and Firmware, with defaults for the
  // last two.
  return platform::MakeIdentifyData(Narrow(platform::MachineIniValue(section, L"Serial")),
                                    model.empty() ? "VIRTUAL DISK" : Narrow(model),
                                    firmware.empty() ? "1.0" : Narrow(firmware),
                                    IsAtapi(section));
}

// The standard descriptor: header, then the product, revision and serial texts.
std::string DescriptorOf(const std::wstring& section) {
  std::wstring hex = platform::MachineIniValue(section, L"DescriptorHex");
  // A DescriptorHex value is returned as decoded, with no header built and no length adjusted.
  if (!hex.empty()) return DecodeHex(hex);
  std::string model = Narrow(platform::MachineIniValue(section, L"Model"));
  if (model.empty()) model = "VIRTUAL DISK";
  std::string revision = Narrow(platform::MachineIniValue(section, L"Firmware"));
  if (revision.empty()) revision = "1.0";
  std::string serial = Narrow(platform::MachineIniValue(section, L"DescriptorSerial"));

  // The texts follow a zeroed header, so each text offset is at least
  // sizeof(STORAGE_DEVICE_DESCRIPTOR).
  std::string out(sizeof(STORAGE_DEVICE_DESCRIPTOR), '\0');
  STORAGE_DEVICE_DESCRIPTOR head{};
  head.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  head.BusType = IsAtapi(section) ? 1 /* SCSI */ : 3 /* ATA */;
  // Appends one NUL-terminated text and returns its start: with model ABC the product id sits at
  // the header size and the revision four bytes later.
  auto append = [&out](const std::string& s) -> DWORD {
    DWORD offset = static_cast<DWORD>(out.size());
    out += s;
    out.push_back('\0');
    return offset;
  };
  head.ProductIdOffset = append(model);
  head.ProductRevisionOffset = append(revision);
  // A missing DescriptorSerial leaves offset 0, which points into the header rather than at a
  // text.
  head.SerialNumberOffset = serial.empty() ? 0 : append(serial);
  head.Size = static_cast<DWORD>(out.size());
  // The header is copied last, once every offset and the total Size are known.
  std::memcpy(out.data(), &head, sizeof(head));
  return out;
}

// Parses "<prefix><n><suffix>" case-insensitively; -1 when the name is not that.
int DeviceNumber(std::wstring_view name, std::wstring_view prefix, std::wstring_view suffix) {
  const std::wstring_view head = prefix;
  // At least one character must lie between prefix and suffix.
  if (name.size() <= head.size() + suffix.size()) return -1;
  if (!text::EqualsNoCase(name.substr(0, head.size()), head)) return -1;
  if (!text::EqualsNoCase(name.substr(name.size() - suffix.size()), suffix)) return -1;
  std::wstring_view digits = name.substr(head.size(), name.size() - head.size() - suffix.size());
  // Takes one or two digits only: Scsi12: gives 12, PhysicalDrive007 gives -1, and Scsi16: gives
  // -1 because 16 exceeds kMaxDeviceNumber.
  if (digits.empty() || digits.size() > 2) return -1;
  int n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return -1;
    n = n * 10 + (c - L'0');
  }
  return n <= kMaxDeviceNumber ? n : -1;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool ReadWrite(const DeviceObject& d) {
  // Both read and write access are required; a handle opened for read alone is refused.
  return (d.access & (GENERIC_READ | GENERIC_WRITE)) == (GENERIC_READ | GENERIC_WRITE);
}

void SetReturned(DWORD* returned, DWORD value) {
  if (returned) *returned = value;
}

BOOL SmartVersion(const DeviceObject& d, void* out, DWORD out_size, DWORD* returned) {
  const std::wstring section = DriveSection(d.index);
  // Checks run in order (access, then buffer size, then the configured failure), so the first
  // failing one sets the error.
  if (!ReadWrite(d)) return Fail(ERROR_ACCESS_DENIED);
  if (!out || out_size < sizeof(GETVERSIONINPARAMS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (Flag(section, L"FailSmartVersion")) return Fail(ERROR_NOT_SUPPORTED);
  GETVERSIONINPARAMS v{};
  v.bVersion = 1;
  v.bRevision = 1;
  std::uint64_t map = 0;
  if (ParseNumber(platform::MachineIniValue(section, L"IdeDeviceMap"), &map)) {
    v.bIDEDeviceMap = static_cast<BYTE>(map);
  } else {
    // Without IdeDeviceMap one bit is set, shifted by four for ATAPI: ATA drive 2 gives 0x04,
    // ATAPI drive 1 gives 0x20, and ATA drive 5 wraps to drive 1's bit, 0x02.
    v.bIDEDeviceMap = static_cast<BYTE>(1u << ((IsAtapi(section) ? 4 : 0) + (d.index & 3)));
  }
  v.fCapabilities = 7;  // identify, identify packet, SMART commands
  std::memcpy(out, &v, sizeof(v));
  SetReturned(returned, sizeof(v));
  return TRUE;
}

// Each size drops the struct's final byte; the out size then adds the identify data that takes
// that byte's place.
constexpr DWORD kCmdInSize = sizeof(SENDCMDINPARAMS) - 1;
constexpr DWORD kCmdOutSize = sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE;

// Writes the SENDCMDOUTPARAMS answer with the identify data at `out`.
void WriteIdentifyAnswer(BYTE* out, const std::string& identify) {
  SENDCMDOUTPARAMS head{};
  head.cBufferSize = IDENTIFY_BUFFER_SIZE;
  // Copies the header without its final byte, then the identify data starting where that byte
  // would be.
  std::memcpy(out, &head, sizeof(head) - 1);
  std::memcpy(out + sizeof(head) - 1, identify.data(), IDENTIFY_BUFFER_SIZE);
}

BOOL SmartIdentify(const DeviceObject& d, const void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* returned) {
  const std::wstring section = DriveSection(d.index);
  if (!ReadWrite(d)) return Fail(ERROR_ACCESS_DENIED);
  if (!in || in_size < kCmdInSize || !out || out_size < kCmdOutSize) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  SENDCMDINPARAMS cmd{};
  std::memcpy(&cmd, in, kCmdInSize);
  // The drive number and the master/slave bit must name this drive, as the controller would
  // otherwise address another device.
  const BYTE drive_head = static_cast<BYTE>(0xA0 | ((d.index & 1) << 4));
  // Bit 4 of the expected drive/head value carries the index's low bit: drives 0 and 2 expect
  // 0xA0, drives 1 and 3 expect 0xB0.
  if (cmd.bDriveNumber != d.index || cmd.irDriveRegs.bDriveHeadReg != drive_head ||
      cmd.cBufferSize < IDENTIFY_BUFFER_SIZE) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // An ATAPI drive answers only ATAPI_ID_CMD and an ATA drive only ID_CMD; the wrong command fails
  // just as FailIdentify does.
  const BYTE wanted = IsAtapi(section) ? ATAPI_ID_CMD : ID_CMD;
  if (Flag(section, L"FailIdentify") || cmd.irDriveRegs.bCommandReg != wanted) {
    return Fail(ERROR_IO_DEVICE);  // the device aborts the command
  }
  WriteIdentifyAnswer(static_cast<BYTE*>(out), IdentifyDataOf(section));
  SetReturned(returned, kCmdOutSize);
  return TRUE;
}

BOOL StorageQuery(const DeviceObject& d, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) {
  const std::wstring section = DriveSection(d.index);
  // The first eight input bytes are the property id and the query type; only 0 and 0 are answered.
  if (!in || in_size < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
  DWORD property_id, query_type;
  std::memcpy(&property_id, in, 4);
  std::memcpy(&query_type, static_cast<const BYTE*>(in) + 4, 4);
  if (property_id != 0 || query_type != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (Flag(section, L"FailQuery")) return Fail(ERROR_NOT_SUPPORTED);
  // The output size is checked only after the query and FailQuery, so those errors win over a
  // small buffer.
  if (!out || out_size < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::string descriptor = DescriptorOf(section);
  // A short buffer receives the descriptor's leading bytes and no error; with eight bytes the
  // caller gets Version and Size, enough to learn the full length.
  const DWORD n = std::min<DWORD>(out_size, static_cast<DWORD>(descriptor.size()));
  std::memcpy(out, descriptor.data(), n);
  SetReturned(returned, n);
  return TRUE;
}

BOOL MiniportIdentify(const DeviceObject& d, const void* in, DWORD in_size, void* out,
                      DWORD out_size, DWORD* returned) {
  if (!ReadWrite(d)) return Fail(ERROR_ACCESS_DENIED);
  constexpr DWORD kIn = sizeof(SRB_IO_CONTROL) + kCmdInSize;
  constexpr DWORD kOut = sizeof(SRB_IO_CONTROL) + kCmdOutSize + 1;  // 557: the full out layout
  if (!in || in_size < kIn || !out || out_size < kOut) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SRB_IO_CONTROL srb{};
  std::memcpy(&srb, in, sizeof(srb));
  // The SRB header must carry its own size, the SCSIDISK signature, the miniport identify code,
  // and a Length with room for the full answer.
  if (srb.HeaderLength != sizeof(SRB_IO_CONTROL) ||
      std::memcmp(srb.Signature, "SCSIDISK", 8) != 0 ||
      srb.ControlCode != IOCTL_SCSI_MINIPORT_IDENTIFY ||
      srb.Length < sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  SENDCMDINPARAMS cmd{};
  std::memcpy(&cmd, static_cast<const BYTE*>(in) + sizeof(srb), kCmdInSize);
  if (cmd.bDriveNumber > kMaxDeviceNumber) return Fail(ERROR_INVALID_PARAMETER);
  // The port comes from the handle and the target from the command: port 1 with bDriveNumber 2
  // reads Disk.Scsi1.Drive2.
  const std::wstring section = PortDriveSection(d.index, cmd.bDriveNumber);
  // An absent target, a configured failure, an ATAPI target, or any command other than ID_CMD
  // fails as a device error.
  if (!SectionPresent(section) || Flag(section, L"FailIdentify") || IsAtapi(section) ||
      cmd.irDriveRegs.bCommandReg != ID_CMD) {
    return Fail(ERROR_IO_DEVICE);
  }
  BYTE* o = static_cast<BYTE*>(out);
  // The whole output layout is zeroed first, so no byte the answer skips keeps what the caller's
  // buffer held.
  std::memset(o, 0, kOut);
  srb.ReturnCode = 0;
  std::memcpy(o, &srb, sizeof(srb));
  WriteIdentifyAnswer(o + sizeof(srb), IdentifyDataOf(section));
  SetReturned(returned, kOut);
  return TRUE;
}

// --- firmware ---

bool FirmwareBytes(std::string* bytes, std::uint64_t* base) {
  // Reads the whole file, relative to the machine root, on each call; a missing or unparsable Base
  // falls back to kDefaultFirmwareBase.
  const std::wstring file = platform::MachineIniValue(L"Firmware", L"File");
  if (file.empty() || platform::MachineRoot().empty()) return false;
  const std::filesystem::path path = platform::MachineRoot() / std::filesystem::path(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!ParseNumber(platform::MachineIniValue(L"Firmware", L"Base"), base)) {
    *base = kDefaultFirmwareBase;
  }
  return true;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD control_code, const void* in_buffer, DWORD in_size,
                     void* out_buffer, DWORD out_size, DWORD* bytes_returned) {
  // Zeroed first, so every failure path reports no bytes returned.
  SetReturned(bytes_returned, 0);
  const auto d = platform::LookupHandle<DeviceObject>(device);
  if (!d) return Fail(ERROR_INVALID_HANDLE);
  // Drives answer three codes and ports only IOCTL_SCSI_MINIPORT; any other pairing ends in
  // ERROR_NOT_SUPPORTED.
  if (d->kind == ObjectKind::kDrive) {
    switch (control_code) {
      case SMART_GET_VERSION:
        return SmartVersion(*d, out_buffer, out_size, bytes_returned);
      case SMART_RCV_DRIVE_DATA:
        return SmartIdentify(*d, in_buffer, in_size, out_buffer, out_size, bytes_returned);
      case IOCTL_STORAGE_QUERY_PROPERTY:
        return StorageQuery(*d, in_buffer, in_size, out_buffer, out_size, bytes_returned);
    }
  } else if (control_code == IOCTL_SCSI_MINIPORT) {
    return MiniportIdentify(*d, in_buffer, in_size, out_buffer, out_size, bytes_returned);
  }
  return Fail(ERROR_NOT_SUPPORTED);
}

namespace platform {

std::unique_ptr<HandleObject> OpenDevice(std::wstring_view device_name, DWORD access) {
  ObjectKind kind;
  std::wstring section;
  // The name must be the bare device name, such as PhysicalDrive0 or Scsi0: in any case; a leading
  // path prefix makes it unknown.
  int n = DeviceNumber(device_name, L"PhysicalDrive", L"");
  if (n >= 0) {
    kind = ObjectKind::kDrive;
    section = DriveSection(n);
  } else if ((n = DeviceNumber(device_name, L"Scsi", L":")) >= 0) {
    kind = ObjectKind::kScsiPort;
    section = PortSection(n);
  } else {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // A name that parses but has no described section is not found, and every device is not found
  // when no machine root is set.
  if (MachineRoot().empty() || !SectionPresent(section)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (Flag(section, L"FailOpen")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return std::make_unique<DeviceObject>(kind, n, access);
}

}  // namespace platform

namespace platform {

std::string MakeIdentifyData(const std::string& serial, const std::string& model,
                             const std::string& firmware, bool atapi) {
  std::string data(IDENTIFY_BUFFER_SIZE, '\0');
  // The first word holds a configuration value chosen by atapi, stored low byte first.
  const WORD config = atapi ? 0x85C0 : 0x0040;
  data[0] = static_cast<char>(config & 0xFF);
  data[1] = static_cast<char>(config >> 8);
  // Each text is cut or space-padded to its width and stored two characters per word, the first in
  // the high byte: AB at word 10 puts B in byte 20 and A in byte 21.
  auto put = [&data](std::size_t first_word, std::size_t chars, const std::string& s) {
    std::string padded = s.substr(0, chars);
    padded.resize(chars, ' ');
    for (std::size_t i = 0; i < chars / 2; ++i) {
      data[(first_word + i) * 2] = padded[2 * i + 1];  // low byte: second character
      data[(first_word + i) * 2 + 1] = padded[2 * i];  // high byte: first character
    }
  };
  // Serial fills words 10 to 19, firmware 23 to 26 and model 27 to 46.
  put(10, 20, serial);
  put(23, 8, firmware);
  put(27, 40, model);
  return data;
}

void StandInRtlInitUnicodeString(UNICODE_STRING* target, const wchar_t* source) {
  if (!target) return;
  target->Buffer = const_cast<wchar_t*>(source);
  if (!source) {
    target->Length = target->MaximumLength = 0;
    return;
  }
  // Lengths are in bytes and capped to fit a WORD with room for the terminator; with a 4-byte
  // wchar_t, L"abc" gives Length 12 and MaximumLength 16.
  const std::size_t bytes = std::min<std::size_t>(std::wcslen(source) * sizeof(wchar_t),
                                                  0xFFFC - sizeof(wchar_t));
  target->Length = static_cast<WORD>(bytes);
  target->MaximumLength = static_cast<WORD>(bytes + sizeof(wchar_t));
}

NTSTATUS StandInZwOpenSection(HANDLE* section, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
  if (!section || !attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer) {
    return STATUS_INVALID_PARAMETER;
  }
  const UNICODE_STRING& name = *attributes->ObjectName;
  // Length counts bytes, so the name is read as Length divided by the character size, with no
  // terminator needed.
  const std::wstring_view given(name.Buffer, name.Length / sizeof(wchar_t));
  const std::wstring_view wanted = L"\\Device\\PhysicalMemory";
  // Case is ignored only when OBJ_CASE_INSENSITIVE is set; otherwise the name must match exactly.
  const bool match = (attributes->Attributes & OBJ_CASE_INSENSITIVE)
                         ? text::EqualsNoCase(given, wanted)
                         : given == wanted;
  if (!match) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::string bytes;
  std::uint64_t base = 0;
  // Opening needs a readable firmware file, reported as access denied otherwise. On success the
  // section is registered in the handle table, so CloseHandle closes it like any other handle.
  if (!FirmwareBytes(&bytes, &base)) return STATUS_ACCESS_DENIED;
  *section = RegisterHandle(std::make_unique<SectionObject>(access));
  return STATUS_SUCCESS;
}

NTSTATUS StandInZwMapViewOfSection(HANDLE section, HANDLE /*process*/, void** base,
                                   std::uintptr_t /*zero_bits*/, std::size_t /*commit_size*/,
                                   LARGE_INTEGER* section_offset, std::size_t* view_size,
                                   DWORD /*inherit*/, ULONG /*allocation_type*/, ULONG protect) {
  const auto object = LookupHandle<SectionObject>(section);
  if (!object) return STATUS_INVALID_HANDLE;
  if (!(object->access & SECTION_MAP_READ)) return STATUS_ACCESS_DENIED;
  // Accepts only a read-only view of non-zero size; a caller-chosen address is refused next as
  // conflicting.
  if (!base || !view_size || *view_size == 0 || protect != PAGE_READONLY) {
    return STATUS_INVALID_PARAMETER;
  }
  if (*base != nullptr) return STATUS_CONFLICTING_ADDRESSES;
  if (platform::HookEnabled(L"FailPhysicalMemoryMap")) return STATUS_ACCESS_DENIED;
  std::uint64_t offset = section_offset ? static_cast<std::uint64_t>(section_offset->QuadPart) : 0;
  // Views start on a page boundary: the offset moves down and the size grows to match.
  const std::uint64_t slack = offset % kPageSize;
  offset -= slack;
  // Example: offset 5000 and size 100 give slack 904, so the view starts at 4096 and spans 1004
  // bytes.
  const std::uint64_t size = *view_size + slack;
  std::string bytes;
  std::uint64_t first = 0;
  if (!FirmwareBytes(&bytes, &first)) return STATUS_ACCESS_DENIED;
  // The view must lie inside the firmware image that starts at first; each test subtracts only
  // after the test before it holds, so no step wraps around.
  if (offset < first || offset - first > bytes.size() || size > bytes.size() - (offset - first)) {
    return STATUS_INVALID_VIEW_SIZE;
  }
  auto view = std::make_unique<BYTE[]>(size);
  // The view is a private copy, so later changes to the file do not reach a view already mapped.
  std::memcpy(view.get(), bytes.data() + (offset - first), size);
  // The rounded offset and size are written back, since the caller needs them to find its bytes
  // within the view.
  if (section_offset) section_offset->QuadPart = static_cast<LONGLONG>(offset);
  *view_size = size;
  *base = view.get();
  std::lock_guard<std::mutex> lock(g_mu);
  // The map keeps the copy alive under its own address until the unmap call erases it.
  LiveViews()[view.get()] = std::move(view);
  return STATUS_SUCCESS;
}

NTSTATUS StandInZwUnmapViewOfSection(HANDLE /*process*/, void* base) {
  std::lock_guard<std::mutex> lock(g_mu);
  // An unknown or already unmapped address erases nothing and is refused.
  if (!LiveViews().erase(base)) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

}  // namespace platform
