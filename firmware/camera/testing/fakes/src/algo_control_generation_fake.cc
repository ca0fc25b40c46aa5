/*
 * Fakes the ISP side of an algorithm control: the calls that would drive hardware or a flow become
 * lines of `log`, which a test reads back by prefix. Request ids come from the small pool `out`.
 * GetResource takes an id for a channel, the two SendReq methods note it in `submitted` with its
 * frame and step, TakeRequest looks it up there for the test, and ReturnIspClientReq puts it back.
 * An id stays out of the pool until that return, whether or not it was taken.
 */
#include "camera/fakes/algo_control_generation.h"

#include <cstdio>

namespace camera::fakes {

AlgoControlGeneration::AlgoControlGeneration(char const* name, int priority, unsigned long queueDepth,
                                             unsigned long channels, unsigned n)
    : CAlgoControl(name, nullptr, priority, queueDepth, channels), requests(n < kMaxRequests ? n : kMaxRequests) {}

unsigned AlgoControlGeneration::RequestsFree() const {
  unsigned n = 0;
  for (unsigned i = 0; i < requests; ++i) n += !out[i];
  return n;
}

// The match is anchored at the line's start, so "Req" does not find "StillReq" lines. "Process"
// does find "ProcessingPipeInit" as well; "Process " with the space tells them apart. An empty
// prefix gives the whole log.
std::vector<std::string> AlgoControlGeneration::Lines(std::string const& prefix) const {
  std::vector<std::string> lines;
  for (std::string const& l : log)
    if (l.compare(0, prefix.size(), prefix) == 0) lines.push_back(l);
  return lines;
}

// An entry without metadata is logged as frame 4294967295, which keeps it apart from a real frame
// 0. The new line is left last in `log`, and callers rely on that to append their " req=".
void AlgoControlGeneration::Record(char const* what, unsigned long ch, sAlgoEntry* entry) {
  char line[128];
  sAlgoFrameMeta const* m = Meta(entry);
  std::snprintf(line, sizeof line, "%s ch=%lu frame=%u pass=%u step=%u", what, ch, m ? m->tm.frame : 0xFFFFFFFFu,
                m ? AlgoMetaPass(m->tm.multiPassInfo) : 0u, m ? AlgoMetaStep(m->stepWord) : 0u);
  log.emplace_back(line);
}

void AlgoControlGeneration::Seen(unsigned long ch, sAlgoEntry* entry) {
  sAlgoFrameMeta const* m = Meta(entry);
  sFrameExtraInfo const* x = FrameExtra(entry);
  seen.push_back({m ? m->tm.multiPassInfo : 0u, m ? m->stepWord : 0u, ch < mChannelCount ? mChDescr[ch].gdcOn : uint8_t{0},
                  x ? x->flags : uint8_t{0}});
}

// Matches are given out in submission order, once each: when the video and the still flow both
// submitted the same channel, frame and step, the first call gets the earlier id and the second
// call the later one. 0xFFFF means no match is left.
uint32_t AlgoControlGeneration::TakeRequest(unsigned long ch, uint32_t frame, uint32_t step) {
  for (sSubmitted& s : submitted)
    if (!s.taken && s.ch == ch && s.frame == frame && s.step == step) {
      s.taken = true;
      return s.request;
    }
  return 0xFFFF;
}

void AlgoControlGeneration::StatsBuffFree(unsigned long, CBuffer**) { statsFreed++; }
void AlgoControlGeneration::ChannelInit(unsigned long ch) { log.push_back("ChannelInit ch=" + std::to_string(ch)); }

void AlgoControlGeneration::ChannelStatProcess(unsigned long ch, CBuffer**, sAlgoEntry* e, sAlgoStatReturn const* x) {
  Record("Stat", ch, e);
  log.back() += " req=" + std::to_string(x->requestId);
}

void AlgoControlGeneration::ChannelStatStillProcess(unsigned long ch, CBuffer**, sAlgoEntry* e,
                                                    sAlgoStatReturn const* x) {
  Record("StillStat", ch, e);
  log.back() += " req=" + std::to_string(x->requestId);
}

// The request id is the one GetResource left in the descriptor, so that call has to come first.
// The flow is marked up only while nothing has been sent on it; the count itself is not advanced
// here.
bool AlgoControlGeneration::SendReqToFlow(unsigned long ch, sAlgoEntry* e) {
  sAlgoControlChDescr* d = Descr(ch);
  if (d->sentVideo == 0) d->videoFlowUp = 1;
  sAlgoFrameMeta const* m = Meta(e);
  submitted.push_back({ch, m ? m->tm.frame : 0xFFFFFFFFu, m ? AlgoMetaStep(m->stepWord) : 0u, d->ispReqId, false});
  Record("Req", ch, e);
  log.back() += " req=" + std::to_string(d->ispReqId);
  return true;
}

bool AlgoControlGeneration::SendReqToStillFlow(unsigned long ch, sAlgoEntry* e) {
  sAlgoControlChDescr* d = Descr(ch);
  if (d->sentStill == 0) d->stillFlowUp = 1;
  sAlgoFrameMeta const* m = Meta(e);
  submitted.push_back({ch, m ? m->tm.frame : 0xFFFFFFFFu, m ? AlgoMetaStep(m->stepWord) : 0u, d->ispReqId, false});
  Record("StillReq", ch, e);
  log.back() += " req=" + std::to_string(d->ispReqId);
  return true;
}

void AlgoControlGeneration::ReturnIspClientReq(unsigned long ch, uint32_t request) {
  log.push_back("Return ch=" + std::to_string(ch) + " req=" + std::to_string(request));
  // The range test comes first so that an unknown id, such as TakeRequest's 0xFFFF, never indexes
  // `out`. Both an unknown id and one already back are counted, and the pool stays as it was.
  if (request >= requests || !out[request]) {
    doubleReturns++;
    return;
  }
  out[request] = false;
}

void AlgoControlGeneration::CreateHWDriver(unsigned long ch) { log.push_back("CreateHWDriver ch=" + std::to_string(ch)); }
void AlgoControlGeneration::ProcessingPipeInit(unsigned long ch) {
  log.push_back("ProcessingPipeInit ch=" + std::to_string(ch));
}
void AlgoControlGeneration::EnableComponent(unsigned long ch, int c, bool e) {
  log.push_back("EnableComponent ch=" + std::to_string(ch) + " c=" + std::to_string(c) + " on=" + std::to_string(e));
}
void AlgoControlGeneration::SetComponentRegion(unsigned long ch, int c, sBTRect const* r) {
  log.push_back("SetComponentRegion ch=" + std::to_string(ch) + " c=" + std::to_string(c) + " " +
                std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->width) + "," +
                std::to_string(r->height));
}
// Gives a cleared region whatever SetComponentRegion was told, and leaves no line in the log.
void AlgoControlGeneration::GetComponentRegion(unsigned long, int, sBTRect* r) { *r = {}; }

