/*
 * Tests the intrusive lists, entry copying and event groups by walking their links in both
 * directions and by letting the lists free what they own.
 */
#include "engine/scan_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Walks the list forward and backward and checks that both walks and the count agree, so a broken
// prev link fails here.
std::vector<int> Categories(const ResultItemList& list) {
  std::vector<int> out;
  for (ScanResultItem* i = list.first; i; i = i->next) out.push_back(i->category);
  std::vector<int> backwards;
  // Inserting at the front turns the backward walk into forward order for the comparison.
  for (ScanResultItem* i = list.last; i; i = i->prev) backwards.insert(backwards.begin(), i->category);
  EXPECT_EQ(out, backwards) << "prev links disagree with next links";
  EXPECT_EQ(static_cast<std::int32_t>(out.size()), list.count);
  return out;
}

ScanResultItem* Item(int category) {
  auto* item = new ScanResultItem;
  item->category = category;
  return item;
}

TEST(ScanRecords, ResultListPushRemoveClear) {
  ResultItemList list;
  ScanResultItem* a = Item(1);
  ScanResultItem* b = Item(2);
  ScanResultItem* c = Item(3);
  list.PushFront(a);
  list.PushFront(b);
  list.PushFront(c);
  EXPECT_EQ((std::vector<int>{3, 2, 1}), Categories(list));
  EXPECT_TRUE(c->checked);
  EXPECT_FALSE(c->handled);

  // Removing the middle item returns the item that followed it; removing the tail returns null.
  EXPECT_EQ(a, list.Remove(b, true));  // middle: returns the follower
  EXPECT_EQ((std::vector<int>{3, 1}), Categories(list));
  EXPECT_EQ(nullptr, list.Remove(a, true));  // tail
  EXPECT_EQ((std::vector<int>{3}), Categories(list));
  // With delete_it false the item stays alive after unlinking, so the test frees it itself below.
  EXPECT_EQ(nullptr, list.Remove(c, false));  // head and last: kept alive when asked
  EXPECT_EQ(nullptr, list.first);
  EXPECT_EQ(nullptr, list.last);
  EXPECT_EQ(0, list.count);
  delete c;

  list.PushFront(Item(4));
  list.PushFront(Item(5));
  // Clear deletes the two items still linked and leaves an empty list.
  list.Clear();
  EXPECT_EQ(std::vector<int>{}, Categories(list));
}

TEST(ScanRecords, EntryCopyAndAppendOrder) {
  ScanEntryList list;
  auto* e = new ScanEntry;
  e->present = true;
  e->vcPackage = true;
  e->name = L"n";
  e->fullPath = L"C:\\f\\x.dll";
  e->folder = L"C:\\f\\";
  e->downloadKey = L"k";
  e->arguments = L"/q";
  list.Append(e);
  list.Append(new ScanEntry);
  EXPECT_EQ(e, list.first);
  EXPECT_EQ(e->next, list.last);
  EXPECT_EQ(2, list.count);

  // The copy lives on the stack and is never linked into a list.
  ScanEntry copy;
  copy.CopyFrom(e);
  EXPECT_TRUE(copy.present && copy.vcPackage && !copy.dotNet);
  EXPECT_EQ(L"n", copy.name);
  EXPECT_EQ(L"C:\\f\\x.dll", copy.fullPath);
  EXPECT_EQ(L"C:\\f\\", copy.folder);
  EXPECT_EQ(L"k", copy.downloadKey);
  EXPECT_EQ(L"/q", copy.arguments);
  // The flags and texts are copied, but the links are not.
  EXPECT_EQ(nullptr, copy.next);  // links are not copied
  // A null source leaves every field as it was.
  copy.CopyFrom(nullptr);
  EXPECT_EQ(L"n", copy.name);
}

TEST(ScanRecords, GroupKeepsNewestFirstAndOwnsRecordsAndTheirEntries) {
  EventGroupList groups;
  auto* group = new EventGroup;
  for (std::uint32_t t : {10u, 20u, 30u}) {
    auto* record = new EventErrorRecord;
    record->timeWritten = t;
    // Each entry is freed with its record by the record's destructor.
    record->entry = new ScanEntry;  // freed with the record (checked by the sanitizer build)
    group->AddNewest(record);
  }
  groups.PushFront(group);
  EXPECT_EQ(3, group->recordCount);
  EXPECT_EQ(30u, group->newest->timeWritten);
  EXPECT_EQ(10u, group->oldest->timeWritten);
  std::vector<std::uint32_t> newest_first, oldest_first;
  for (auto* r = group->newest; r; r = r->older) newest_first.push_back(r->timeWritten);
  for (auto* r = group->oldest; r; r = r->newer) oldest_first.push_back(r->timeWritten);
  EXPECT_EQ((std::vector<std::uint32_t>{30, 20, 10}), newest_first);
  EXPECT_EQ((std::vector<std::uint32_t>{10, 20, 30}), oldest_first);
  // Clearing the list deletes the group, which deletes its three records and their entries.
  groups.Clear();
  EXPECT_EQ(0, groups.count);
}

}  // namespace
