// Scripted file dialogs (see file_dialog.h).
#include "platform/shell/file_dialog.h"

#include <deque>
#include <mutex>

#include "platform/files/win_file.h"

struct ITEMIDLIST__ {
  std::wstring path;
  bool is_virtual = false;
};

namespace {

struct Answer {
  bool cancel = false;
  bool is_virtual = false;
  std::wstring path;
};

struct DialogState {
  std::mutex mu;
  std::deque<Answer> answers;
  std::vector<platform::FileDialogRequest> requests;
  platform::FileDialogAnswerer answerer;
  platform::FileDialogWords words;
};

DialogState& State() {
  static auto* s = new DialogState;
  return *s;
}

// Records the request and takes its answer (false: cancelled).
bool Ask(platform::FileDialogRequest request, Answer* out) {
  platform::FileDialogAnswerer answerer;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    request.words = s.words;
    s.requests.push_back(request);
    answerer = s.answerer;
    if (!answerer) {
      if (s.answers.empty()) return false;
      *out = s.answers.front();
      s.answers.pop_front();
      return !out->cancel;
    }
  }
  out->cancel = false;
  return answerer(request, &out->path);
}

std::vector<std::wstring> SplitFilter(const wchar_t* filter) {
  std::vector<std::wstring> parts;
  if (!filter) return parts;
  while (*filter) {
    std::wstring part(filter);
    parts.push_back(part);
    filter += part.size() + 1;
  }
  return parts;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::kOpenFile;
  request.owner = ofn->hwndOwner;
  request.flags = ofn->Flags;
  request.filter = SplitFilter(ofn->lpstrFilter);
  request.title = ofn->lpstrTitle ? ofn->lpstrTitle : L"";
  Answer answer;
  if (!Ask(request, &answer)) return FALSE;
  if (answer.path.size() + 1 > ofn->nMaxFile) return FALSE;
  if ((ofn->Flags & OFN_FILEMUSTEXIST) && !PathFileExistsW(answer.path)) return FALSE;
  std::copy(answer.path.begin(), answer.path.end(), ofn->lpstrFile);
  ofn->lpstrFile[answer.path.size()] = 0;
  return TRUE;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::kBrowseFolder;
  if (info) {
    request.owner = info->hwndOwner;
    request.flags = info->ulFlags;
    request.title = info->lpszTitle ? info->lpszTitle : L"";
  }
  Answer answer;
  if (!Ask(request, &answer)) return nullptr;
  return new ITEMIDLIST__{answer.path, answer.is_virtual};
}

BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE item, wchar_t* path) {
  if (!item || !path || item->is_virtual || item->path.empty() ||
      item->path.size() >= MAX_PATH) {
    if (path) path[0] = 0;
    return FALSE;
  }
  std::copy(item->path.begin(), item->path.end(), path);
  path[item->path.size()] = 0;
  return TRUE;
}

void CoTaskMemFree(void* memory) { delete static_cast<ITEMIDLIST__*>(memory); }

namespace platform {

void QueueFileDialogAnswer(const std::wstring& answer, bool virtual_item) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.push_back(Answer{false, virtual_item, answer});
}

void QueueFileDialogCancel() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.push_back(Answer{true, false, L""});
}

std::vector<FileDialogRequest> FileDialogRequests() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.requests;
}

void ClearFileDialogs() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.requests.clear();
  s.answers.clear();
}

void SetFileDialogWords(const FileDialogWords& words) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.words = words;
}

void SetFileDialogAnswerer(FileDialogAnswerer answerer) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answerer = std::move(answerer);
}

}  // namespace platform
