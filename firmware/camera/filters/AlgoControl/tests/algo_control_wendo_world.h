// The world of a test of the newest generation's algorithm control on the
// kernel: a recording engine client (a request pool that can run dry, the
// sections and pipe selects handed to each request, tables, drivers), a
// recording back-end scaler driver, a recording flow with scriptable
// statuses, the filter with its set-ups recorded, frame pipes and buffer
// stores for frames, bundles and statistics, and pipes on the 3A pins.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/algo_control_wendo.h"
#include "camera/dist_drv.h"
#include "camera/fakes/time_machine_out.h"
#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"

namespace wendo_testing {

inline std::string Fmt(char const* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(char const* f, ...) {
  char line[256];
  va_list a;
  va_start(a, f);
  std::vsnprintf(line, sizeof line, f, a);
  va_end(a);
  return line;
}

struct NoiRec : IAlgoNoiDriver {
  std::vector<std::string> log;
  void CTFConfig(uint16_t a, uint16_t b, bool flag, bool second, uint32_t mode) override {
    log.push_back(Fmt("CTFConfig(%u,%u,%d,%d,%u)", a, b, flag, second, mode));
  }
  void CTFBypass(bool on) override { log.push_back(Fmt("CTFBypass(%d)", on)); }
  void CTFChromaCoeffInOutSet(int8_t const* in, int8_t const* out) override {
    log.push_back(Fmt("Chroma(%d,%d,%d/%d,%d,%d,%d,%d)", in[0], in[1], in[2], out[0], out[1], out[2], out[3], out[4]));
  }
};

struct RawRec : IAlgoRawDriver {
  std::vector<std::string> log;
  uint32_t lut[257] = {};
  void FPNRBypass(bool on) override { log.push_back(Fmt("FPNRBypass(%d)", on)); }
  void BLCGainSet(uint32_t k, uint32_t c, uint16_t g) override { log.push_back(Fmt("Gain%u(%u,%u)", k, c, g)); }
  void BLCOffsetsSet(uint32_t k, uint32_t c, uint32_t in, uint32_t out) override {
    log.push_back(Fmt("Offsets%u(%u,%#x,%#x)", k, c, in, out));
  }
  void BLCEnable(uint32_t k, bool on) override { log.push_back(Fmt("Enable%u(%d)", k, on)); }
  void SLinMemAccess(uint32_t k, uint32_t c, uint32_t* d, uint32_t start, uint32_t n, bool wr) override {
    log.push_back(Fmt("Lut%u(%u,%u,%u,%d)", k, c, start, n, wr));
    if (wr && start + n <= 257) std::memcpy(lut + start, d, n * sizeof *d);
  }
  void SLINBypass(uint32_t k, bool on) override { log.push_back(Fmt("SlinBypass%u(%d)", k, on)); }
  void SLinOffsetInSet(uint32_t k, uint32_t c, int32_t v) override {
    log.push_back(Fmt("SlinIn%u(%u,%#x)", k, c, static_cast<uint32_t>(v)));
  }
  void DualRsclMergeConfig(bool on, uint32_t const* v) override {
    log.push_back(v ? Fmt("Merge(%d,%u,%u,%u,%u,%u,%u,%u,%u)", on, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])
                    : Fmt("Merge(%d)", on));
  }
  void FHSBypass(bool on, uint32_t k) override { log.push_back(Fmt("FHSBypass(%d,%u)", on, k)); }
  void FHSConfig(uint16_t in, uint16_t out, uint32_t k) override { log.push_back(Fmt("FHS(%u,%u,%u)", in, out, k)); }
  void DPCInputStaticTableConfig(uint32_t k, uint32_t bytes) override {
    log.push_back(Fmt("StaticTable%u(%u)", k, bytes));
  }
  void WBGGainSet(uint32_t c, uint16_t g) override { log.push_back(Fmt("WBGain(%u,%#x)", c, g)); }
  void WBGGainShiftSet(uint32_t c, uint16_t n) override { log.push_back(Fmt("WBShift(%u,%u)", c, n)); }
  void WBGOffsetsSet(uint32_t c, uint32_t a, uint32_t b) override {
    log.push_back(Fmt("WBOffsets(%u,%#x,%#x)", c, a, b));
  }
  void WBGClipsSet(uint32_t c, uint32_t lo, uint32_t hi) override {
    log.push_back(Fmt("WBClips(%u,%#x,%#x)", c, lo, hi));
  }
  void HRBypass(bool on) override { log.push_back(Fmt("HRBypass(%d)", on)); }
  // The lines of the log that start with `prefix`, joined.
  std::string Only(char const* prefix) const {
    std::string s;
    for (std::string const& l : log)
      if (l.rfind(prefix, 0) == 0) s += l + " ";
    return s;
  }
  std::string Joined() const {
    std::string s;
    for (std::string const& l : log) s += l + " ";
    return s;
  }
};

// A statistics instance: every call one line, the values as programmed.
struct FEStatsRec : IAlgoFEStatsDriver {
  std::vector<std::string> log;
  uint16_t iblcGain[4] = {};
  int local[9] = {};
  int16_t ltm[3] = {}, horz[16] = {}, luma[3] = {}, ccm[9] = {}, csc2[9] = {};
  int dbOffset[6][3] = {}, dbGain[6][3] = {};
  uint32_t lut[257] = {};
  void Config(uint16_t ow, uint16_t oh, uint8_t fp, uint16_t w, uint16_t h) override {
    log.push_back(Fmt("Config(%u,%u,%u,%u,%u)", ow, oh, fp, w, h));
  }
  void StatBESrcFrameSizeSet(uint16_t w, uint16_t h) override { log.push_back(Fmt("SrcSize(%u,%u)", w, h)); }
  void BLCOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    log.push_back(Fmt("BLC(%u,%#x,%#x)", c, in, out));
  }
  void BLCEnable(bool on) override { log.push_back(Fmt("BLCEnable(%d)", on)); }
  void IBLCOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    log.push_back(Fmt("IBLC(%u,%u,%u)", c, in, out));
  }
  void IBLCGainSet(uint32_t c, uint16_t g) override {
    log.push_back(Fmt("IBLCGain(%u,%u)", c, g));
    if (c < 4) iblcGain[c] = g;
  }
  void LSCEnable(bool on) override { log.push_back(Fmt("LSCEnable(%d)", on)); }
  void LocalStatCCMSet(int const* v) override { std::memcpy(local, v, sizeof local); }
  void LocalStatOffsetSet(int const* a, int const* b) override {
    log.push_back(Fmt("LocalOffset(%d,%d)", a[0], b[0]));
  }
  void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) override {
    ltm[0] = a, ltm[1] = b, ltm[2] = c;
  }
  void SLinMemAccess(uint32_t c, uint32_t* d, uint32_t start, uint32_t n, bool wr) override {
    log.push_back(Fmt("Lut(%u,%u,%u,%d)", c, start, n, wr));
    if (wr && start + n <= 257) std::memcpy(lut + start, d, n * sizeof *d);
  }
  void SlinEnable(bool on) override { log.push_back(Fmt("SlinEnable(%d)", on)); }
  void AFHorzFiltCoefSet(int16_t const (*r)[4]) override {
    std::memcpy(horz, r, sizeof horz);
    log.push_back("Horz");
  }
  void AFbayerYCSCCoeffSet(int16_t const* c) override { std::memcpy(luma, c, sizeof luma); }
  void CCMCoefficientsSet(int16_t const* c) override { std::memcpy(ccm, c, sizeof ccm); }
  void CCMOffsetSet(int const* a, int const* b) override { log.push_back(Fmt("CCMOffset(%d,%d)", a[0], b[0])); }
  void AWBAEStatsDBOffsetSet(int const (*v)[3]) override { std::memcpy(dbOffset, v, sizeof dbOffset); }
  void AWBAEStatsDBGainSet(int const (*v)[3]) override { std::memcpy(dbGain, v, sizeof dbGain); }
  void csc2CoefficientsSet(int16_t const* c) override { std::memcpy(csc2, c, sizeof csc2); }
  void CSC2OffsetSet(int const* a, int const* b) override { log.push_back(Fmt("CSC2Offset(%d,%d)", a[0], b[0])); }
  bool Has(std::string const& l) const {
    for (std::string const& x : log)
      if (x == l) return true;
    return false;
  }
};

