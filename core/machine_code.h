// The machine identifier sent to the web services as uid and MachineCode.
//
// The identifier is derived from disk serial numbers (SMART identify data, storage descriptors,
// SCSI miniport identify) and two CRC-32 values of the firmware area, read fresh at every call.
// Every reader gives an empty text when it finds nothing and reports no failure; a machine on
// which all of them fail gets the code of the empty text, 74BE16979710D4C4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 16 upper-case hex digits: the first half of the MD5 of GetMachineId's text, upper-cased.
std::wstring GetMachineCode();

// 32 lower-case hex digits: the MD5 of the hardware text (disk serials of the first query and
// the firmware CRCs; the second query's serials when those are empty).
std::wstring GetMachineId();

// Which way of reading the disks: the first query appends every SMART drive (or, when none
// answers, every SCSI miniport drive); the second stops at the first storage descriptor that
// holds a serial number, else at the first SMART drive, else at the first drive of each SCSI port.
enum class DiskQuery { kFirst, kSecond };

// A hardware text of disk serial numbers, at most 4096 characters; empty when nothing answers.
std::string ReadDiskSerialText(DiskQuery query);

// The CRC-32 values of firmware bytes 0-2047 and 1024-3071 of the 4096 bytes at physical address
// 0xFE000, each "%04X"; empty when the section cannot be opened or mapped.
std::string ReadBiosCrcText();

// The CRC-32 of zip and Ethernet (reflected, polynomial 0xEDB88320, all ones in, complemented out).
std::uint32_t Crc32Update(const void* bytes, std::size_t count);

// The readers of the device answers, for the queries above (and their fuzz targets).
// Serial number of 512 bytes of identify data: words 10-19, high byte first, cut at a zero byte,
// trailing blanks removed (the first character stays).
std::string SerialFromIdentifyData(const unsigned char* identify, std::size_t size);
// Serial number of a storage descriptor: the zero-terminated text at its serial-number offset,
// kept inside the `size` bytes given; empty when the offset is 0 or outside them.
std::string SerialFromStorageDescriptor(const unsigned char* descriptor, std::size_t size);
