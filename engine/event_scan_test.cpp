/*
 * Tests ReadEventLogErrors on logs written into the test machine, and EventPairing on hand-built
 * lists. Describe flattens a group list into "Source:time,..." strings and checks that each
 * group's chain is consistent. Entry and Pair build the lists and drain the pairing, deleting
 * every copy because the caller owns it. The read tests cover the type filter, handled records,
 * reads over many blocks, case folding of sources, and failures. The pairing tests cover list
 * order, one entry per package, the fallbacks and stop.
 */
#include "engine/event_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/handled_events.h"
#include "platform/machine/event_log.h"
#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

using Rec = platform::EventRecordSpec;


// "Source:t1,t2" per group, in list order, records newest first.
std::vector<std::string> Describe(const EventGroupList& groups) {
  std::vector<std::string> out;
  for (const EventGroup* g = groups.first; g; g = g->next) {
    std::string line(g->sourceName.begin(), g->sourceName.end());
    line += ":";
    int n = 0;
    for (const EventErrorRecord* r = g->newest; r; r = r->older, ++n) {
      line += (n ? "," : "") + std::to_string(r->timeWritten);
      // Reading never pairs, so every record's entry must still be null.
      EXPECT_EQ(nullptr, r->entry);
    }
    // recordCount must equal the length of the chain from newest to oldest.
    EXPECT_EQ(n, g->recordCount);
    // The oldest record must end the chain.
    if (g->oldest) {
      EXPECT_EQ(nullptr, g->oldest->older);
    }
    out.push_back(line);
  }
  return out;
}

TEST(EventScanRead, GroupsErrorsBySourceNewestFirst) {
  testsupport::TestMachine machine;
  // 100 opens "Application Error"; the warning, information and audit-failure records are dropped;
  // 102 opens "Application Hang" at the front; 104 joins the first group despite its case, so
  // three records count.
  ASSERT_TRUE(platform::WriteEventLog(
      L"Application",
      {Rec(EVENTLOG_ERROR_TYPE, 100, L"Application Error"), Rec(EVENTLOG_WARNING_TYPE, 101, L"Application Error"),
       Rec(EVENTLOG_ERROR_TYPE, 102, L"Application Hang"), Rec(EVENTLOG_INFORMATION_TYPE, 103, L"Other"),
       Rec(EVENTLOG_ERROR_TYPE, 104, L"APPLICATION ERROR"), Rec(EVENTLOG_AUDIT_FAILURE, 105, L"Audit")},
      false));
  EventGroupList groups;
  std::int32_t count = 0;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(ReadEventLogErrors(L"Application", {}, &groups, &count, stop));
  // The source whose first error came last leads; the later error of a source is its newest.
  EXPECT_EQ(std::vector<std::string>({"Application Hang:102", "Application Error:104,100"}), Describe(groups));
  EXPECT_EQ(3, count);
}

TEST(EventScanRead, HandledRecordsAreSkippedThroughTheFile) {
  testsupport::TestMachine machine;
  ASSERT_TRUE(platform::WriteEventLog(
      L"System",
      {Rec(1, 0x80000005u, L"Disk"), Rec(1, 0x80000005u, L"Service Control Manager"), Rec(1, 7, L"Disk"),
       Rec(1, 0xFFFFFFFFu, L"Disk"), Rec(1, 8, L"Disk")},
      false));
  const std::wstring path = HandledEventsFile::PathFor(L"C:\\users\\user\\AppData\\Local\\Temp\\", L"");
  {
    HandledEventsFile::Appender out(path);
    out.Append(0x80000005u);  // written as a negative number
    // 0xFFFFFFFF is marked handled too, which drops the Disk record written at that time.
    out.Append(0xFFFFFFFFu);
  }
  std::map<DWORD, bool> handled;
  HandledEventsFile::Read(path, &handled);
  handled[8] = false;  // an entry that is not marked true does not count
  EventGroupList groups;
  std::int32_t count = 0;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(ReadEventLogErrors(L"System", handled, &groups, &count, stop));
  // Both records of the handled second go, whatever their source.
  EXPECT_EQ(std::vector<std::string>({"Disk:8,7"}), Describe(groups));
  EXPECT_EQ(2, count);
}