struct BESRec : IAlgoBESDriver {
  std::vector<std::string> log;
  uint32_t warp = 0, aux = 0;
  void EnableScaler(bool on, uint32_t s) override { log.push_back(Fmt("EnableScaler(%d,%u)", on, s)); }
  void EnableScalerOutput(bool on, uint32_t s) override { log.push_back(Fmt("EnableScalerOutput(%d,%u)", on, s)); }
  void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t s) override {
    log.push_back(Fmt("Crop(%u,%u,%u)", x, y, s));
  }
  void SetSrcSize(uint32_t w, uint32_t h, uint32_t s) override { log.push_back(Fmt("SrcSize(%u,%u,%u)", w, h, s)); }
  void SetOutputPictureSizeFormat(uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH, uint32_t extra,
                                  uint32_t format, uint32_t, uint32_t, uint32_t scaler, bool, uint32_t,
                                  uint32_t dma, bool reduced) override {
    log.push_back(Fmt("Size(%u,%u->%u,%u,x%u,f%u,s%u,d%u,r%d)", inW, inH, outW, outH, extra, format, scaler, dma,
                      reduced));
  }
  void SetAuxSclPyrConfig(bool en, bool chroma, uint32_t levels) override {
    log.push_back(Fmt("Pyr(%d,%d,%u)", en, chroma, levels));
  }
  void SetBesProcTileConfig(uint32_t s, uint32_t a, uint32_t b, uint32_t c) override {
    log.push_back(Fmt("Tile(%u,%u,%u,%u)", s, a, b, c));
  }
  uint32_t GetWarpConfig() override { return warp; }
  void SetWarpConfig(uint32_t word) override {
    warp = word;
    log.push_back(Fmt("Warp(%#x)", word));
  }
  uint32_t SetupWarpConfig(uint32_t const a[12]) override {
    log.push_back(Fmt("WarpLine(%u,%u,%u,%u,%u,%u)", a[3], a[4], a[7], a[8], a[10], a[11]));
    return 0;
  }
  uint32_t GetAuxSclConfig() override { return aux; }
  void SetAuxSclConfig(uint32_t word) override {
    aux = word;
    log.push_back(Fmt("Aux(%#x)", word));
  }
};

