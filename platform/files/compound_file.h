// Structured-storage (compound) files: open read-only, open a stream by name, read it.
//
// The stand-in for StgOpenStorage / IStorage::OpenStream / IStream::Read, backed by libgsf.
// Opening a storage reads the whole file through CreateFileW (so the machine's path mapping and
// share modes apply) and keeps that handle open until the storage goes: with STGM_SHARE_DENY_WRITE
// no one can write the file meanwhile, and a file held by a writer cannot be opened. Stream
// names compare case-insensitively, as compound files do. Objects release what they hold when
// destroyed (RAII instead of Release()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/win_types.h"

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;

constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);  // not a storage
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);

class CompoundStorage;

// One open stream. Read() gives up to `count` bytes from the current position; *read receives
// how many (0 at the end, with S_OK as IStream does).
class CompoundStream {
 public:
  ~CompoundStream();
  CompoundStream(const CompoundStream&) = delete;
  CompoundStream& operator=(const CompoundStream&) = delete;

  HRESULT Read(void* buffer, ULONG count, ULONG* read);
  std::uint64_t Size() const;

  struct Impl;  // opaque
  explicit CompoundStream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class CompoundStorage {
 public:
  ~CompoundStorage();
  CompoundStorage(const CompoundStorage&) = delete;
  CompoundStorage& operator=(const CompoundStorage&) = delete;

  // Opens a stream of the storage's root by name. STG_E_FILENOTFOUND when there is none;
  // STG_E_ACCESSDENIED when `mode` asks for exclusive sharing and the stream is already open.
  // The stream keeps the storage's data alive.
  HRESULT OpenStream(const std::wstring& name, DWORD mode, std::unique_ptr<CompoundStream>* out);
  // The names of the root's streams and storages, in file order.
  std::vector<std::wstring> Names() const;

  struct Impl;  // opaque
  explicit CompoundStorage(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens the compound file at a Windows path for reading with the given share mode
// (STGM_READ | STGM_SHARE_DENY_WRITE, ...). STG_E_FILENOTFOUND / STG_E_PATHNOTFOUND when it is
// missing, STG_E_SHAREVIOLATION when another handle conflicts, STG_E_FILEALREADYEXISTS when the
// file is not a compound file.
HRESULT StgOpenStorage(const std::wstring& path, DWORD mode, std::unique_ptr<CompoundStorage>* out);

// The same over bytes in memory (tools and fuzzing).
HRESULT OpenCompoundStorageFromBytes(std::string bytes, std::unique_ptr<CompoundStorage>* out);

namespace platform {
// A compound file holding the given root streams (name, bytes), as bytes. Empty on failure.
std::string BuildCompoundFile(const std::vector<std::pair<std::wstring, std::string>>& streams);
}  // namespace platform
