#include "platform/files/compound_file.h"

#include <gsf/gsf.h>

#include <mutex>
#include <set>

#include "platform/files/file_bytes.h"
#include "platform/files/win_file.h"
#include "platform/text/text.h"

namespace {

void InitGsfOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

}  // namespace

struct CompoundStorage::Impl {
  std::string data;             // the file's bytes; the memory input reads from them
  GsfInput* input = nullptr;
  GsfInfile* infile = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;  // held open for the storage's share mode
  std::mutex mu;
  std::set<int> exclusive;       // children open with exclusive sharing

  ~Impl() {
    if (infile) g_object_unref(infile);
    if (input) g_object_unref(input);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

struct CompoundStream::Impl {
  std::shared_ptr<CompoundStorage::Impl> storage;
  GsfInput* input = nullptr;
  int index = -1;
  bool exclusive = false;

  ~Impl() {
    if (input) g_object_unref(input);
    if (exclusive && storage) {
      std::lock_guard<std::mutex> lock(storage->mu);
      storage->exclusive.erase(index);
    }
  }
};

CompoundStream::CompoundStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompoundStream::~CompoundStream() = default;

HRESULT CompoundStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (!buffer && count) return STG_E_INVALIDFUNCTION;
  gsf_off_t left = gsf_input_remaining(impl_->input);
  ULONG n = left < static_cast<gsf_off_t>(count) ? static_cast<ULONG>(left) : count;
  if (n == 0) return S_OK;
  if (!gsf_input_read(impl_->input, n, static_cast<guint8*>(buffer))) return STG_E_READFAULT;
  if (read) *read = n;
  return S_OK;
}

std::uint64_t CompoundStream::Size() const {
  return static_cast<std::uint64_t>(gsf_input_size(impl_->input));
}

CompoundStorage::CompoundStorage(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompoundStorage::~CompoundStorage() = default;

std::vector<std::wstring> CompoundStorage::Names() const {
  std::vector<std::wstring> names;
  int n = gsf_infile_num_children(impl_->infile);
  for (int i = 0; i < n; ++i) {
    const char* name = gsf_infile_name_by_index(impl_->infile, i);
    names.push_back(name ? text::Utf8ToWide(name) : std::wstring());
  }
  return names;
}

HRESULT CompoundStorage::OpenStream(const std::wstring& name, DWORD mode,
                                    std::unique_ptr<CompoundStream>* out) {
  if (!out) return STG_E_INVALIDFUNCTION;
  out->reset();
  int n = gsf_infile_num_children(impl_->infile);
  int found = -1;
  for (int i = 0; i < n && found < 0; ++i) {
    const char* child = gsf_infile_name_by_index(impl_->infile, i);
    if (child && text::EqualsNoCase(text::Utf8ToWide(child), name)) found = i;
  }
  if (found < 0) return STG_E_FILENOTFOUND;
  bool exclusive = (mode & 0x70) == STGM_SHARE_EXCLUSIVE;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->exclusive.count(found)) return STG_E_ACCESSDENIED;
    if (exclusive) impl_->exclusive.insert(found);
  }
  auto stream = std::make_unique<CompoundStream::Impl>();
  stream->storage = impl_;
  stream->index = found;
  stream->exclusive = exclusive;
  stream->input = gsf_infile_child_by_index(impl_->infile, found);
  if (!stream->input ||
      (GSF_IS_INFILE(stream->input) && gsf_infile_num_children(GSF_INFILE(stream->input)) >= 0)) {
    return STG_E_FILENOTFOUND;  // a storage, not a stream (the exclusive mark goes with `stream`)
  }
  *out = std::make_unique<CompoundStream>(std::move(stream));
  return S_OK;
}

namespace {

HRESULT OpenFromImpl(std::shared_ptr<CompoundStorage::Impl> impl, std::unique_ptr<CompoundStorage>* out) {
  InitGsfOnce();
  impl->input = gsf_input_memory_new(reinterpret_cast<const guint8*>(impl->data.data()),
                                     static_cast<gsf_off_t>(impl->data.size()), FALSE);
  if (!impl->input) return STG_E_FILEALREADYEXISTS;
  GError* error = nullptr;
  impl->infile = gsf_infile_msole_new(impl->input, &error);
  if (error) g_error_free(error);
  if (!impl->infile) return STG_E_FILEALREADYEXISTS;
  *out = std::make_unique<CompoundStorage>(std::move(impl));
  return S_OK;
}

}  // namespace

HRESULT OpenCompoundStorageFromBytes(std::string bytes, std::unique_ptr<CompoundStorage>* out) {
  if (!out) return STG_E_INVALIDFUNCTION;
  out->reset();
  auto impl = std::make_shared<CompoundStorage::Impl>();
  impl->data = std::move(bytes);
  return OpenFromImpl(std::move(impl), out);
}

HRESULT StgOpenStorage(const std::wstring& path, DWORD mode, std::unique_ptr<CompoundStorage>* out) {
  if (!out) return STG_E_INVALIDFUNCTION;
  out->reset();
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  switch (mode & 0x70) {
    case STGM_SHARE_EXCLUSIVE: share = 0; break;
    case STGM_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case STGM_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    default: break;
  }
  auto impl = std::make_shared<CompoundStorage::Impl>();
  impl->file = CreateFileW(path, GENERIC_READ, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (impl->file == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return STG_E_FILENOTFOUND;
      case ERROR_PATH_NOT_FOUND: return STG_E_PATHNOTFOUND;
      case ERROR_SHARING_VIOLATION: return STG_E_SHAREVIOLATION;
      default: return STG_E_ACCESSDENIED;
    }
  }
  if (!ReadRemainingBytes(impl->file, &impl->data)) return STG_E_READFAULT;
  return OpenFromImpl(std::move(impl), out);
}

namespace platform {

std::string BuildCompoundFile(const std::vector<std::pair<std::wstring, std::string>>& streams) {
  InitGsfOnce();
  std::unique_ptr<GsfOutput, GObjectUnref> memory(gsf_output_memory_new());
  if (!memory) return {};
  std::unique_ptr<GsfOutfile, GObjectUnref> outfile(gsf_outfile_msole_new(memory.get()));
  if (!outfile) return {};
  bool ok = true;
  for (const auto& [name, bytes] : streams) {
    std::unique_ptr<GsfOutput, GObjectUnref> child(
        gsf_outfile_new_child(outfile.get(), text::WideToUtf8(name).c_str(), FALSE));
    if (!child) return {};
    ok = ok && gsf_output_write(child.get(), bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    ok = gsf_output_close(child.get()) && ok;
  }
  ok = gsf_output_close(GSF_OUTPUT(outfile.get())) && ok;
  if (!ok) return {};
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
  gsf_off_t size = gsf_output_size(memory.get());
  if (!data || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace platform