struct EngineRec : IAlgoEngineWendo {
  unsigned requests = 4;
  bool out[16] = {};
  bool noRecord[16] = {};  // an index the pool hands out without a record
  std::vector<std::string> log;
  std::vector<std::string> drivers;
  unsigned deleted = 0, returnsNotOut = 0;
  BESRec bes;
  NoiRec noi;
  RawRec raw;
  FEStatsRec fe[2];
  std::map<uint32_t, uint32_t> tables;  // table -> count written

  bool RequestTake(uint32_t* index) override {
    for (unsigned i = 0; i < requests; ++i)
      if (!out[i]) {
        out[i] = true;
        *index = i;
        return true;
      }
    return false;
  }
  void RequestReturn(uint32_t i) override {
    if (i >= requests || !out[i]) {
      returnsNotOut++;
      return;
    }
    out[i] = false;
  }
  bool RequestValid(uint32_t i) override { return i < requests && !noRecord[i]; }
  unsigned Free() const {
    unsigned n = 0;
    for (unsigned i = 0; i < requests; ++i) n += !out[i];
    return n;
  }
  uint32_t SectionCopy(uint32_t r, uint32_t s, bool a, bool b, bool c) override {
    log.push_back(Fmt("S%u", s));
    (void)r, (void)a, (void)b, (void)c;
    return 0;
  }
  uint32_t FDSectionCopy(uint32_t, uint32_t s, bool, bool, bool) override {
    log.push_back(Fmt("FD%u", s));
    return 0;
  }
  void PipeSelSet(uint32_t r, uint32_t e, uint32_t v) override {
    log.push_back(r == kBaseShadow ? Fmt("base.pipeSel[%u]=%u", e, v) : Fmt("pipeSel[%u]=%u", e, v));
  }
  uint32_t TableAccess32(uint32_t, uint32_t t, uint32_t*, uint32_t n, uint32_t, bool) override {
    tables[t] = n;
    return 0;
  }
  uint32_t TableAccess16(uint32_t, uint32_t t, uint16_t*, uint32_t n, uint32_t, bool) override {
    tables[t] = n;
    return 0;
  }
  void PyramidWordSet(uint32_t v) override { log.push_back(Fmt("pyramid=%u", v)); }
  void* DriverCreate(eAlgoWendoDriver k, char const* name) override {
    drivers.push_back(name);
    if (k == kDrvNoiProc) return static_cast<void*>(&noi);
    if (k == kDrvRawProc) return static_cast<void*>(&raw);
    if (k == kDrvFEStats0 || k == kDrvFEStats1) return static_cast<void*>(&fe[k - kDrvFEStats0]);
    return k == kDrvBESProc ? static_cast<void*>(&bes) : reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + k));
  }
  void DriverDelete(eAlgoWendoDriver, void*) override { deleted++; }
  IAlgoBESDriver* BES(void* d) override { return static_cast<IAlgoBESDriver*>(static_cast<BESRec*>(d)); }
  IAlgoNoiDriver* Noi(void* d) override { return d == &noi ? &noi : nullptr; }
  IAlgoRawDriver* Raw(void* d) override { return d == &raw ? &raw : nullptr; }
  IAlgoFEStatsDriver* FEStats(void* d) override {
    return d == &fe[0] ? &fe[0] : d == &fe[1] ? &fe[1] : nullptr;
  }
  std::string Sections() const {
    std::string s;
    for (std::string const& l : log)
      if (l[0] == 'S') s += l.substr(1) + ",";
    return s;
  }
};

