#include "core/machine_code.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/disk_io.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

// Firmware bytes the expected values below were computed from (independently, with Python's
// zlib and hashlib): CRC text "9608673EA37DA2B7", its MD5 8b613e07cf1ce888a2aa2e831d84e402.
std::string FirmwareBytes() {
  std::string fw(4096, '\0');
  for (int i = 0; i < 4096; ++i) fw[i] = static_cast<char>((i * 7 + 3) % 251);
  return fw;
}

void InstallFirmware(const TestMachine& m, const std::string& bytes) {
  std::filesystem::create_directories(m.root() / "hardware");
  FILE* f = std::fopen((m.root() / "hardware" / "firmware.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  m.SetIni("Firmware", "File", "hardware/firmware.bin");
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

TEST(MachineCodeTest, MachineWithoutAnswersGetsTheCodeOfTheEmptyText) {
  TestMachine m;
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kSecond), "");
  EXPECT_EQ(ReadBiosCrcText(), "");
  EXPECT_EQ(GetMachineId(), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetMachineCode(), L"74BE16979710D4C4");
}

TEST(MachineCodeTest, SmartSerialsAreJoinedWithoutSeparatorOrPadding) {
  TestMachine m(
      "[Disk.PhysicalDrive0]\nSerial=S1\n"
      "[Disk.PhysicalDrive2]\nSerial=S2\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "S1S2");
  EXPECT_EQ(GetMachineId(), L"922c5e287615ecfc166d6b29f4e4c15e");
  EXPECT_EQ(GetMachineCode(), L"5E85EFC9BF8BB837");
}

TEST(MachineCodeTest, SmartDrivesThatDoNotAnswerAreSkipped) {
  // Drive 0 does not exist, drive 1 refuses the SMART version, drive 2 has an empty device
  // map and drive 3 fails the identify command: only the drives that answer count.
  TestMachine m(
      "[Disk.PhysicalDrive1]\nSerial=A\nFailSmartVersion=1\n"
      "[Disk.PhysicalDrive2]\nSerial=B\nIdeDeviceMap=0\n"
      "[Disk.PhysicalDrive3]\nSerial=C\nFailIdentify=1\n"
      "[Disk.Scsi0.Drive0]\nSerial=SCSI\n[Disk.Scsi0]\nPresent=1\n");
  // No SMART drive answered, so the SCSI ports are asked.
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "SCSI");
}

TEST(MachineCodeTest, IdentifyCommandFollowsTheAtapiBitOfTheDeviceMap) {
  struct Case {
    const char* ini;
    const char* expected;
  } cases[] = {
      // An ATAPI drive 1 announced by bit 5 gets identify packet device and answers.
      {"[Disk.PhysicalDrive1]\nKind=atapi\nSerial=CDROM\n", "CDROM"},
      // The same drive announced as ATA (bit 1) gets identify device, which it aborts.
      {"[Disk.PhysicalDrive1]\nKind=atapi\nSerial=CDROM\nIdeDeviceMap=2\n", ""},
      // An ATA drive announced as ATAPI gets identify packet device and aborts it.
      {"[Disk.PhysicalDrive1]\nSerial=DISK\nIdeDeviceMap=0x20\n", ""},
      // Drive 3's ATAPI bit is bit 7.
      {"[Disk.PhysicalDrive3]\nKind=atapi\nSerial=D3\n", "D3"},
  };
  for (const Case& c : cases) {
    TestMachine m(c.ini);
    EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), c.expected) << c.ini;
  }
}

