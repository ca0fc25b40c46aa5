// Per-frame event pages and their timing reports. A logger records, page
// by page (one page per frame), the time code of each of its events, and
// prints on request every page with its processing time and the frame
// deltas. In this firmware no logger is registered with the list, so the
// host's commands find nothing to report.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class EventLogger : public CObject {
 public:
  static constexpr unsigned kNameSize = 32;
  static constexpr uint32_t kEmptyPage = 0xFFFFFFFFu;
  struct sEvent {
    uint32_t index, timeCode;
  };
  struct sPageInfo {
    sEvent* events;
    uint32_t pageId;
    uint32_t count;
    uint16_t flags;
  };

  EventLogger(char const* name, CObject* parent, uint32_t eventCount, uint32_t pageCount, bool startPaused = false);
  ~EventLogger() override;

  static void ShowEventLoggerList();
  static void ShowEventLoggerInfo(int);
  static void ReportAll();

  void Start();
  void Stop();
  void Reset();
  void Report();

  // Names event `index` (31 characters kept); false past the events or
  // while stopped.
  bool EventNameSet(uint32_t index, char const* name);
  // Records an event of frame `pageId` at `timeCode`: a new page id opens
  // the next page. False while stopped or paused, for an event index past
  // the names, or on a full page.
  bool EventPost(uint32_t pageId, uint32_t index, uint32_t timeCode);
  void Pause(bool paused) { recording = paused ? 0 : 1; }

  bool Started() const { return started != 0; }
  uint32_t PagesReceived() const { return pagesReceived; }

  static EventLogger** mEventLoggerList;
  static int32_t mEventLoggerCnt;
  static uint8_t mbAllPaused;

 private:
  void InitPages();
  void PrintEvents(sPageInfo const& p) const;

  sEvent* events = nullptr;
  sPageInfo* pages = nullptr;
  uint32_t currentPage = 0;
  uint32_t* counters = nullptr;
  uint32_t pagesReceived = 0;
  uint32_t eventCount, pageCount;
  uint32_t worstProcUs = 0;
  char (*names)[kNameSize] = nullptr;
  uint8_t recording = 0, startPaused, started = 0;
};