// The flow: every command one line; `fail` names a command that answers 1.
struct FlowRec : IAlgoControlFlow {
  std::vector<std::string> log;
  std::string fail;
  sFlowBaseSetupInfo setup{};
  sFlowBaseAlgDataInfo data{};
  sFlowBaseInputConfig input{};
  unsigned Answer(char const* what) { return fail == what ? 1u : 0u; }
  void StopCTF(unsigned long ch, bool) override { log.push_back(Fmt("StopCTF(%lu)", ch)); }
  void StopFlow(unsigned long ch) override { log.push_back(Fmt("StopFlow(%lu)", ch)); }
  void ExitFlow(unsigned long ch) override { log.push_back(Fmt("ExitFlow(%lu)", ch)); }
  bool OutputStreamChangePending(unsigned long) override { return false; }
  unsigned SetupFlow(sFlowBaseSetupInfo const& s, unsigned long ch) override {
    setup = s;
    log.push_back(Fmt("SetupFlow(src=%u,type=%u,dst=%#x,n=%u,%lu)", s.input.dataSrcOverride, s.pplMode, s.dstEn,
                      s.streamCount, ch));
    return Answer("SetupFlow");
  }
  unsigned StartFlow(sFlowBaseAlgDataInfo const& d, unsigned long ch) override {
    data = d;
    log.push_back(Fmt("StartFlow(req=%u,%lu)", d.reqIndex, ch));
    return Answer("StartFlow");
  }
  unsigned UpdateAlgData(sFlowBaseAlgDataInfo const& d, uint32_t, uint32_t*, unsigned long ch) override {
    data = d;
    log.push_back(Fmt("UpdateAlgData(req=%u,pass=%u,%lu)", d.reqIndex, d.passIndex, ch));
    return Answer("UpdateAlgData");
  }
  unsigned UpdateInputConfig(sFlowBaseInputConfig const& in, unsigned long) override {
    input = in;
    log.push_back(Fmt("UpdateInputConfig(%u,%u,%u,%u,src=%u)", in.inX, in.inY, in.width, in.height,
                      in.dataSrcOverride));
    return 0;
  }
  unsigned ConfigOutStream(uint32_t s, sFlowBaseOutStrmConfig const& r, uint32_t, unsigned long) override {
    log.push_back(Fmt("ConfigOutStream(%u,%ux%u,f%u,%#x)", s, r.width, r.height, r.dmaFmt, r.flags));
    return 0;
  }
  unsigned ConfigOutStreamSelect(uint32_t s, uint32_t p, unsigned long, bool on, bool apply) override {
    log.push_back(Fmt("Select(%u,%u,%d,%d)", s, p, on, apply));
    return 0;
  }
  unsigned ConfigureMultiPassMultiStep(uint32_t pm, uint32_t pc, uint32_t sm, uint32_t sc, unsigned long) override {
    log.push_back(Fmt("MultiPass(%u,%u,%u,%u)", pm, pc, sm, sc));
    return 0;
  }
  unsigned StatsBufferConfig(sFlowBaseStatsBufferInfo const&, uint32_t i, unsigned long) override {
    log.push_back(Fmt("StatsBufferConfig(%u)", i));
    return 0;
  }
  unsigned EnableOptionalPipeDst(uint32_t m, unsigned long) override {
    log.push_back(Fmt("OptionalDst(%#x)", m));
    return 0;
  }
  unsigned SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo const&, unsigned long) override {
    log.push_back("VisDst");
    return 0;
  }
  unsigned SetPyramidConfig(sFlowBasePyramidConfig const& p, unsigned long) override {
    log.push_back(Fmt("Pyramid(%u)", p.en));
    return 0;
  }
  unsigned EnableDma(uint32_t g, uint32_t i, bool on, unsigned long) override {
    log.push_back(Fmt("EnableDma(%u,%u,%d)", g, i, on));
    return 0;
  }
  unsigned EnableBEIF(bool on, unsigned long) override {
    log.push_back(Fmt("BEIF(%d)", on));
    return 0;
  }
  unsigned StartCTF(uint32_t, uint32_t, bool, bool, uint16_t w, uint16_t h, unsigned long) override {
    log.push_back(Fmt("StartCTF(%ux%u)", w, h));
    return 0;
  }
  unsigned EnableSyncOutput(bool on, unsigned long) override {
    log.push_back(Fmt("Sync(%d)", on));
    return 0;
  }
  unsigned EnableTileGDC(bool on, bool second, unsigned long) override {
    log.push_back(Fmt("TileGDC(%d,%d)", on, second));
    return 0;
  }
  std::string Joined() const {
    std::string s;
    for (std::string const& l : log) s += l + ";";
    return s;
  }
  size_t Count(std::string const& prefix) const {
    size_t n = 0;
    for (std::string const& l : log) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// The filter with its groups recorded (one letter a set-up group).
class Wendo : public CAlgoControlWendo {
 public:
  using CAlgoControlWendo::CAlgoControlWendo;
  using CAlgoControlWendo::ChannelMultiStepProcess;
  using CAlgoControlWendo::ChannelProcess;
  using CAlgoControlWendo::ChannelStatProcess;
  using CAlgoControlWendo::ChannelStatStillProcess;
  using CAlgoControlWendo::ChannelInit;
  using CAlgoControlWendo::BLCSetup;
  using CAlgoControlWendo::CreateHWDriver;
  using CAlgoControlWendo::AdjustAWBForHR;
  using CAlgoControlWendo::FEStatColourSetup;
  using CAlgoControlWendo::WBGSetup;
  using CAlgoControlWendo::FHSSetup;
  using CAlgoControlWendo::PrepareStaticDPCBuffer;
  using CAlgoControlWendo::FPNRSetup;
  void RealRsclCropMergeSetup(unsigned long ch, CBuffer* s) { CAlgoControlWendo::RsclCropMergeSetup(ch, s, nullptr, nullptr); }
  // The real statistics set-up (the groups' record replaces it in frames).
  void RealFEStatSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) {
    CAlgoControlWendo::FEStatSetup(ch, s, d, nullptr, x);
  }
  using CAlgoControlWendo::FEStatRearrange;
  using CAlgoControlWendo::GetResource;
  using CAlgoControlWendo::MainProcessingDestSetup;
  using CAlgoControlWendo::ProcessingPipeInit;
  using CAlgoControlWendo::ReturnIspClientReq;
  using CAlgoControlWendo::SendReqToFlow;
  using CAlgoControlWendo::SendReqToStillFlow;
  using CAlgoControlWendo::StatsBuffFree;
  using CAlgoControlWendo::mFaceObjectMask;
  using CAlgoControlWendo::mFDPeriod;
  using CAlgoControlWendo::mFDThreshold;
  std::string groups;
  uint32_t fvar = 0;
  bool bes = true;  // the real scaler set-up runs

 protected:
  void FEStatSetup(unsigned long, CBuffer*, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "S"; }
  void RsclCropMergeSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "F"; }
  void PDPSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "p"; }
  void RNFSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "R"; }
  void DemosaicSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "D"; }
  void CTFSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "C"; }
  void VisionSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "V"; }
  void BESSetup(unsigned long ch, CBuffer* s, CBuffer* d, sFrameExtraInfo* x) override {
    groups += "B";
    if (bes) CAlgoControlWendo::BESSetup(ch, s, d, x);
  }
  void FDSetup(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "d"; }
  void HueMapSetup(unsigned long, CBuffer*, CBuffer*, CBuffer*, sFrameExtraInfo*) override { groups += "H"; }
  void UpdateHostMetaData(unsigned long, sAlgoEntry*) override { groups += "M"; }
  uint32_t FDVariance(unsigned long) override { return fvar; }
};

