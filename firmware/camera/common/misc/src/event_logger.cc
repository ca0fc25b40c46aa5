/*
 * Records time-stamped events into a ring of pages and prints timing figures from them. Start
 * allocates the event, page, name and counter arrays and Stop frees them, so posting, naming,
 * resetting and reporting test `started` first. EventPost appends to the current page and moves to
 * the next one when the page id changes, overwriting the oldest page once the ring is full. Report
 * walks the ring from oldest to newest and prints each page's events with the deltas between
 * pages. ReportAll raises a flag shared by the loggers, so EventPost refuses events while the
 * reports print.
 */
#include "camera/event_logger.h"

#include <cstring>

#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

EventLogger** EventLogger::mEventLoggerList = nullptr;
int32_t EventLogger::mEventLoggerCnt = 0;
uint8_t EventLogger::mbAllPaused = 0;

namespace {
// Time codes in microseconds, at the board configuration's clock.
int32_t Us(uint32_t ticks) { return static_cast<int32_t>(ClockToMicroSecondConvert(ticks)); }
// Gives the distance in either order, 60 for 100 and 160 as for 160 and 100, since events are
// stored in posting order whatever their time codes.
uint32_t AbsDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
// Frame deltas wrap with the 32-bit time code.
uint32_t WrapDiff(uint32_t later, uint32_t earlier) { return later - earlier; }
}  // namespace

// A count of zero becomes 1, because page positions are taken modulo `pageCount`. The arrays do
// not exist until Start.
EventLogger::EventLogger(char const* name, CObject* parent, uint32_t eventCount_, uint32_t pageCount_, bool paused,
                         bool reset)
    : CObject(name, parent), eventCount(eventCount_ ? eventCount_ : 1), pageCount(pageCount_ ? pageCount_ : 1),
      startPaused(paused ? 1 : 0), resetOnResume(reset ? 1 : 0) {}

EventLogger::~EventLogger() {
  if (started) Stop();
}

void EventLogger::ShowEventLoggerList() { CLogger::Print("EventLogger is not enabled!\n"); }
void EventLogger::ShowEventLoggerInfo(int) { CLogger::Print("EventLogger is not enabled!\n"); }

EventLogger* EventLogger::LoggerGet(uint32_t number) {
  if (!mEventLoggerList || mEventLoggerCnt <= 0 || number >= static_cast<uint32_t>(mEventLoggerCnt)) return nullptr;
  return mEventLoggerList[number];
}

// Needs the arrays allocated. Each page gets a fixed slice of `events`: with `eventCount` 8, page
// 2 starts at event 16. Names and counters are left to the caller.
void EventLogger::InitPages() {
  std::memset(events, 0, sizeof(sEvent) * pageCount * eventCount);
  for (uint32_t p = 0; p < pageCount; ++p) pages[p] = {events + p * eventCount, kEmptyPage, 0, 0};
  recording = startPaused ? kIdle : kRunning;
}

void EventLogger::Start() {
  if (started) {
    CLogger::Print("%s is already started\n", Name());
    return;
  }
  events = new sEvent[uint64_t{pageCount} * eventCount];
  pages = new sPageInfo[pageCount];
  names = new char[eventCount][kNameSize]();
  counters = new uint32_t[eventCount]();
  InitPages();
  currentPage = pagesReceived = worstProcUs = 0;
  started = 1;
  CLogger::Print("%s started\n", Name());
}

void EventLogger::Stop() {
  if (!started) {
    CLogger::Print("%s is not started yet\n", Name());
    return;
  }
  delete[] events;
  delete[] pages;
  delete[] names;
  delete[] counters;
  events = nullptr;
  pages = nullptr;
  names = nullptr;
  counters = nullptr;
  started = 0;
  CLogger::Print("%s stopped\n", Name());
}

// The names are wiped along with the events, so they have to be set again with EventNameSet, also
// after a Resume that resets.
void EventLogger::Reset() {
  if (!started) return;
  InitPages();
  std::memset(names, 0, sizeof(*names) * eventCount);
  std::memset(counters, 0, sizeof(uint32_t) * eventCount);
  currentPage = pagesReceived = worstProcUs = 0;
}

// The pages keep their contents, so Report can still print them while the logger is paused.
void EventLogger::Suspend() {
  if (!started || recording != kRunning) {
    CLogger::Print("%s is not started yet\n", Name());
    return;
  }
  recording = kPaused;
  CLogger::Print("%s Paused\n", Name());
}

void EventLogger::Resume() {
  if (!started || recording != kPaused) {
    CLogger::Print("%s is already running yet\n", Name());
    return;
  }
  // The reset first: it would leave a logger that starts paused idle.
  if (resetOnResume) Reset();
  recording = kRunning;
  CLogger::Print("%s Resumed\n", Name());
}

bool EventLogger::EventNameSet(uint32_t index, char const* name) {
  if (!started || index >= eventCount || !name) return false;
  std::strncpy(names[index], name, kNameSize - 1);
  // strncpy writes no terminator when the name fills the whole limit.
  names[index][kNameSize - 1] = 0;
  return true;
}