TEST(EventScanRead, ManyBlocksAndARecordLargerThanTheBuffer) {
  testsupport::TestMachine machine;
  std::vector<Rec> records;
  // Alternating sources: i = 0 creates "Even" first, then i = 1 pushes "Odd" in front of it, and
  // Odd holds the odd times from 1001 to 3999.
  for (DWORD i = 0; i < 3000; ++i) records.push_back(Rec(1, 1000 + i, i % 2 ? L"Odd" : L"Even"));
  Rec huge(1, 9999, L"Huge");
  // 70000 wide characters do not fit the 0xFFFF-byte buffer, so that read fails and ends the loop
  // before "After" is reached.
  huge.strings.assign(1, std::wstring(70000, L'x'));
  records.push_back(huge);
  records.push_back(Rec(1, 10000, L"After"));
  ASSERT_TRUE(platform::WriteEventLog(L"Application", records, false));

  EventGroupList groups;
  std::int32_t count = 5;  // the reader adds to the category's count
  std::atomic<bool> stop{false};
  EXPECT_TRUE(ReadEventLogErrors(L"Application", {}, &groups, &count, stop));
  ASSERT_EQ(2, groups.count);
  EXPECT_EQ(L"Odd", groups.first->sourceName);
  EXPECT_EQ(1500, groups.first->recordCount);
  EXPECT_EQ(3999u, groups.first->newest->timeWritten);
  EXPECT_EQ(1001u, groups.first->oldest->timeWritten);
  EXPECT_EQ(1500, groups.last->recordCount);
  EXPECT_EQ(3005, count);  // nothing from the huge record on
}

TEST(EventScanRead, SourcesThatDifferOnlyInTheCaseOfAnyLetterShareAGroup) {
  testsupport::TestMachine machine;  // code page 1252: the sources below are all in it
  // Groups open at 100, 102 and 103, each pushed to the front, so "STRASSE" leads; 101 and 104
  // join the group opened at 100.
  ASSERT_TRUE(platform::WriteEventLog(
      L"Application",
      {Rec(EVENTLOG_ERROR_TYPE, 100, L"Événement Œuvre Ÿ"), Rec(EVENTLOG_ERROR_TYPE, 101, L"événement œuvre ÿ"),
       Rec(EVENTLOG_ERROR_TYPE, 102, L"Straße"), Rec(EVENTLOG_ERROR_TYPE, 103, L"STRASSE"),
       Rec(EVENTLOG_ERROR_TYPE, 104, L"ÉVÉNEMENT ŒUVRE Ÿ")},
      false));
  EventGroupList groups;
  std::int32_t count = 0;
  std::atomic<bool> stop{false};
  ASSERT_TRUE(ReadEventLogErrors(L"Application", {}, &groups, &count, stop));
  std::vector<std::pair<std::wstring, std::vector<DWORD>>> got;
  for (const EventGroup* g = groups.first; g; g = g->next) {
    got.push_back({g->sourceName, {}});
    for (const EventErrorRecord* r = g->newest; r; r = r->older) got.back().second.push_back(r->timeWritten);
  }
  // "ß" is no "SS" to Windows: those two stay apart.
  const std::vector<std::pair<std::wstring, std::vector<DWORD>>> want = {
      {L"STRASSE", {103}}, {L"Straße", {102}}, {L"Événement Œuvre Ÿ", {104, 101, 100}}};
  EXPECT_EQ(want, got);
  EXPECT_EQ(5, count);
}

TEST(EventScanRead, FailuresAndStop) {
  testsupport::TestMachine machine;
  ASSERT_TRUE(platform::WriteEventLog(L"Application", {Rec(1, 1, L"a")}, false));
  EventGroupList groups;
  std::int32_t count = 0;
  // With `stop` already set, the call returns false before it opens the log.
  std::atomic<bool> stop{true};
  EXPECT_FALSE(ReadEventLogErrors(L"Application", {}, &groups, &count, stop));
  stop = false;
  platform::SetHook(L"FailOpenEventLog", true);
  // A failed open also returns false and leaves the groups and the count untouched.
  EXPECT_FALSE(ReadEventLogErrors(L"Application", {}, &groups, &count, stop));
  platform::SetHook(L"FailOpenEventLog", false);
  EXPECT_EQ(0, groups.count);
  EXPECT_EQ(0, count);
  // An empty or missing log opens and gives nothing.
  EXPECT_TRUE(ReadEventLogErrors(L"System", {}, &groups, &count, stop));
  EXPECT_EQ(0, groups.count);
  // Category 4 reads the Application log and category 5 the System log.
  EXPECT_EQ(L"Application", EventLogNameFor(4));
  EXPECT_EQ(L"System", EventLogNameFor(5));
}