// Buffers of the test: frame metadata, host metadata, bundles and
// statistics outputs.
struct Store {
  static constexpr uint32_t kMeta = sizeof(sAlgoFrameMetaWendo), kHost = 0x3000, kBundle = 128,
                            kStats = 32768;
  CBufferPoolStatic* metas = nullptr;
  CBufferPoolStatic* hosts = nullptr;
  CBufferPoolStatic* bundles = nullptr;
  CBufferPoolStatic* stats = nullptr;
  Store() {
    uint32_t const a[1] = {64}, st[1] = {0};
    uint32_t const m[1] = {kMeta}, h[1] = {kHost}, b[1] = {kBundle}, s[1] = {kStats};
    metas = new CBufferPoolStatic("Metas", nullptr, 8, 1, m, a, st);
    hosts = new CBufferPoolStatic("Hosts", nullptr, 8, 1, h, a, st);
    bundles = new CBufferPoolStatic("Bundles", nullptr, 8, 1, b, a, st);
    stats = new CBufferPoolStatic("Stats", nullptr, 8, 1, s, a, st);
  }
  ~Store() {
    delete metas;
    delete hosts;
    delete bundles;
    delete stats;
  }
  static CBuffer* Take(CBufferPoolStatic* p) {
    CBuffer* b = p->Get(0);
    if (b) std::memset(b->Data(0), 0, b->Size(0));
    return b;
  }
};

// An entry as the base hands it to the generation: image, metadata, host
// metadata, and the sFrameExtraInfo.
struct EntryBox {
  sAlgoEntry e{};
  EntryBox(CBuffer* meta, CBuffer* host, sFrameExtraInfo const& x = {}) {
    e.type = eCListMsgBuffRef;
    e.ref.count = 3;
    e.ref.buffers[0] = nullptr;
    e.ref.buffers[1] = meta;
    e.ref.buffers[2] = host;
    e.ref.extraSize = sizeof x;
    std::memcpy(e.ref.extra, &x, sizeof x);
  }
};

}  // namespace wendo_testing