TEST(MachineCodeTest, ScsiIdentifyAppendsEveryDriveOrTheFirstOfEachPort) {
  TestMachine m(
      "[Disk.Scsi0]\nPresent=1\n"
      "[Disk.Scsi0.Drive0]\nSerial=P0T0\n"
      "[Disk.Scsi0.Drive1]\nSerial=P0T1\n"
      "[Disk.Scsi1]\nPresent=1\n"
      "[Disk.Scsi1.Drive1]\nSerial=P1T1\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "P0T0P0T1P1T1");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kSecond), "P0T0P1T1");
}

TEST(MachineCodeTest, ScsiDriveWithoutModelTextIsSkipped) {
  // Identify data with a serial but a zero byte 54 (inside the model number).
  std::string identify = platform::MakeIdentifyData("NOMODEL", "", "", false);
  identify[54] = 0;
  TestMachine m("[Disk.Scsi0]\nPresent=1\n[Disk.Scsi0.Drive0]\nIdentifyHex=" + Hex(identify) +
                "\n[Disk.Scsi0.Drive1]\nSerial=GOOD\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "GOOD");
}

TEST(MachineCodeTest, ScsiIsNotAskedWhenASmartDriveAnswered) {
  TestMachine m(
      "[Disk.PhysicalDrive0]\nSerial=SMART\n"
      "[Disk.Scsi0]\nPresent=1\n[Disk.Scsi0.Drive0]\nSerial=SCSI\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "SMART");
}

TEST(MachineCodeTest, SecondQueryTakesTheFirstDescriptorWithASerial) {
  // Drive 0's descriptor has a serial-number offset of 0; drive 1's holds D1.
  TestMachine m(
      "[Disk.PhysicalDrive0]\nSerial=S0\n"
      "[Disk.PhysicalDrive1]\nSerial=S1\nDescriptorSerial=D1\n"
      "[Disk.PhysicalDrive2]\nDescriptorSerial=D2\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kSecond), "D1");
}

TEST(MachineCodeTest, DescriptorLoopStopsWhereTheSmartLoopSkips) {
  // Drive 0 is missing: the descriptor loop stops there, so drive 1's descriptor is never
  // read, while the SMART loops pass over drive 0 and find drive 1.
  TestMachine m("[Disk.PhysicalDrive1]\nSerial=S1\nDescriptorSerial=D1\n"
                "[Disk.PhysicalDrive2]\nSerial=S2\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kSecond), "S1");  // SMART, first drive only
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kFirst), "S1S2");

  // A failed query stops the loop too.
  TestMachine q("[Disk.PhysicalDrive0]\nFailQuery=1\nFailSmartVersion=1\n"
                "[Disk.PhysicalDrive1]\nDescriptorSerial=D1\nFailSmartVersion=1\n");
  EXPECT_EQ(ReadDiskSerialText(DiskQuery::kSecond), "");
}

TEST(MachineCodeTest, SecondQueryIsUsedOnlyWhenTheFirstTextIsEmpty) {
  {
    // No SMART answer, no firmware: the descriptor serial makes the identifier.
    TestMachine m("[Disk.PhysicalDrive0]\nFailSmartVersion=1\nDescriptorSerial=D1\n");
    EXPECT_EQ(GetMachineId(), L"4a4079e06eb2f7ba7a12821c7c58a3f6");  // MD5 of "D1"
    EXPECT_EQ(GetMachineCode(), L"5CF6B7C26F22FEA8");
  }
  {
    // The firmware maps: its text alone makes the identifier and the descriptor is not read.
    TestMachine m("[Disk.PhysicalDrive0]\nFailSmartVersion=1\nDescriptorSerial=D1\n");
    InstallFirmware(m, FirmwareBytes());
    EXPECT_EQ(ReadBiosCrcText(), "9608673EA37DA2B7");
    EXPECT_EQ(GetMachineId(), L"8b613e07cf1ce888a2aa2e831d84e402");
  }
}

TEST(MachineCodeTest, FirmwareCrcRangesMatchZlib) {
  TestMachine m;
  std::string fw(4096, '\0');
  for (std::size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  InstallFirmware(m, fw);
  const auto* bytes = reinterpret_cast<const Bytef*>(fw.data());
  char expected[32];
  std::snprintf(expected, sizeof(expected), "%04lX%04lX", crc32(0L, bytes, 2048),
                crc32(0L, bytes + 1024, 2048));
  EXPECT_EQ(ReadBiosCrcText(), expected);
}

TEST(MachineCodeTest, FirmwareTextIsEmptyWhenAnyStepFails) {
  const char* hooks[] = {"MissingExport:ZwOpenSection", "MissingExport:ZwMapViewOfSection",
                         "MissingExport:ZwUnmapViewOfSection",
                         "MissingExport:RtlInitUnicodeString", "FailLoad:ntdll.dll",
                         "FailPhysicalMemoryMap"};
  for (const char* hook : hooks) {
    TestMachine m;
    InstallFirmware(m, FirmwareBytes());
    ASSERT_EQ(ReadBiosCrcText(), "9608673EA37DA2B7");
    platform::SetHook(text::Utf8ToWide(hook), true);
    EXPECT_EQ(ReadBiosCrcText(), "") << hook;
    platform::SetHook(text::Utf8ToWide(hook), false);
  }
  // A firmware file shorter than the 4096 bytes read cannot be mapped.
  TestMachine m;
  InstallFirmware(m, FirmwareBytes().substr(0, 4000));
  EXPECT_EQ(ReadBiosCrcText(), "");
}

TEST(MachineCodeTest, Crc32MatchesZlib) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 37));
  for (std::size_t n : {0u, 1u, 2u, 255u, 1024u, 2999u}) {
    EXPECT_EQ(Crc32Update(data.data(), n),
              crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)))
        << n;
  }
  EXPECT_EQ(Crc32Update("123456789", 9), 0xCBF43926u);  // the published check value
}

TEST(MachineCodeTest, SerialFromIdentifyData) {
  struct Case {
    std::string serial;
    std::string expected;
  } cases[] = {
      {"S1", "S1"},
      {"  LEADING  ", "  LEADING"},
      {"", " "},  // all blanks: the first character stays
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRST"},  // 20 characters at most
      {std::string("AB\0CD", 5), "AB"},                    // a zero byte ends the text
  };
  for (const Case& c : cases) {
    std::string identify = platform::MakeIdentifyData(c.serial, "M", "F", false);
    EXPECT_EQ(SerialFromIdentifyData(reinterpret_cast<const unsigned char*>(identify.data()),
                                     identify.size()),
              c.expected);
  }
  // Word order: word 10 holds the first two characters, the first in its high byte.
  std::string raw(512, '\0');
  raw[20] = 'B';
  raw[21] = 'A';
  EXPECT_EQ(SerialFromIdentifyData(reinterpret_cast<const unsigned char*>(raw.data()), 512), "AB");
}

TEST(MachineCodeTest, SerialFromStorageDescriptorStaysInsideTheBuffer) {
  std::string d(48, '\0');
  auto put_offset = [&d](std::uint32_t offset) { std::memcpy(&d[24], &offset, 4); };
  put_offset(40);
  std::memcpy(&d[40], "SERIAL", 6);
  auto read = [&d](std::size_t size) {
    return SerialFromStorageDescriptor(reinterpret_cast<const unsigned char*>(d.data()), size);
  };
  EXPECT_EQ(read(d.size()), "SERIAL");
  EXPECT_EQ(read(44), "SERI");  // no terminator inside the bytes given
  put_offset(0);
  EXPECT_EQ(read(d.size()), "");
  put_offset(48);
  EXPECT_EQ(read(d.size()), "");  // offset past the end
  put_offset(0xFFFFFFFFu);
  EXPECT_EQ(read(d.size()), "");
  EXPECT_EQ(read(10), "");  // too short to hold the offset field
}

}  // namespace