namespace {
std::string Corners(sAlgoTileRegion const& r) {
  return std::to_string(r.x0) + "," + std::to_string(r.y0) + "-" + std::to_string(r.x1) + "," + std::to_string(r.y1);
}
}  // namespace

void AlgoControlGeneration::ConfigDenseAFTile(unsigned long ch, unsigned set, sAlgoTileRegion const& r,
                                              uint32_t bottom) {
  log.push_back("DenseTiles ch=" + std::to_string(ch) + " set=" + std::to_string(set) + " " + Corners(r) +
                " bottom=" + std::to_string(bottom));
}
void AlgoControlGeneration::MapAFRoi2DenseAFTileGrid(unsigned long ch, unsigned set, uint16_t slot,
                                                     sAlgoTileRegion* r, uint16_t columns, uint16_t rows) {
  log.push_back("DenseMap ch=" + std::to_string(ch) + " set=" + std::to_string(set) + " slot=" + std::to_string(slot) +
                " " + Corners(*r) + " " + std::to_string(columns) + "x" + std::to_string(rows));
}

// Takes the lowest free id: with 0 out and 1 free, the channel gets 1. A channel that already
// holds one keeps it. When none is free nothing changes, so the caller has to look at
// `resourceHeld` to know whether it got one.
void AlgoControlGeneration::GetResource(unsigned long ch) {
  sAlgoControlChDescr* d = Descr(ch);
  if (d->resourceHeld) return;
  for (unsigned i = 0; i < requests; ++i)
    if (!out[i]) {
      out[i] = true;
      d->resourceHeld = 1;
      d->ispReqId = i;
      return;
    }
}

void AlgoControlGeneration::ChannelProcess(unsigned long ch, sAlgoEntry* e) {
  Record("Process", ch, e);
  Seen(ch, e);
}
void AlgoControlGeneration::ChannelMultiStepProcess(unsigned long ch, sAlgoEntry* e) {
  Record("Step", ch, e);
  Seen(ch, e);
}

}  // namespace camera::fakes
