// The update checker: the remote switch file cd.dat, the daily check for a newer patch library,
// a newer archive of scan lists and a newer program version, and the setup to start at exit.
//
// One global object (TheUpdate()). At most once per day of the month its worker downloads
// "cd.cab" as "cd.dat" into the AppData folder, sends the install and daily statistics actions,
// fetches and loads a newer patch library (only when its Authenticode signature verifies and
// its own version resource is newer than the patch in place),
// fetches and unpacks a newer list archive into the data folder, and, when automatic update is
// on and a newer program version is announced, posts WM_UPDATE_READY to the notify window.
// Every network or file failure is silent: the step is skipped and tried again another day.
//
// The worker shares its state with the object by reference, so the object can go (at exit)
// while a check still runs; the destructor waits a bounded time for the check to stop between
// two steps.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/thread.h"
#include "platform/kernel/win_types.h"

struct HWND__;
using HWND = HWND__*;

// Posted to the notify window when automatic update is on and a newer version is announced.
constexpr UINT WM_UPDATE_READY = 1024 + 8;

class CUpdate {
 public:
  CUpdate();
  virtual ~CUpdate();
  CUpdate(const CUpdate&) = delete;
  CUpdate& operator=(const CUpdate&) = delete;

  // Downloads the cd.cab URL to "cd.dat" in the AppData folder; a failed download keeps the
  // cd.dat there was.
  virtual void DownloadCdDat();

  // Starts the daily check unless one ran today (day of the month of "UpdateDay"). Stores the
  // notify window in any case; writes today's day before the worker starts. True only when a
  // worker was started; false when none was due or no thread could be had.
  bool StartCheck(HWND notify_window);
  // Asks a running check to stop between two steps and waits up to `ms` for it and for a
  // running version query (together). True when neither runs any more. The program's end calls
  // it before the object goes.
  bool StopCheck(DWORD ms);
  // True while the worker runs; once it has ended, gives up its handle and returns false.
  bool IsCheckRunning();

  // The [Config] switches of cd.dat, read anew at every call (a missing file or key gives 1).
  int GetNetSwitch();
  int GetSendUaaSwitch();
  int GetOpenTutorialSwitch();
  int GetOpenUninstallFeedbackSwitch();
  int GetToolboxSwitch();

  // The four-part version of the running program ("%d.%d.%d.%d", cached on first use), or with
  // `short_form` the short version text of the identity values ("%d.%d%d").
  std::wstring GetVersionText(bool short_form);

  // Whether newversion.htm announces a version newer than the running one. False on any failure.
  bool HasNewVersion();
  // The version newversion.htm announced when a check last found one newer than the running
  // program (the daily check, HasNewVersion or a version query); empty while none has. The
  // update dialog shows it. Any thread.
  std::wstring GetAnnouncedVersion();

  // The question of the main menu: on a worker of this object, whether newversion.htm announces
  // a newer version. The answer is posted to `notify_window` as `message`, wParam 1 (newer) or 0
  // (not newer, or no answer within the transport's own time limits). False when no worker
  // could be had. The worker holds only what it shares with this object, and StopCheck waits
  // for it as for the daily check.
  bool StartVersionQuery(HWND notify_window, UINT message);

  // User Config.ini [main] HasNewInstaller is nonzero and the setup file is in the AppData folder.
  bool HasPendingInstaller();
  // Takes a private copy of the pending setup (platform/process/private_copy.h) and checks it:
  // signed by a trusted publisher and of a version of its own (its version resource) newer than
  // the running program. Only then asks whether to install it; on yes starts that copy and
  // returns true. Otherwise false (the setup file stays). What starts is what was checked,
  // whatever becomes of the file while the question is open.
  bool RunPendingInstaller();

  // The update dialog has downloaded a setup: takes its private copy now and, when the copy
  // passes the checks of RunPendingInstaller, starts it when the object goes (at exit).
  void RequestSetupAtExit();
  // Starts the setup taken for the end now; once (the destructor after it starts nothing). The
  // end calls it itself when it leaves the object to the process end.
  void StartSetupAtExit();

  // The value that a tagged version file writes as KEY, one character, "<#", VALUE, "#>".
  // Only the first occurrence of the key counts; anything else gives an empty text.
  static std::wstring ParseTaggedValue(const std::wstring& text, const std::wstring& key);

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::ThreadHandle thread_;
  platform::ThreadHandle query_thread_;
};

// Unpacks every file of a zip archive to `target_prefix` + the entry's name; true when the
// archive was walked to its end. The engine's unpack walk serves (the data-list unpacking of
// CDllFileInfo), handed over at start-up because the core may not call into the engine; without
// one the archive stays for a later check. The check unpacks into a folder beside the lists and
// then moves each list over its old copy, so the scanner never reads a half-written list and a
// damaged archive leaves the old lists as they were.
using ListArchiveUnpacker = bool (*)(const std::wstring& zip_path, const std::wstring& target_prefix);
void SetListArchiveUnpacker(ListArchiveUnpacker unpack);

// The one update checker: the one start-up made (InstallUpdate), else one made on first use
// that is never destroyed.
CUpdate& TheUpdate();
// Makes `update` the one checker (nullptr: back to the first-use one). Start-up only.
void InstallUpdate(CUpdate* update);

// The [Config] switch `key` of the cd.dat file at `cd_dat_path` (1 when the file or key is
// missing). Workers that may outlive the update object read their switch with this and the path
// they took when they started.
int ReadCdDatSwitch(const std::wstring& cd_dat_path, const wchar_t* key);