bool EventLogger::EventPost(uint32_t pageId, uint32_t index, uint32_t timeCode) {
  if (!started || recording != kRunning || mbAllPaused || index >= eventCount || pageId == kEmptyPage) return false;
  sPageInfo* p = &pages[currentPage];
  // The id is compared with the current page only, so posts with ids 5, 6, 5 fill three pages. The
  // very first post finds an empty page and uses it without advancing.
  if (p->pageId != pageId) {
    if (p->pageId != kEmptyPage) {
      // The page ends: its processing time counts towards the worst.
      if (p->count) {
        uint32_t const proc = static_cast<uint32_t>(Us(AbsDiff(p->events[p->count - 1].timeCode, p->events[0].timeCode)));
        if (proc > worstProcUs) worstProcUs = proc;
      }
      currentPage = (currentPage + 1) % pageCount;
      p = &pages[currentPage];
    }
    *p = {p->events, pageId, 0, 0};
    ++pagesReceived;
  }
  // `eventCount` is also a page's capacity: with 3, a fourth post to the same page is dropped and
  // not counted, even when it repeats an index.
  if (p->count >= eventCount) return false;
  p->events[p->count++] = {index, timeCode};
  ++counters[index];
  return true;
}

void EventLogger::PrintEvents(sPageInfo const& p) const {
  // Starts at the second event, because the callers print the first one in the page's header line.
  for (uint32_t k = 1; k < p.count; ++k) {
    sEvent const& e = p.events[k];
    CLogger::Print("\t %s @%d us delta=%d us, diff=%d us\n", names[e.index], Us(e.timeCode),
                   Us(AbsDiff(e.timeCode, p.events[k - 1].timeCode)), Us(AbsDiff(e.timeCode, p.events[0].timeCode)));
  }
}

void EventLogger::Report() {
  if (!started || pagesReceived == 0) {
    CLogger::Print("No event is recorded yet!\n\n");
    return;
  }
  auto const partial = [&](sPageInfo const& p, sPageInfo const* previous) {
    if (!p.count) return;
    uint32_t const first = p.events[0].timeCode;
    uint32_t const in = previous && previous->count ? WrapDiff(first, previous->events[0].timeCode) : 0;
    CLogger::Print("pageId=%#x %s @%d us, inFrmDelta=%d us\n", p.pageId, names[p.events[0].index], Us(first), Us(in));
    PrintEvents(p);
  };
  if (pagesReceived == 1) {
    partial(pages[currentPage], nullptr);
    return;
  }
  CLogger::Print("\n");
  CLogger::Print("::ReportStart %s (%s):\n", Name(), Parent() ? Parent()->Name() : "");
  bool const wrapped = pagesReceived > pageCount;
  uint32_t const held = wrapped ? pageCount : pagesReceived;
  // Once the ring has wrapped, the page after the current one is the oldest. With 4 pages and 6
  // received, the current page is 1, so the walk takes pages 2, 3 and 0 and then prints page 1.
  uint32_t const oldest = wrapped ? (currentPage + 1) % pageCount : 0;
  uint64_t procSum = 0, outSum = 0;
  uint32_t complete = 0;
  sPageInfo const* previous = nullptr;
  // Stops short of the current page, which may still be filling: it is printed last and stays out
  // of the averages.
  for (uint32_t n = 0; n + 1 < held; ++n) {
    sPageInfo const& p = pages[(oldest + n) % pageCount];
    if (!p.count) continue;
    uint32_t const first = p.events[0].timeCode, last = p.events[p.count - 1].timeCode;
    bool const hasPrevious = previous && previous->count;
    uint32_t const in = hasPrevious ? WrapDiff(first, previous->events[0].timeCode) : 0;
    uint32_t const out = hasPrevious ? WrapDiff(last, previous->events[previous->count - 1].timeCode) : 0;
    CLogger::Print("pageId=%#x %s @%d us procTime=%d us, inFrmDelta=%d us, outFrmDelta=%d us\n", p.pageId,
                   names[p.events[0].index], Us(first), Us(AbsDiff(last, first)), Us(in), Us(out));
    PrintEvents(p);
    // A page at a time, so that a long report does not flood the log.
    KS_delay(0, 2);
    procSum += static_cast<uint32_t>(Us(AbsDiff(last, first)));
    if (hasPrevious) outSum += static_cast<uint32_t>(Us(out));
    ++complete;
    previous = &p;
  }
  partial(pages[currentPage], previous);
  // The first complete page has no predecessor, so 4 complete pages give 3 output deltas to
  // average.
  CLogger::Print(
      "::ReportEnd Processing Time Stat: %d Recvd, AveProcTime=%d us, AveOutFrmDelta=%d us, WorstProcTime=%d us\n\n",
      static_cast<int>(pagesReceived), complete ? static_cast<int>(procSum / complete) : 0,
      complete > 1 ? static_cast<int>(outSum / (complete - 1)) : 0, static_cast<int>(worstProcUs));
}

void EventLogger::ReportAll() {
  mbAllPaused = 1;
  for (int32_t k = 0; k < mEventLoggerCnt; ++k)
    if (EventLogger* l = mEventLoggerList ? mEventLoggerList[k] : nullptr)
      if (l->pagesReceived) {
        // A logger at a time, so that the reports do not flood the log.
        KS_delay(0, 2);
        l->Report();
      }
  mbAllPaused = 0;
}
