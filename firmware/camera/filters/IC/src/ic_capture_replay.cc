// The capture's replay: command 192 takes a request (its sender waits
// for the replay's end while the channel streams and the replay does not
// loop), 193 answers the input values the replayed metadata gave, the
// capture's stop ends a replay.
#include "camera/ic_capture_oska.h"
#include "camera/ic_replay.h"
#include "yomble/rtxc/io_object.h"

struct CICReplayCaptureHost : CICReplayRpcHost {
  explicit CICReplayCaptureHost(CImageCaptureOska* f) : filter(f) {}
  static void* operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
  static void operator delete(void* p) noexcept { _yombleFree(p); }

  char const* Name() const override { return filter->Name(); }
  int DbgLevel() const override { return filter->DbgLevelGet(); }
  bool Streaming() override { return filter->Streaming(); }
  void MainPost(int event) override { filter->ReplayMainPost(event); }
  // The running replay's sender first, then the pending one's.
  void Acknowledge() override {
    CIOObject::CmdDetachedAcknowledge(tokens[0]);
    tokens[0] = tokens[1];
    tokens[1] = nullptr;
  }
  void Release() {
    CIOObject::CmdDetachedAcknowledge(tokens[0]);
    CIOObject::CmdDetachedAcknowledge(tokens[1]);
    tokens[0] = tokens[1] = nullptr;
  }

  CImageCaptureOska* filter;
  sCIOObjectCmd* tokens[2] = {};
};

void CImageCaptureOska::ReplayMainPost(int event) { MainPost(event); }

unsigned long CImageCaptureOska::CmdReplay(CICCmdView& cmd) {
  sICReplayCommand c{};
  if (!cmd.Get(0, &c)) return kRefused;
  if (!replay) {
    replayHost = new CICReplayCaptureHost(this);
    replay = replayHost ? new CICReplay(replayHost) : nullptr;
    if (!replay) return kRefused;
  }
  if (replay->Request(&c) != 0) return kRefused;
  // While streaming, a replay that ends releases its sender then.
  if (streaming && !c.loop && !CmdIsDetached()) {
    unsigned const slot = replay->State() == CICReplay::kPending ? 1 : 0;
    replayHost->tokens[slot] = CmdDetach();
  }
  return 0;
}

unsigned long CImageCaptureOska::CmdReplayPixelFormatGet(CICCmdView& cmd) {
  uint32_t* out[4] = {};
  if (!cmd.Get(0, out, sizeof out) || !out[0] || !out[1] || !out[2] || !out[3]) return kRefused;
  *out[0] = replay ? replay->RawFormat() : 0;
  *out[1] = replay ? replay->Pack() : 0;
  *out[2] = replay && replay->Compand() ? 1u : 0u;
  *out[3] = replay ? replay->Compand() : 0;
  return 0;
}

void CImageCaptureOska::ReplayStop() {
  if (replay) replay->Stop();
}

void CImageCaptureOska::ReplayRelease() {
  if (replayHost) replayHost->Release();
  delete replay;
  replay = nullptr;
  delete replayHost;
  replayHost = nullptr;
}
