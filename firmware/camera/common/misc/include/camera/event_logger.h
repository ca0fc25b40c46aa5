// Per-frame event pages and their timing reports. A logger records, page
// by page (one page per frame), the time code of each of its events, and
// prints on request every page with its processing time and the frame
// deltas. The host starts, stops, pauses and resumes the loggers of the
// list by number (the channel controller's properties). In this firmware
// no logger is registered with the list, so the host's commands find
// nothing to report.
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

  // The recording state: 0 not recording, 1 running, 2 paused by the host.
  enum : uint8_t { kIdle = 0, kRunning = 1, kPaused = 2 };

  EventLogger(char const* name, CObject* parent, uint32_t eventCount, uint32_t pageCount, bool startPaused = false,
              bool resetOnResume = false);
  ~EventLogger() override;

  static void ShowEventLoggerList();
  static void ShowEventLoggerInfo(int);
  static void ReportAll();
  // Logger `number` of the list; null past the count or for an empty entry.
  static EventLogger* LoggerGet(uint32_t number);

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
  void Pause(bool paused) { recording = paused ? kIdle : kRunning; }
  // The host's pause of a running logger ("%s Paused"; else "%s is not
  // started yet") and resume of a paused one, reset first when it resets
  // on resume ("%s Resumed"; else "%s is already running yet").
  void Suspend();
  void Resume();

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
  uint8_t recording = kIdle, startPaused, started = 0, resetOnResume;
};