ScanEntry* Entry(ScanEntryList& list, const std::wstring& name, bool vc = false) {
  auto* e = new ScanEntry;
  e->name = name;
  e->fullPath = L"C:\\Windows\\System32\\" + name;
  e->vcPackage = vc;
  list.Append(e);
  return e;
}

std::vector<std::wstring> Pair(EventPairing& pairing, int n) {
  std::vector<std::wstring> names;
  for (int i = 0; i < n; ++i) {
    ScanEntry* copy = pairing.NextMissingEntry();
    names.push_back(copy->name);
    // The copy is detached from the list: its next is null rather than the list's link.
    EXPECT_EQ(nullptr, copy->next);
    // The caller owns every entry that NextMissingEntry returns.
    delete copy;
  }
  return names;
}

TEST(EventScanPairing, ListOrderOneEntryPerPackage) {
  ScanEntryList dx, runtime, system;
  Entry(dx, L"D0");  // present
  Entry(dx, L"D1");
  Entry(runtime, L"R", true);   // R1
  Entry(runtime, L"R", true);   // R2: the same package
  Entry(runtime, L"N0");        // present
  Entry(system, L"S1");
  Entry(system, L"S2");         // present
  std::vector<std::wstring> tested;
  std::atomic<bool> stop{false};
  EventPairing pairing(dx, runtime, system,
                       [&](ScanEntry* e) {
                         tested.push_back(e->name);
                         // D0, N0 (names ending in '0') and S2 are present.
                         e->present = e->name.back() == L'0' || e->name == L"S2";
                         return e->present;
                       },
                       stop);
  // D0 is present, so D1 is taken; the first R is taken and the second is skipped as the same
  // package; N0 is present; S1 is taken; S2 is present and the system cursor runs out, so calls
  // four and five fall back to S1.
  EXPECT_EQ(std::vector<std::wstring>({L"D1", L"R", L"S1", L"S1", L"S1"}), Pair(pairing, 5));
  // Each entry is tested once as its cursor passes it; the fallback copies are not tested.
  EXPECT_EQ(std::vector<std::wstring>({L"D0", L"D1", L"R", L"R", L"N0", L"S1", L"S2"}), tested);
  EXPECT_TRUE(dx.first->present);  // the test writes the entry itself
}

TEST(EventScanPairing, FallbacksWhenNothingIsMissing) {
  std::atomic<bool> stop{false};
  auto all_present = [](ScanEntry* e) { return e->present = true; };
  {
    ScanEntryList dx, runtime, system;
    Entry(dx, L"D1");
    EventPairing pairing(dx, runtime, system, all_present, stop);
    // With no system entries, the fallback is the first DirectX entry, repeated on every call.
    EXPECT_EQ(std::vector<std::wstring>({L"D1", L"D1"}), Pair(pairing, 2));
  }
  {
    ScanEntryList dx, runtime, system;
    Entry(dx, L"D1");
    Entry(system, L"S1");
    EventPairing pairing(dx, runtime, system, all_present, stop);
    // The first system entry is preferred over the first DirectX entry.
    EXPECT_EQ(std::vector<std::wstring>({L"S1"}), Pair(pairing, 1));
  }
  {
    ScanEntryList dx, runtime, system;
    EventPairing pairing(dx, runtime, system, all_present, stop);
    // With every list empty, a default-constructed entry comes back.
    ScanEntry* empty = pairing.NextMissingEntry();
    EXPECT_TRUE(empty->name.empty() && empty->fullPath.empty() && !empty->vcPackage && !empty->present);
    delete empty;
  }
}

TEST(EventScanPairing, StopHandsOutTheCursorsEntriesUntested) {
  ScanEntryList dx, runtime, system;
  Entry(dx, L"D0");
  Entry(runtime, L"R", true);
  Entry(runtime, L"R", true);
  std::atomic<bool> stop{true};
  int tests = 0;
  EventPairing pairing(dx, runtime, system, [&](ScanEntry*) { ++tests; return true; }, stop);
  // Under stop, the second R is handed out as well, since neither the presence test nor the
  // package check runs.
  EXPECT_EQ(std::vector<std::wstring>({L"D0", L"R", L"R"}), Pair(pairing, 3));
  EXPECT_EQ(0, tests);
}

}  // namespace
