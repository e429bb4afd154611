/*
 * Copies list entries and keeps each event group's records in a newest-first doubly linked chain
 * that the group frees.
 */
#include "engine/scan_records.h"

void ScanEntry::CopyFrom(const ScanEntry* other) {
  if (!other) return;
  present = other->present;
  vcPackage = other->vcPackage;
  dotNet = other->dotNet;
  name = other->name;
  fullPath = other->fullPath;
  folder = other->folder;
  downloadKey = other->downloadKey;
  arguments = other->arguments;
}

EventGroup::~EventGroup() {
  // Each record's older link is saved before the record is deleted, since the walk cannot read it
  // afterwards.
  for (EventErrorRecord* record = newest; record;) {
    EventErrorRecord* older_record = record->older;
    delete record;
    record = older_record;
  }
}

void EventGroup::AddNewest(EventErrorRecord* record) {
  record->newer = nullptr;
  record->older = newest;
  // The first record added also becomes the oldest.
  if (newest) newest->newer = record; else oldest = record;
  newest = record;
  ++recordCount;
}
