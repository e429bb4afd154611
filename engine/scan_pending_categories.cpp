// Categories 4 and 5 (the event-log scan) and 6 (the manual scan) are scanned in files of their
// own. Until those are part of the build, a scan of them reports its start and end and finds
// nothing.
#include "engine/dll_scanner.h"

void CDllScanner::ScanEventCategory(ScanCategory category) {
  ReportProgress(category, 0, 0, 0, L"", false, false);
  if (stopFlag) return;
  ReportProgress(category, 0, 0, category == kScanCrashes ? crashRecordCount : systemErrorRecordCount,
                 L"", true, false);
}

void CDllScanner::ScanManualTarget() {}
