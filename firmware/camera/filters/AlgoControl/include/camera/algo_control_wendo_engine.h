// The newest generation's algorithm control on the ISP engine: its engine
// port over the engine client's shared request slots and their register
// shadows (`CIspEngineClientWendo::ppReqList`), the channel's base shadow,
// the back-end scaler driver `CISPBESProcDrvWendo` behind the scaler
// port, the noise-processing driver `CISPNOIProcDrvWendo` behind the noise
// port, the colour-processing driver behind the colour port, and the
// raw-processing, multi-scale and vision statistics drivers and the
// back-end interface, all over the base shadow, and the face detector's
// pre-processing over the channel's own detector register image.
#pragma once

#include <cstring>

#include "camera/algo_control_wendo_ports.h"
#include "camera/algo_misc.h"
#include "camera/fe_blocks.h"
#include "camera/isp_bes_proc_drv.h"
#include "camera/isp_clr_proc_drv.h"
#include "camera/isp_engine.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/isp_fe_stats_drv.h"
#include "camera/isp_ms_vision_drv.h"
#include "camera/isp_noi_proc_drv.h"
#include "camera/isp_raw_proc_drv.h"

// The port turns the interface's plain calls into driver calls and adds one thing of its own, the
// mesh configuration and geometry in `gdcCfg` and `gdcMeta`. The driver's mesh methods take both
// by pointer, so what was set here for one call is still in force for the next one until somebody
// changes it.
class CAlgoBESPort : public IAlgoBESDriver {
 public:
  // In `d(d)` the outer name is the member and the inner one the parameter. The pointer is stored
  // as it comes, with no null check, and the methods below go through it at once, so a port needs
  // a real driver from the start. The port has no destructor that frees it; deleting the port
  // alone leaves the driver in place.
  explicit CAlgoBESPort(CISPBESProcDrvWendo* d) : d(d) {}
  CISPBESProcDrvWendo* Driver() const { return d; }
  void EnableScaler(bool on, uint32_t s) override { d->EnableScaler(on, s); }
  void EnableScalerOutput(bool on, uint32_t s) override { d->EnableScalerOutput(on, s); }
  void SetScalerVertNumTap(uint32_t taps, uint32_t s) override { d->SetScalerVertNumTap(taps, s); }
  void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t s) override { d->SetScalerCropStart(x, y, s); }
  void SetSrcSize(uint32_t w, uint32_t h, uint32_t s) override { d->SetSrcSize(w, h, s); }
  void SetOutputPictureSizeFormat(uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH, uint32_t extra,
                                  uint32_t format, uint32_t chromaH, uint32_t chromaV, uint32_t scaler, bool update,
                                  uint32_t sharpness, uint32_t dma, bool reduced) override {
    // The interface carries the two chroma settings as words while the driver gets flags, so each
    // is reduced to zero or not zero: a `chromaH` of 1 and one of 2 both arrive as true.
    d->SetOutputPictureSizeFormat(inW, inH, outW, outH, extra, format, chromaH != 0, chromaV != 0, scaler, update,
                                  sharpness, dma, reduced);
  }
  void SetAuxSclPyrConfig(bool en, bool chroma, uint32_t levels) override { d->SetAuxSclPyrConfig(en, chroma, levels); }
  void SetBesProcTileConfig(uint32_t s, uint32_t a, uint32_t b, uint32_t c) override {
    d->SetBesProcTileConfig(s, a, b, c);
  }
  uint32_t GetWarpConfig() override { return d->GetWarpConfig(); }
  void SetWarpConfig(uint32_t w) override { d->SetWarpConfig(w); }
  uint32_t SetupWarpConfig(uint32_t const a[12]) override {
    // The interface passes the twelve values as one array and the driver takes them singly. The
    // `[12]` in the parameter is no check, since the language treats it as a plain pointer; the
    // caller must supply twelve readable words, in the order the driver's parameters expect.
    return d->SetupWarpConfig(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
  }
  uint32_t GetAuxSclConfig() override { return d->GetAuxSclConfig(); }
  void SetAuxSclConfig(uint32_t w) override { d->SetAuxSclConfig(w); }
  // The distortion mesh over the channel's distortion configuration and
  // geometry (`gdcCfg`, `gdcMeta`, which the scaler's users fill).
  void EnableGDC(bool on, uint32_t s) override { d->EnableGDC(on, s); }
  // Works out the mesh header and table from `gdcCfg` and `gdcMeta`, so the geometry has to be set
  // before this call. The driver fills its own record types in locals, which are then copied to
  // the caller's interface types. The copies happen whatever the status says, so a caller must
  // look at the status before using them.
  uint32_t GetM3GDCParamters(sGDCHeader* h, sGDCTable* t, uint32_t passes) override {
    // The copies below move raw bytes between two separately declared pairs of types. This stops
    // the build if the sizes drift apart, but it does not compare member order, so a change to a
    // member in one type has to be made in its twin too.
    static_assert(sizeof(GDCHeader) == sizeof(sGDCHeader) && sizeof(GDCTable) == sizeof(sGDCTable));
    // The driver gets room for two headers whatever `passes` says. Starting at zero means a driver
    // call that ends early hands the caller zeros and not leftover stack contents.
    GDCHeader header[2] = {};
    GDCTable table = {};
    uint32_t const status = d->GetM3GDCParamters(&gdcCfg, &gdcMeta, header, &table, passes);
    // Two headers go back when `passes` is exactly 2; with any other value one does. A caller
    // asking for one pass may therefore hand in a single header, while one asking for two must
    // have an array of two, or the copy would run past it.
    std::memcpy(h, header, (passes == 2 ? 2 : 1) * sizeof *h);
    std::memcpy(t, &table, sizeof table);
    return status;
  }
  // Copies the geometry member by member, so members of `gdcMeta` that are not named here keep
  // their values. The valid rectangle that `GDCValidRect` reports is among those, and a change of
  // geometry alone does not reset it.
  void SetGDCGeometry(sGDCGeometry const& g) override {
    gdcMeta.cropX = g.cropX, gdcMeta.cropY = g.cropY, gdcMeta.cropWidth = g.cropWidth, gdcMeta.cropHeight = g.cropHeight;
    gdcMeta.crop2X = g.crop2X, gdcMeta.crop2Y = g.crop2Y;
    gdcMeta.crop2Width = g.crop2Width, gdcMeta.crop2Height = g.crop2Height;
    gdcMeta.outWidth1 = g.outWidth1, gdcMeta.outHeight1 = g.outHeight1;
    gdcMeta.finalWidth = g.finalWidth, gdcMeta.finalHeight = g.finalHeight;
    gdcMeta.sensorWidth = g.sensorWidth, gdcMeta.sensorHeight = g.sensorHeight;
    gdcMeta.binShiftX = g.binShiftX, gdcMeta.binShiftY = g.binShiftY;
  }
  // Uses the same configuration and geometry as `GetM3GDCParamters`, so both answers agree only if
  // neither record changes between the two calls.
  uint32_t GetMaxGDCStrength(float* strength) override { return d->GetMaxGDCStrength(&gdcCfg, &gdcMeta, strength); }
  // Takes back a header and table of the kind `GetM3GDCParamters` gave out and has the driver
  // write the mesh for one pass. The geometry comes from `gdcMeta` and not from an argument, so it
  // must still be the one the header and table were worked out for. One header is read, the one
  // `h` points at; for a two-pass result the caller picks it by moving the pointer.
  uint32_t SetGDCCpuBuffer(sGDCHeader const* h, sGDCTable const* t, void* mesh, uint32_t capacity, uint32_t* size,
                           uint32_t pass) override {
    GDCHeader header;
    GDCTable table;
    std::memcpy(&header, h, sizeof header);
    std::memcpy(&table, t, sizeof table);
    // Starts at zero so that a driver call which returns without writing the count reports a size
    // of 0. The driver counts 32-bit words and the interface reports bytes, hence the factor of 4
    // afterwards: 1024 words become 4096 bytes. `capacity` goes to the driver unscaled. `size` is
    // written on success and failure alike, so it must not be null.
    uint32_t words = 0;
    uint32_t const status = d->SetGDCCpuBuffer(&header, &table, &gdcMeta, mesh, 0, capacity, &words, pass);
    *size = words * 4;
    return status;
  }
  // Unlike `SetGDCCpuBuffer`, this takes its crop and output size as arguments and does not pass
  // `gdcMeta`, so a call to `SetGDCGeometry` has no direct effect on it. The order of arguments
  // also differs from the driver's: the centre and shift come first there, and the crop follows
  // the output size.
  uint32_t SetGDCM3Buffer(void* mesh, uint32_t capacity, uint32_t* size, int32_t cx16, int32_t cy16, uint8_t shift,
                          sGDCTable const* t, sBTRect const& crop, uint32_t outW, uint32_t outH) override {
    GDCTable table;
    std::memcpy(&table, t, sizeof table);
    uint32_t words = 0;
    uint32_t const status = d->SetGDCM3Buffer(cx16, cy16, shift, &table, outW, outH, crop, mesh, capacity, &words);
    *size = words * 4;
    return status;
  }
  // Builds a warp mesh from matrices of nine floats alone, without the distortion records. The 0,
  // 0 and 1 in the driver call are fixed by this port, so users of the interface cannot vary them.
  // The size is turned from words into bytes as in the other mesh methods.
  uint32_t SetWarperM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t step, uint32_t inW, uint32_t inH,
                                uint32_t outW, uint32_t outH, void* mesh, uint32_t capacity, uint32_t* size) override {
    uint32_t words = 0;
    uint32_t const status =
        d->SetWarperM3DmaBuffer(h, strips, step, inW, inH, outW, outH, 0, 0, 1, mesh, capacity, &words);
    *size = words * 4;
    return status;
  }
  // The combined form of the mesh: the same matrices and strip arguments as
  // `SetWarperM3DmaBuffer`, plus a distortion header and table. Both records are copied into the
  // driver's own types first, relying on the size check in `GetM3GDCParamters`. Only one header is
  // read, even if two passes were worked out.
  uint32_t SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t step, uint32_t inW, uint32_t inH,
                                   uint32_t outW, uint32_t outH, sGDCHeader const* hd, sGDCTable const* t, void* mesh,
                                   uint32_t capacity, uint32_t* size) override {
    GDCHeader header;
    GDCTable table;
    std::memcpy(&header, hd, sizeof header);
    std::memcpy(&table, t, sizeof table);
    uint32_t words = 0;
    uint32_t const status =
        d->SetWarperGDCM3DmaBuffer(h, strips, step, inW, inH, outW, outH, &header, &table, mesh, capacity, &words);
    *size = words * 4;
    return status;
  }
  uint32_t RadScaleQuibToTovra(uint32_t quib) override { return d->radScaleQuibToTovra(quib); }
  // The answer is true whatever the rectangle holds, so it says nothing about whether a mesh has
  // been worked out. Before anything writes the valid members of `gdcMeta`, the result is an empty
  // rectangle at 0, 0. The members go in as left, top, width and height.
  bool GDCValidRect(sBTRect* r) override {
    *r = {gdcMeta.validX, gdcMeta.validY, gdcMeta.validWidth, gdcMeta.validHeight};
    return true;
  }
  // Both records are public and start value-initialised. They belong to the port, so they live
  // exactly as long as it does, and two ports over one driver would each bring their own.
  sGdcCfg gdcCfg{};
  sGdcMetaInfo gdcMeta{};

 private:
  CISPBESProcDrvWendo* d;
};

class CAlgoNoiPort : public IAlgoNoiDriver {
 public:
  explicit CAlgoNoiPort(CISPNOIProcDrvWendo* d) : d(d) {}
  CISPNOIProcDrvWendo* Driver() const { return d; }
  // The short form of the noise block's configuration; the nine-argument overload further down
  // adds four more values. The two differ only in their argument count, so adding a default
  // argument to either one could make calls ambiguous.
  void CTFConfig(uint16_t a, uint16_t b, bool flag, bool second, uint32_t mode) override {
    d->CTFConfig(a, b, flag, second, mode);
  }
  void CTFBypass(bool on) override { d->CTFBypass(on); }
  void CTFChromaCoeffInOutSet(int8_t const* in, int8_t const* out) override { d->CTFChromaCoeffInOutSet(in, out); }
  void CSCCoefficientsSet(uint32_t c, int16_t const* nine) override { d->CSCCoefficientsSet(c, nine); }
  void CSCOffsetSet(uint32_t c, int32_t const* in, int32_t const* out) override { d->CSCOffsetSet(c, in, out); }
  bool IsCTFBypass() override { return d->IsCTFBypass(); }
  // The fourth parameter is called `e` because `d` is the driver member. A parameter named `d`
  // would hide it and `d->` would no longer reach the driver; parameter lists throughout these
  // ports skip the letter for that reason.
  void CTFConfig(uint16_t a, uint16_t b, bool c, bool e, uint32_t mode, uint32_t f, uint32_t g, uint32_t h,
                 uint32_t i) override {
    d->CTFConfig(a, b, c, e, mode, f, g, h, i);
  }
  // Unpacks the frame record into the driver's long positional list. The order here is the
  // driver's and is the only link between a member and its meaning there, so two neighbours of
  // like type that are swapped still compile. `headroom` and `strength` follow the two float
  // pointers and do not stand with the other frame values.
  void CTFProcess(sCTFFrame const& f, float* sigmas, float* scale) override {
    d->CTFProcess(f.channel, f.width, f.height, f.time, f.prevTime, f.optionA, f.optionB, f.gainA, f.gainB,
                  f.ispGain, f.rangeGain, f.captureFlag, f.nrFlag, f.processingLevel, f.gainWord, f.nrScale, f.sbs,
                  f.singleStream, sigmas, scale, f.headroom, f.strength);
  }
  // The table pointer is not const because one call serves both directions, with `wr` choosing
  // between them. A caller that writes from a constant table therefore needs a writable copy.
  void CTFMotionMemAccess(uint16_t* t, uint16_t start, uint16_t n, uint16_t shift, uint16_t mode, bool wr) override {
    d->CTFMotionMemAccess(t, start, n, shift, mode, wr);
  }
  void CTFDataFormatConfig(uint8_t code, uint8_t first, bool a, bool b, bool c, bool e) override {
    d->CTFDataFormatConfig(code, first, a, b, c, e);
  }
  void NFProcess(sNFFrame const& f) override {
    // The driver wants the four gains as one record, so they are gathered in a local in index
    // order. Its address is good only until this method returns; the driver must use it during the
    // call and not keep it. Brace initialisation also refuses a narrowing conversion, should the
    // type of a gain ever widen.
    sBTRGGB16 const wb{f.wb[0], f.wb[1], f.wb[2], f.wb[3]};
    d->NFProcess(f.sensor, f.keepFrame, f.knobA, f.knobB, f.gainA, f.ispGain, f.gainB, f.rangeGain, f.captureFlag,
                 f.nrFlag, f.processingLevel, f.processingGain, f.ratio, f.sbs, &wb, f.ccm);
  }
  void NFApply() override { d->NFApply(); }
  void EnableCNF(bool on) override { d->EnableCNF(on); }
  void NFBypass(bool on) override { d->NFBypass(on); }
  void SetSrcSize(uint16_t w, uint16_t h) override { d->SetSrcSize(w, h); }
  void UnitSwitch(eAlgoUnit u, bool on) override;
  void UnitRegionSet(eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
  // Regions go in as two corners and come out as an `sBTRect`, which holds a position and a size,
  // as its use in `GDCValidRect` shows. What was read here cannot be fed straight back to
  // `UnitRegionSet` without turning the size into a second corner. The raw and colour ports have
  // the same three unit calls.
  void UnitRegionGet(eAlgoUnit u, sBTRect* rect) override;

 private:
  CISPNOIProcDrvWendo* d;
};

// The raw front over the raw-processing driver: its scalers' black-level
// blocks and linearisation, the fixed pattern of scaler 0.
class CAlgoRawPort : public IAlgoRawDriver {
 public:
  // Calls on this port reach the driver itself or one of its sub-blocks: the black level block and
  // raw scaler picked by `sel`, the single shading block and the single white balance block. That
  // is why some setters take a selector and others do not.
  explicit CAlgoRawPort(CISPRawProcDrvWendo* d) : d(d) {}
  CISPRawProcDrvWendo* Driver() const { return d; }
  void FPNRBypass(bool on) override { d->FPNRBypass(on); }
  void BLCGainSet(uint32_t sel, uint32_t c, uint16_t gain) override {
    // The block found for `sel` is used at once, with no null check, so `sel` must be one the
    // driver has a block for. The channel is cast without a range check; the interface's channel
    // numbers have to be the values of `eColorChannel`.
    d->BLCGet(sel)->GainSet(static_cast<eColorChannel>(c), gain);
  }
  void BLCOffsetsSet(uint32_t sel, uint32_t c, uint32_t in, uint32_t out) override {
    d->BLCGet(sel)->OffsetsSet(static_cast<eColorChannel>(c), in, out);
  }
  void BLCEnable(uint32_t sel, bool on) override { d->BLCGet(sel)->Enable(on); }
  void SLinMemAccess(uint32_t sel, uint32_t c, uint32_t* data, uint32_t start, uint32_t count, bool write) override {
    d->RawScaleGet(sel)->SLinMemAccess(static_cast<eColorChannel>(c), data, start, count, write);
  }
  void SLINBypass(uint32_t sel, bool on) override { d->RawScaleGet(sel)->SLINBypass(on); }
  void LSCConfigFirstPix(uint32_t f) override { d->LSCDrv()->ConfigFirstPix(f); }
  void LSCGridIntervalSet(uint32_t x, uint32_t y) override { d->LSCDrv()->GridIntervalSet(x, y); }
  void LSCGridOffsetSet(uint32_t x, uint32_t y) override { d->LSCDrv()->GridOffsetSet(x, y); }
  void LSCGridSpacingSet(uint16_t x, uint16_t y) override { d->LSCDrv()->GridSpacingSet(x, y); }
  // A calculation and not a register write: it calls a free function with the ten inputs and does
  // not touch the driver. The caller must apply the four results itself. Ten readable words and
  // room for four 16-bit results are required, as the array bounds in the signature are not
  // enforced.
  void LSCDMASetting(uint32_t const v[10], uint16_t out[4]) override {
    GetLSCDMASetting(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], &out[0], &out[1], &out[2], &out[3]);
  }
  void SLinOffsetInSet(uint32_t sel, uint32_t c, int32_t v) override {
    d->RawScaleGet(sel)->SLinOffsetInSet(static_cast<eColorChannel>(c), v);
  }
  // A null `ten` is passed on to the driver as null, so the driver can tell "no crop given" from a
  // crop of zeros. Otherwise `sizeof info` bytes are read from the caller's array, which must be
  // at least that long and in the member order of the driver's record.
  void DualRsclCropConfig(bool on, uint32_t const* ten) override {
    sDualRsclCropConfigInfo info{};
    if (ten) std::memcpy(&info, ten, sizeof info);
    d->DualRsclCropConfig(on, ten ? &info : nullptr);
  }
  void DualRsclMergeConfig(bool on, uint32_t const* eight) override {
    sDualRsclMergeConfigInfo info{};
    // The copy is sized by the driver's array and not by the name of the parameter, so a change to
    // `info.v` changes how much is read from the caller. As with the crop, a null pointer stays
    // null on its way to the driver.
    if (eight) std::memcpy(info.v, eight, sizeof info.v);
    d->DualRsclMergeConfig(on, eight ? &info : nullptr);
  }
  void FHSBypass(bool on, uint32_t sel) override { d->FHSBypass(on, sel); }
  void FHSConfig(uint16_t in, uint16_t out, uint32_t sel) override { d->FHSConfig(in, out, sel); }
  void DPCInputStaticTableConfig(uint32_t sel, uint32_t bytes) override {
    d->RawScaleGet(sel)->DPCInputStaticTableConfig(bytes);
  }
  void PDPBypass(uint32_t sel, bool on) override { d->RawScaleGet(sel)->PDPBypass(on); }
  bool IsPDPBypass(uint32_t sel) override { return d->IsPDPBypass(sel); }
  void PDPSetParams(uint32_t sel, PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) override {
    d->RawScaleGet(sel)->PDPSetParams(p, dx, dy);
  }
  void PDPSetBlackLevel(uint32_t sel, int16_t level) override { d->RawScaleGet(sel)->PDPSetBlackLevel(level); }
  // The interface puts the selector first and the driver puts it last, so the arguments swap here.
  // Left unswapped they would still compile, as a bool and a word convert into each other:
  // `PDCBypass(1, false)` would switch the bypass on for selector 0 when the call means off for
  // selector 1.
  void PDCBypass(uint32_t sel, bool on) override { d->PDCBypass(on, sel); }
  // Takes no selector, unlike `PDCBypass`, which sets the state for one, and unlike `IsPDPBypass`,
  // which asks about one. The answer cannot be tied to a particular scaler from this side.
  bool IsPDCBypass() override { return d->IsPDCBypass(); }
  void PDCSetFP(uint32_t sel, PDAF::ISP::PDC const& p) override { d->RawScaleGet(sel)->PDCSetFP(p); }
  void PDCSetConfigFP(uint32_t sel, PDAF::ISP::PDC const& p) override { d->RawScaleGet(sel)->PDCSetConfigFP(p); }
  void DPCDisable(uint32_t sel) override { d->RawScaleGet(sel)->DPCDisable(); }
  void DPCConfigSettings(uint32_t sel, uint8_t const* record, uint32_t size) override {
    sRawProcDPCPluvSettings s;
    // A missing or short record is dropped without a report, and the driver is not called, so its
    // earlier settings stay. A longer record is accepted and its first `sizeof s` bytes are used.
    // Copying into a local also frees the caller's byte buffer from the alignment the driver's
    // type needs.
    if (!record || size < sizeof s) return;
    std::memcpy(&s, record, sizeof s);
    d->RawScaleGet(sel)->DPCConfigSettings(&s);
  }
  void DPCConfig(uint32_t sel, uint32_t flags) override {
    // The flag word is wrapped in the driver's record without interpretation. The record is a
    // local, so its address holds only for the duration of the call.
    sRawProcDPCPluvConfig const c{flags};
    d->RawScaleGet(sel)->DPCConfig(&c);
  }
  void DynamicDPCOutputConfig(uint32_t sel, bool on, uint32_t capacity) override {
    d->RawScaleGet(sel)->DynamicDPCOutputConfig(on, capacity);
  }
  void WBGGainSet(uint32_t c, uint16_t g) override { d->WBGDrv()->GainSet(static_cast<eColorChannel>(c), g); }
  void WBGGainShiftSet(uint32_t c, uint16_t n) override {
    d->WBGDrv()->GainShiftSet(static_cast<eColorChannel>(c), n);
  }
  void WBGOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    d->WBGDrv()->OffsetsSet(static_cast<eColorChannel>(c), in, out);
  }
  void WBGClipsSet(uint32_t c, uint32_t lo, uint32_t hi) override {
    d->WBGDrv()->ClipsSet(static_cast<eColorChannel>(c), lo, hi);
  }
  void HRBypass(bool on) override { d->HRBypass(on); }
  // This raw block has no conversion behind the tone mapping and no
  // tone-mapping coefficients of its own: nothing to write.
  void PostLTMCSC1CoefficientsSet(int16_t const*) override {}
  void LTMCompCoeffAvgYSet(int16_t const*) override {}
  void LTMCompCoeffMaxYSet(uint16_t const*) override {}
  // Converts the interface's noise record into the driver's. It is static and public because the
  // multi-scale port uses it too, so a change here reaches MBNR on both blocks as well as
  // `HRDProcess`. The initialiser goes by position and depends on the member order of
  // `sRawProcNoiseMeta`.
  static sRawProcNoiseMeta Meta(sNoiseMeta const& m) {
    sRawProcNoiseMeta r{m.sensorId, m.binningH, m.binningV, m.noiseMode, {}};
    // The length comes from the destination, so the interface's `inputs` array must be at least as
    // large as the driver's. The empty braces above have already zeroed the array.
    std::memcpy(r.inputs, m.inputs, sizeof r.inputs);
    return r;
  }
  void MBNRBypass(bool on) override { d->MBNRBypass(on); }
  void MBNRSetup(uint16_t r, bool a, bool b) override { d->MBNRSetup(r, a, b); }
  void RsmProcCSC2Get(int16_t* c) override { d->RsmProcCSC2Get(c); }
  void MBNRNFCoeffSet(int8_t const* a, int8_t const* b) override { d->MBNRNFCoeffSet(a, b); }
  void MBNRConfig(sNoiseMeta const& m, uint8_t mode, uint8_t keep, uint16_t const* g, int16_t const* c, float s,
                  float div, uint16_t dx, uint16_t dy) override {
    sRawProcNoiseMeta const meta = Meta(m);
    // The last argument is fixed to false here and cannot be chosen through the interface. `meta`
    // is a local whose address must not outlive the call.
    d->MBNRConfig(&meta, mode, keep, g, c, s, div, dx, dy, false);
  }
  void SBSBypass(bool on) override { d->SBSBypass(on); }
  void SBSSetup(bool a, bool b, bool c) override { d->SBSSetup(a, b, c); }
  void WBGGainGet(uint16_t* four) override { d->WBGDrv()->GainGet(four); }
  void RNFBypass(bool on) override { d->RNFBypass(on); }
  void RNFConfig(bool a, bool b, bool c, bool e) override { d->RNFConfig(a, b, c, e); }
  void RNFRadiusScaleSet(uint16_t s) override { d->RNFRadiusScaleSet(s); }
  void RNFOptCenterSet(uint16_t x, uint16_t y) override { d->RNFOptCenterSet(x, y); }
  void MBNROptCenterSet(uint16_t x, uint16_t y) override { d->MBNROptCenterSet(x, y); }
  void CCFOptCenterSet(uint16_t x, uint16_t y) override { d->CCFOptCenterSet(x, y); }
  void CCFRadiusScaleSet(uint16_t s) override { d->CCFRadiusScaleSet(s); }
  void ZeroBiasSet(uint32_t sel, uint16_t b) override { d->RawScaleGet(sel)->ZeroBiasSet(b); }
  void RNFRadialGainsInit(uint16_t const* g) override { d->RNFRadialGainsInit(g); }
  // Unpacks the frame into the driver's positional list, where order alone decides meaning. Note
  // that `processingGainB` comes before `processingGain`; putting them in the more usual order
  // would compile and quietly exchange the two.
  void RNFProcess(sRNFFrame const& f) override {
    d->RNFProcess(f.sensorId, f.keepFrame, f.knob, f.gain, f.gainA, f.gainB, f.ispGain, f.rangeGain, f.zero, f.wb,
                  f.processingGainB, f.processingGain, f.nrFlag, f.captureFlag, f.processingLevel, f.sbs, f.mbnr,
                  f.rnfMode, f.sqrtCurve, f.last);
  }
  void RNFApply(bool a, uint8_t strength) override { d->RNFApply(a, strength); }
  void RVFConfig(uint16_t const* nine) override {
    // The nine words are copied bytewise over the driver's record, so it must be exactly nine
    // 16-bit members, 18 bytes with no padding. The check covers the size; the order of the
    // caller's words must follow the order of the members.
    static_assert(sizeof(sRVFConfig) == 9 * sizeof(uint16_t));
    sRVFConfig c;
    std::memcpy(&c, nine, sizeof c);
    d->RVFConfig(&c);
  }
  void RVFBypass(bool on) override { d->RVFBypass(on); }
  void HRDConfig(uint16_t const* fifteen, uint8_t const* fringe, uint8_t first, bool a, bool b, bool c) override {
    // Pins both layouts that the copies below depend on: fifteen 16-bit words make 30 bytes, and
    // the fringe record is 100 bytes. A member added to either type stops the build here, before a
    // copy could read beyond the caller's data.
    static_assert(sizeof(sHRDConfig) == 15 * sizeof(uint16_t) && sizeof(sBCFPurpleFringeCoeff) == 100);
    sHRDConfig h;
    std::memcpy(&h, fifteen, sizeof h);
    sBCFPurpleFringeCoeff pf{};
    // Without a fringe table the driver still gets a valid pointer, to a record of zeros. This
    // differs from the crop and merge methods above, which hand a null on. When a table is given,
    // 100 bytes are read from it.
    if (fringe) std::memcpy(&pf, fringe, sizeof pf);
    d->HRDConfig(&h, &pf, static_cast<eFEFirstPixelType>(first), a, b, c);
  }
  void HRDBypass(bool on) override { d->HRDBypass(on); }
  void SetFirstPixel(uint8_t first) override { d->SetFirstPixel(static_cast<eFEFirstPixelType>(first)); }
  void HRDProcess(sNoiseMeta const& m, uint8_t scale) override {
    sRawProcNoiseMeta const meta = Meta(m);
    d->HRDProcess(&meta, scale);
  }
  void HRBlockInit() override { d->HRBlockInit(); }
  // One interface call covers three driver tables: the colour curves, the blend table and the soft
  // clip table, loaded in that order. The pointers go on unchecked and no lengths are passed, so
  // each table must have the size the driver expects.
  void HRTablesSet(uint16_t* r, uint16_t* g, uint16_t* b, uint16_t* blend, uint16_t* clip) override {
    d->HRrcvLUTSet(r, g, b);
    d->HRInBlendLUTSet(blend);
    d->HRSoftClipLUTSet(clip);
  }
  // `record` is both input and output: its 48 bytes are copied in, the driver works on the copy,
  // and the result is copied back. The caller must therefore hand in an initialised record and
  // keep it between calls if it wants the driver's changes to carry over.
  void HRParamSet(uint8_t* record, float level, float const* gains, float lsc, uint16_t param, float curve,
                  uint32_t dx, uint32_t dy) override {
    static_assert(sizeof(sHRout) == 48);
    sHRout out;
    std::memcpy(&out, record, sizeof out);
    d->HRParamSet(&out, level, gains, lsc, param, curve, dx, dy);
    // Writes the whole record back, including members the driver left alone, which return with the
    // values they came in with. Without this step the driver's results would be lost with the
    // local.
    std::memcpy(record, &out, sizeof out);
  }
  void UnitSwitch(eAlgoUnit u, bool on) override;
  void UnitRegionSet(eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
  void UnitRegionGet(eAlgoUnit u, sBTRect* rect) override;
  void DemosaicSetInputSel(uint8_t v) override { d->DemosaicSetInputSel(v); }
  void DemosaicInit() override { d->DemosaicInit(); }
  void DemosaicRadiusScaleSet(uint16_t s) override { d->DemosaicRadiusScaleSet(s); }
  // This generation's gain adaptation takes none of the frame's values.
  void DemosaicGainAdaptiveSet(sDemosaicFrame const&) override { d->DemosaicGainAdaptiveSet(); }
  // This raw block has no CCF unit: nothing to bypass.
  void CCFBypass(bool) override {}
  void SetPictureSize(uint32_t ox, uint32_t oy, uint16_t iw, uint16_t ih, uint16_t ow, uint16_t oh, uint16_t gain,
                      bool force) override {
    d->SetPictureSize(ox, oy, iw, ih, ow, oh, gain, force);
  }
  void FsclProcess(uint32_t id, uint32_t a, uint16_t b, uint16_t c, uint32_t e, uint16_t f, uint32_t g) override {
    d->FsclProcess(id, a, b, c, e, f, g);
  }
  void FsclApply(bool on) override { d->FsclApply(on); }
  void FSCLDotFixEnable(bool on) override { d->FSCLDotFixEnable(on); }

 private:
  CISPRawProcDrvWendo* d;
};

// A front-end statistics instance over its driver and sub-blocks.
class CAlgoFEStatsPort : public IAlgoFEStatsDriver {
 public:
  // Besides the statistics driver itself, calls go to its sub-blocks: the black level block, the
  // second gain and offset block, the one for focus, and the shading block. The getters' results
  // are used without a null check, except in the stage setters.
  explicit CAlgoFEStatsPort(CISPFEStatsDrvWendo* d) : d(d) {}
  CISPFEStatsDrvWendo* Driver() const { return d; }
  void Config(uint16_t ow, uint16_t oh, uint8_t first, uint16_t w, uint16_t h) override {
    d->Config(ow, oh, static_cast<eFEFirstPixelType>(first), w, h);
  }
  void StatBESrcFrameSizeSet(uint16_t w, uint16_t h) override { d->StatBESrcFrameSizeSet(w, h); }
  // Sets the same block as `StageOffsetsSet` with `kAlgoStatStageBLC`. The two routes write to one
  // driver object, so the later call wins.
  void BLCOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    d->BLCDrvGet()->OffsetsSet(static_cast<eColorChannel>(c), in, out);
  }
  void BLCEnable(bool on) override { d->BLCDrvGet()->Enable(on); }
  void IBLCOffsetsSet(uint32_t c, uint32_t in, uint32_t out) override {
    d->IBLCDrvGet()->OffsetsSet(static_cast<eColorChannel>(c), in, out);
  }
  void IBLCGainSet(uint32_t c, uint16_t g) override { d->IBLCDrvGet()->GainSet(static_cast<eColorChannel>(c), g); }
  void LSCEnable(bool on) override { d->LSCDrvGet()->Enable(on); }
  void LocalStatCCMSet(int const* v) override { d->LocalStatCCMSet(v); }
  void LocalStatOffsetSet(int const* a, int const* b) override { d->LocalStatOffsetSet(a, b); }
  void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) override { d->LTMCoeffAvgYSet(a, b, c); }
  void SLinMemAccess(uint32_t c, uint32_t* data, uint32_t start, uint32_t n, bool wr) override {
    d->SLinMemAccess(static_cast<eFEStatsChannel>(c), data, start, n, wr);
  }
  void SlinEnable(bool on) override { d->SlinEnable(on); }
  void AFHorzFiltCoefSet(int16_t const (*r)[4]) override { d->AFHorzFiltCoefSet(r); }
  void AFbayerYCSCCoeffSet(int16_t const* c) override { d->AFbayerYCSCCoeffSet(c); }
  void CCMCoefficientsSet(int16_t const* c) override { d->CCMCoefficientsSet(c); }
  void CCMOffsetSet(int const* a, int const* b) override { d->CCMOffsetSet(a, b); }
  void AWBAEStatsDBOffsetSet(int const (*v)[3]) override { d->AWBAEStatsDBOffsetSet(v); }
  void AWBAEStatsDBGainSet(int const (*v)[3]) override { d->AWBAEStatsDBGainSet(v); }
  void csc2CoefficientsSet(int16_t const* c) override { d->csc2CoefficientsSet(c); }
  void CSC2OffsetSet(int const* a, int const* b) override { d->CSC2OffsetSet(a, b); }
  void LSCConfigFirstPix(uint32_t f) override { d->LSCDrvGet()->ConfigFirstPix(f); }
  void LSCGridIntervalSet(uint32_t x, uint32_t y) override { d->LSCDrvGet()->GridIntervalSet(x, y); }
  void LSCGridOffsetSet(uint32_t x, uint32_t y) override { d->LSCDrvGet()->GridOffsetSet(x, y); }
  void LSCGridSpacingSet(uint16_t x, uint16_t y) override { d->LSCDrvGet()->GridSpacingSet(x, y); }
  void LSCRegionGet(sBTRect* r) override { d->LSCDrvGet()->RegionGet(r); }
  void LSCDMASetting(uint32_t const v[10], uint16_t out[4]) override {
    GetLSCDMASetting(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], &out[0], &out[1], &out[2], &out[3]);
  }
  void StatsHdrGet(_FE_3A_Stats_Wendo* h) override { d->StatsHdrGet(h); }
  void StatsAFHdrUpdate(_FE_3A_Stats_Wendo* h) override { d->StatsAFHdrUpdate(h); }
  // The same driver call as `ComponentRegionGet(7, r)`: the tile region is one of the numbered
  // components, and this method fixes the number for its callers. If the enumeration is
  // renumbered, this literal has to follow.
  void TileRegionGet(sBTRect* r) override { d->RegionGet(static_cast<eCFEStatComponent>(7), r); }
  void AWBAEWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    d->AWBAEWindowCongfig(w, x0, y0, x1, y1);
  }
  void AWBAECongfig(unsigned w, bool on) override { d->AWBAECongfig(w, on); }
  void AWBAEWindowGet(unsigned w, sBTRect* r) override { d->AWBAEWindowGet(w, r); }
  bool AWBAEWindowEnabled(unsigned w) override { return d->IsAWBAEWindowEnable(w); }
  bool AFWindowEnabled(unsigned w) override { return d->IsAFWindowEnable(w); }
  void AFWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    d->AFWindowCongfig(w, x0, y0, x1, y1);
  }
  void AFCongfig(unsigned w, bool on) override { d->AFCongfig(w, on); }
  void AFWindowGet(unsigned w, sBTRect* r) override { d->AFWindowGet(w, r); }
  void ComponentEnable(unsigned c, bool on) override;
  void ComponentRegionSet(unsigned c, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
  void ComponentRegionGet(unsigned c, sBTRect* r) override { d->RegionGet(static_cast<eCFEStatComponent>(c), r); }
  // The vertical interval comes first here, and in `AFTileIntervalSet` too, whereas the shading
  // grid calls take x first and `DecimationConfig` takes its `h` first. Both arguments have the
  // same type, so a mix-up compiles without a word.
  void TileIntervalSet(uint16_t vertical, uint16_t horizontal) override { d->TileIntervalSet(vertical, horizontal); }
  // The configuration commands' operations. The driver keeps no defect
  // threshold, no FPNS settings and no shading-table DMA: those calls end
  // at its empty operations.
  void DPRThresholdSet(uint32_t, uint8_t, uint16_t t) override { d->DPRThresholdSet(t); }
  void AWBAEPixelFilterSel(unsigned w, uint8_t a, uint8_t b, uint8_t c, uint8_t e) override {
    d->AWBAEPixelFilterSel(w, a, b, c, e);
  }
  void TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t e) override { d->TilePixelFilterSel(a, b, c, e); }
  void PixelFilterConfig(unsigned i, uint32_t colour, uint32_t cond, bool on) override {
    d->PixelFilterConfig(i, static_cast<eFEStatsColor>(colour), static_cast<eFEStatsPFCondSel>(cond), on);
  }
  void PixelFilterLumaMinMaxConfig(unsigned i, uint16_t lo, uint16_t hi) override {
    d->PixelFilterLumaMinMaxConfig(i, lo, hi);
  }
  // The two tables are references to arrays of exactly four, so the compiler rejects an array of
  // another length or a bare pointer. That makes the fixed indices 0 to 3 below certain to be in
  // range.
  void PixelFilterWinConfig(unsigned i, uint16_t const (&w)[4], int32_t const (&p)[4]) override {
    d->PixelFilterWinConfig(i, w[0], w[1], w[2], w[3], p[0], p[1], p[2], p[3]);
  }
  void StageGainSet(unsigned stage, uint32_t c, uint16_t g) override {
    // `Stage` turns the number into one of the driver's gain and offset blocks. If the driver has
    // no such block, the setting is dropped without a report; the offset and clip setters behave
    // the same way.
    if (CISPGOCDrvWendo* s = Stage(stage)) s->GainSet(static_cast<eColorChannel>(c), g);
  }
  void StageOffsetsSet(unsigned stage, uint32_t c, uint32_t a, uint32_t b) override {
    if (CISPGOCDrvWendo* s = Stage(stage)) s->OffsetsSet(static_cast<eColorChannel>(c), a, b);
  }
  void StageClipsSet(unsigned stage, uint32_t c, uint32_t lo, uint32_t hi) override {
    if (CISPGOCDrvWendo* s = Stage(stage)) s->ClipsSet(static_cast<eColorChannel>(c), lo, hi);
  }
  // The table address is ignored and a null goes to the shading block in its place; only the size
  // is passed on. The caller's table is not read through this call.
  void LSCTableSet(uint64_t, uint32_t size) override { d->LSCDrvGet()->LSCTableSet(nullptr, size); }
  void CSCSet(sFEStatCSCConfig const& c) override { d->CSCSet(&c); }
  void CSCGet(sFEStatCSCConfig* c) override { d->CSCGet(c); }
  void CCMCoefficientsGet(int16_t* c) override { d->CCMCoefficientsGet(c); }
  void CSC2Set(sFEStatCSC2Config const& c) override { d->CSC2Set(&c); }
  void CSC2Get(sFEStatCSC2Config* c) override { d->CSC2Get(c); }
  void csc2CoefficientsGet(int16_t* c) override { d->csc2CoefficientsGet(c); }
  void SetColorHistConfig(sFEStatColorHistConfig const& c) override { d->SetColorHistConfig(&c); }
  void GetColorHistConfig(sFEStatColorHistConfig* c) override { d->GetColorHistConfig(c); }
  void SetCSCGamma(uint16_t const* t, uint16_t n) override { d->SetCSCGamma(t, n); }
  void HistogramScaleOffsetSet(unsigned i, uint32_t s, uint16_t o) override { d->HistogramScaleOffsetSet(i, s, o); }
  void HistogramScaleOffsetGet(unsigned i, uint32_t* s, uint16_t* o) override { d->HistogramScaleOffsetGet(i, s, o); }
  void HistogramConfig(uint32_t c) override { d->HistogramConfig(static_cast<eFEStatsColor>(c)); }
  void HistogramConfigGet(uint32_t* c) override {
    // The driver writes an enumeration and the interface returns a word, so a local of the right
    // type stands between them; casting the caller's pointer would be wrong under the aliasing
    // rules. It starts at zero, so a driver that writes nothing yields 0.
    eFEStatsColor v{};
    d->HistogramConfigGet(&v);
    *c = static_cast<uint32_t>(v);
  }
  void Histogram1ScaleOffsetSet(unsigned i, uint32_t s, uint16_t o) override { d->Histogram1ScaleOffsetSet(i, s, o); }
  void Histogram1ScaleOffsetGet(unsigned i, uint32_t* s, uint16_t* o) override { d->Histogram1ScaleOffsetGet(i, s, o); }
  void SetAF2DFilterCoef(uint32_t cs, uint16_t k, int16_t const* c) override {
    d->SetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(cs), k, c);
  }
  void GetAF2DFilterCoef(uint32_t cs, uint16_t k, int16_t* c) override {
    d->GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(cs), k, c);
  }
  // The interface prefixes the thumbnail and local histogram calls with `Stat`, and the driver
  // does not. Searching for the driver's name alone therefore misses users that come through this
  // port.
  void StatThumbnailEnable(uint16_t i, bool on) override { d->ThumbnailEnable(i, on); }
  void StatThumbnailConfig(uint16_t i, uint32_t g, uint32_t in) override {
    d->ThumbnailConfig(i, static_cast<eFEStatsThumbnailGenSel>(g), static_cast<eFEStatsThumbnailInputSel>(in));
  }
  void StatThumbnailDownsampleFactorSet(uint16_t x, uint16_t y) override { d->ThumbnailDownsampleFactorSet(x, y); }
  void StatLocalHistogramConfig(uint32_t in) override {
    d->LocalHistogramConfig(static_cast<eFEStatsLocalHistInputSel>(in));
  }
  void StatLocalHistogramBlockSizeSet(uint16_t w, uint16_t h) override { d->LocalHistogramBlockSizeSet(w, h); }
  void AFHorzFiltCoefGet(int16_t (*c)[4]) override { d->AFHorzFiltCoefGet(c); }
  void AFHorzFiltEnableSet(bool a, bool b, bool c, bool e) override { d->AFHorzFiltEnableSet(a, b, c, e); }
  void AFHorzFiltSumModeSet(uint16_t m, bool a, bool b, bool c, bool e) override {
    d->AFHorzFiltSumModeSet(m, a, b, c, e);
  }
  void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t e) override { d->AFHorzFiltThdSet(a, b, c, e); }
  void FPNSConfigSet(uint32_t const* v) override { d->FPNSConfigSet(v[0]); }
  // The two words are read here before the driver is called, so `v` must point at two readable
  // words even though the driver keeps nothing of them. The casts retain the low 16 bits.
  void FPNSSizeSet(uint32_t const* v) override {
    d->FPNSSizeSet(static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]));
  }
  void DecimationClipPreserveSet(bool on) override { d->DecimationClipPreserveSet(on); }
  void DecimationConfig(uint8_t h, uint8_t v) override { d->DecimationConfig(h, v); }
  void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    d->AFTileRegisonSet(x0, y0, x1, y1);
  }
  void AFTileIntervalSet(uint16_t v, uint16_t h) override { d->AFTileIntervalSet(v, h); }
  void AFTileOutSelectSet(uint32_t m) override { d->AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(m)); }
  void AFTileIntegralModeSet(uint32_t m, bool on) override {
    d->AFTileIntegralModeSet(static_cast<eAFTileOutSelMode>(m), on);
  }
  void AFBayerYSumModeSet(uint16_t w, uint8_t a, uint8_t b) override { d->AFBayerYSumModeSet(w, a, b); }
  void AFSumEnableSet(bool on) override { d->AFSumEnableSet(on); }
  void AFSum2EnableSet(bool on) override { d->AFSum2EnableSet(on); }
  void AFCountValidPixEnableSet(bool on) override { d->AFCountValidPixEnableSet(on); }
  void AFCamYSumModeSet(uint16_t w, uint8_t a, uint8_t b) override { d->AFCamYSumModeSet(w, a, b); }
  void AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t e) override {
    d->AFCamYOutputFunctionSet(a, b, c, e);
  }
  void AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t e, uint8_t f, uint8_t g) override {
    d->AFBayerYOutputFunctionSet(a, b, c, e, f, g);
  }
  void AFInSelSet(unsigned s) override { d->AFInSelSet(s); }
  void AFBayerYFiltClipThresSet(uint32_t v) override { d->AFBayerYFiltClipThresSet(v); }
  void AFCamYFiltClipThresSet(uint32_t v) override { d->AFCamYFiltClipThresSet(v); }
  void AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c) override { d->AFHorzClipThresSet(a, b, c); }
  void AFLutEnable(bool on) override { d->AFLutEnable(on); }
  // The table is not const because the same call either fills it or reads from it, as `wr` says.
  // `start` and `n` go on unchecked, so the range has to fit both the caller's buffer and the
  // driver's table.
  void AFLutMemAccess(uint32_t* t, uint32_t start, uint32_t n, bool wr) override { d->AFLutMemAccess(t, start, n, wr); }
  void AFCountCamYValidPixEnableSet(bool on) override { d->AFCountCamYValidPixEnableSet(on); }
  void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t w, uint8_t a, uint8_t b, uint8_t c, uint8_t e) override {
    d->AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(w, a, b, c, e);
  }
  void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool e) override {
    d->AFTileConfigHorizSumModeSet(a, b, c, e);
  }
  void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool e, bool f, bool g) override {
    d->AFTileConfigBayerYSumModeSet(a, b, c, e, f, g);
  }
  void AFTileConfigCamYSumModeSet(bool a, bool b) override { d->AFTileConfigCamYSumModeSet(a, b); }
  void AFTileCountValidPixEnableSet(bool on) override { d->AFTileCountValidPixEnableSet(on); }
  void AFTileCountCamYValidPixEnableSet(bool on) override { d->AFTileCountCamYValidPixEnableSet(on); }
  void AFThdModeSet(bool a, bool b, bool c, bool e, bool f, bool g) override { d->AFThdModeSet(a, b, c, e, f, g); }
  void AFCamYFiltEnableSet(bool a, bool b) override { d->AFCamYFiltEnableSet(a, b); }
  void AFBayerYFiltEnableSet(bool a, bool b) override { d->AFBayerYFiltEnableSet(a, b); }
  void AFBayerYBPFiltEnableSet(bool a, bool b) override { d->AFBayerYBPFiltEnableSet(a, b); }
  void AFBayerYHIIRFiltEnableSet(bool on) override { d->AFBayerYHIIRFiltEnableSet(on); }
  void AFBayerYVIIRFiltEnableSet(bool on) override { d->AFBayerYVIIRFiltEnableSet(on); }
  void AFFiltIIRBoundarySet(uint8_t v) override { d->AFFiltIIRBoundarySet(v); }
  void AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t e) override { d->AFYBPConfigSet(a, b, c, e); }
  void AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t e, uint8_t f,
                                             uint8_t g) override {
    d->AFBayerY_FIRBP_VIIR_OutputFunctionSet(a, b, c, e, f, g);
  }
  void AFbayerYThdF0Set(uint32_t v) override { d->AFbayerYThdF0Set(v); }
  void AFbayerYThdF1Set(uint32_t v) override { d->AFbayerYThdF1Set(v); }
  void AFcamYThdF0Set(uint32_t v) override { d->AFcamYThdF0Set(v); }
  void AFcamYThdF1Set(uint32_t v) override { d->AFcamYThdF1Set(v); }
  void SetAFYBPHorizCoeff(uint32_t cs, uint16_t k, int16_t const* c) override {
    d->SetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(cs), k, c);
  }
  void SetAFYBPVertCoeff(uint32_t cs, uint16_t k, int16_t const* c) override {
    d->SetAFYBPVertCoeff(static_cast<eFEAF2DFitlerColorSpace>(cs), k, c);
  }
  // This driver's band-pass threshold operation writes nothing.
  void AFYBPThdSet(uint16_t i, uint32_t v) override { d->AFbayerYBPThdSet(i, v); }
  void AFHIIRCoeffSet(uint32_t cs, uint16_t k, int16_t const* c) override {
    d->AFHIIRCoeffSet(static_cast<eFEAF2DFitlerColorSpace>(cs), k, c);
  }
  void AFVIIRCoeffSet(uint32_t cs, uint16_t k, int16_t const* c) override {
    d->AFVIIRCoeffSet(static_cast<eFEAF2DFitlerColorSpace>(cs), k, c);
  }
  void AFhiirBayerYThdSet(uint32_t v) override { d->AFhiirBayerYThdSet(v); }
  void AFviirBayerYThdSet(uint32_t v) override { d->AFviirBayerYThdSet(v); }

 private:
  // Picks the block for the three stage setters. The test names two stages and lets every other
  // number fall through to the focus block, so there is no invalid stage: a number outside the
  // known ones changes the focus block's settings. A new stage needs its own test ahead of that
  // last case.
  CISPGOCDrvWendo* Stage(unsigned stage) const {
    return stage == kAlgoStatStageBLC    ? d->BLCDrvGet()
           : stage == kAlgoStatStageIBLC ? d->IBLCDrvGet()
                                         : d->AFIBLCDrvGet();
  }
  CISPFEStatsDrvWendo* d;
};

// The colour block over its driver.
class CAlgoClrPort : public IAlgoClrDriver {
 public:
  explicit CAlgoClrPort(CISPCLRProcDrvWendo* d) : d(d) {}
  CISPCLRProcDrvWendo* Driver() const { return d; }
  // Mind the sense of these queries: this one is true when the unit is out of the path, while
  // `IsLTCEnable` is true when its unit is working. The setters differ in the same way, so
  // `LTMBypass(true)` and `LTCEnable(true)` pull in opposite directions.
  bool IsLTMBypass() override { return d->IsLTMBypass(); }
  void GOC1GainsSet(uint32_t const* g) override { d->GOC1GainsSet(g); }
  void GOC2GainsSet(uint32_t const* g) override { d->GOC2GainsSet(g); }
  void LCEBypass(bool on) override { d->LCEBypass(on); }
  void LCEProcess(uint8_t s, uint16_t a, uint16_t b, uint16_t c, float level, float scale, bool sq) override {
    // The last two driver flags are held at false here, so the interface offers no way to turn
    // them on. A new option would have to be added to the interface as well as to this call.
    d->LCEProcess(s, a, b, c, level, scale, sq, false, false);
  }
  bool IsGammaBypass() override { return d->IsGammaBypass(); }
  // Accesses the table from its first entry. It is the same driver call as `GammaMemAccessFrom`
  // with `first` at 0; the driver's third argument is 0 in both. To change part of the curve, use
  // the other method, since `n` entries from this one start at the beginning.
  void GammaMemAccess(uint16_t* t, uint16_t n, bool wr) override { d->GammaMemAccess(t, 0, 0, n, wr); }
  void IOConfigSBM(uint16_t a, uint16_t b, uint16_t c, uint16_t e) override { d->IOConfigSBM(a, b, c, e); }
  void CSCCoefficientsSet(int16_t const* c) override { d->CSCCoefficientsSet(c); }
  void CSCCoefficientsGet(int16_t* c) override { d->CSCCoefficientsGet(c); }
  void CSCOffsetSet(int32_t const* a, int32_t const* b) override { d->CSCOffsetSet(a, b); }
  void CSCOffsetGet(int32_t* a, int32_t* b) override { d->CSCOffsetGet(a, b); }
  void CSCClipSet(int32_t const* lo, uint32_t const* hi) override { d->CSCClipSet(lo, hi); }
  void LTMHorzFiltEnable(bool on) override { d->LTMHorzFiltEnable(on); }
  void LTMwMixLUTEnable(bool on) override { d->LTMwMixLUTEnable(on); }
  void ThumbnailEnable(uint16_t i, bool on) override { d->ThumbnailEnable(i, on); }
  void ThumbnailConfig(uint16_t i, uint32_t g, uint32_t in) override { d->ThumbnailConfig(i, g, in); }
  void ThumbnailDownsampleFactorSet(uint16_t x, uint16_t y) override { d->ThumbnailDownsampleFactorSet(x, y); }
  void LocalHistogramEnable(bool on) override { d->LocalHistogramEnable(on); }
  void GlobalHistogramEnable(bool on) override { d->GlobalHistogramEnable(on); }
  void LocalHistogramConfig(uint32_t in) override { d->LocalHistogramConfig(in); }
  // Reads four values from `f` and hands them over singly, so the array must hold four.
  // `LocalHistogramBlockSet` below reaches the driver method of the same name with just a width
  // and a height.
  void LocalHistogramBlockSizeSet(uint16_t const* f) override { d->LocalHistogramBlockSizeSet(f[0], f[1], f[2], f[3]); }
  void LocalHistogramShiftSet(uint8_t s) override { d->LocalHistogramShiftSet(s); }
  void LocalHistogramOffsetScaleSet(uint16_t o, uint16_t s) override { d->LocalHistogramOffsetScaleSet(o, s); }
  void GlobalHistogramOffsetScaleSet(uint16_t const* o, uint16_t const* s) override {
    d->GlobalHistogramOffsetScaleSet(o, s);
  }
  bool IsLTCEnable() override { return d->IsLTCEnable(); }
  void LTMSelMixSet(uint32_t m) override { d->LTMSelMixSet(m); }
  void LTMCoeffAvgYSet(int16_t const* c) override { d->LTMCoeffAvgYSet(c); }
  void LTMCoeffMaxYSet(uint16_t const* c) override { d->LTMCoeffMaxYSet(c); }
  void LTMGridSizeSet(uint16_t c, uint16_t r) override { d->LTMGridSizeSet(c, r); }
  void LTMBorderReplicationEnable(bool on) override { d->LTMBorderReplicationEnable(on); }
  void LTMLumaShiftSet(uint8_t s) override { d->LTMLumaShiftSet(s); }
  void LTMLinFiltCoeffSet(int16_t const* c) override { d->LTMLinFiltCoeffSet(c); }
  void LTMBypass(bool on) override { d->LTMBypass(on); }
  void LTCEnable(bool on) override { d->LTCEnable(on); }
  void LTMCCMEnable(bool on) override { d->LTMCCMEnable(on); }
  void LTMPinWhiteEnable(bool on) override { d->LTMPinWhiteEnable(on); }
  void LTMGTCEnable(bool on) override { d->LTMGTCEnable(on); }
  void LTMRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t e) override { d->LTMRegionSet(a, b, c, e); }
  void LTMGridConfig(int32_t x, int32_t y, uint16_t w, uint16_t h) override { d->LTMGridConfig(x, y, w, h); }
  // The start index is fixed at 0, as it is for the two mix tables below, so a partial access
  // through these methods covers the front of the table.
  void CompGainMemAccess(uint16_t* t, uint16_t n, bool wr) override { d->CompGainMemAccess(t, 0, n, wr); }
  void GammaMemAccessFrom(uint16_t* t, uint16_t first, uint16_t n, bool wr) override {
    d->GammaMemAccess(t, first, 0, n, wr);
  }
  void LTMCompGainConfig(uint16_t a, uint16_t b) override { d->LTMCompGainConfig(a, b); }
  void LocalHistogramBlockSet(uint16_t w, uint16_t h) override { d->LocalHistogramBlockSizeSet(w, h); }
  void CLUTBypass(bool on) override { d->CLUTBypass(on); }
  void SBMBypass(bool on) override { d->SBMBypass(on); }
  void HPPBypass(bool on) override { d->HPPBypass(on); }
  void SBMConfig(uint16_t w, uint16_t h, uint32_t g, uint32_t k, bool a, bool b) override {
    d->SBMConfig(w, h, g, k, a, b);
  }
  void WMixMemAccess(uint16_t* t, uint16_t n, bool wr) override { d->WMixMemAccess(t, 0, n, wr); }
  void HPPConfig(uint8_t a, uint8_t b, uint32_t const* r, bool wide) override {
    // The four words fill the region in member order, and the caller's array must follow that
    // order. The driver receives the address of this local, which is gone once the method returns.
    sBTRegion const region{r[0], r[1], r[2], r[3]};
    d->HPPConfig(a, b, &region, wide);
  }
  void SBMWMixMemAccess(uint16_t* t, uint16_t n, bool wr) override { d->SBMWMixMemAccess(t, 0, n, wr); }
  void SBMwMixCSCOffsetSet(int32_t const* a, int32_t const* b) override { d->SBMwMixCSCOffsetSet(a, b); }
  void SBMwMixCSCCoefficientsSet(int16_t const* c) override { d->SBMwMixCSCCoefficientsSet(c); }
  void BEConfig(bool a, bool b) override { d->BEConfig(a, b); }
  void YSHBypass(bool on) override { d->YSHBypass(on); }
  void TileBypass(bool on) override { d->TileBypass(on); }
  void TileConfig(uint32_t m, bool b) override { d->TileConfig(m, b); }
  void UnitSwitch(eAlgoUnit u, bool on) override;
  void UnitRegionSet(eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
  void UnitRegionGet(eAlgoUnit u, sBTRect* rect) override;
  void YSHProcess(sYSHFrame const& f) override {
    // Several driver inputs have no counterpart in the frame record and are fixed here: the null
    // first argument, the factor of 1.0 and the two closing false flags. The rest is matched by
    // position, so a member moved to the wrong place would compile wherever the types convert.
    d->YSHProcess(nullptr, f.knob, f.gain, f.ispGain, f.rangeGain, f.nrParamA, f.nrParamB, f.sbs, f.mbnr, f.nrScale,
                  f.highlightRecovery, f.headroom, 1.0f, f.sqrtCurve, false, false);
  }

 private:
  CISPCLRProcDrvWendo* d;
};

// The vision statistics front and its first resizer over their drivers.
// The back-end interface (the face detector's source) over its driver.
class CAlgoBEIFPort : public IAlgoBEIFDriver {
 public:
  explicit CAlgoBEIFPort(CISPBEIFDrvWendo* d) : d(d) {}
  CISPBEIFDrvWendo* Driver() const { return d; }
  void SrcFrameSizeSet(uint16_t w, uint16_t h) override { d->SrcFrameSizeSet(w, h); }

 private:
  CISPBEIFDrvWendo* d;
};

// The face detector's pre-processing over its driver, which writes the
// channel's detector register image.
class CAlgoFDPort : public IAlgoFDDriver, public IAlgoFDMapDriver {
 public:
  // The PRE tuning the channel keeps (its first bytes of the driver's
  // configuration record; the rest stays zero).
  static constexpr uint32_t kTuningBytes = 64;
  // The port implements two interfaces over one driver, so sizes set through one interface are the
  // sizes the other works with. Having two bases also means that a pointer to the second one need
  // not equal the pointer to the port, which matters when handles are cast.
  explicit CAlgoFDPort(CISPAHFD1p4Drv* d) : d(d) {}
  CISPAHFD1p4Drv* Driver() const { return d; }
  void SetPREOutputSize(uint16_t w, uint16_t h, uint16_t mapW, uint16_t mapH, uint16_t* preW, uint16_t* preH,
                        uint16_t* outMapW, uint16_t* outMapH) override {
    d->SetPREOutputSize(w, h, mapW, mapH, preW, preH, outMapW, outMapH);
  }
  uint32_t GetPREMapSize() override { return d->GetPREMapSize(); }
  void SetInputPictureSize(uint16_t w, uint16_t h, sBTRect const& crop) override { d->SetInputPictureSize(w, h, &crop); }
  uint32_t GetActualMapSize(uint16_t w, uint16_t h, sBTRect const& crop, uint16_t outW, uint16_t outH, uint16_t mapW,
                            uint16_t mapH, uint16_t* four) override {
    // The only failure this method reports: without a place for the four results, the driver is
    // not called and the return value is all ones. Otherwise the return is 0, which says that the
    // calculation ran and not that the sizes are usable.
    if (!four) return 0xFFFFFFFF;
    d->GetActualMapSize(w, h, &crop, outW, outH, mapW, mapH, &four[0], &four[1], &four[2], &four[3]);
    return 0;
  }
  uint32_t GetTMEMapSize() override { return d->GetTMEMapSize(); }
  // Only the low 8 bits of the mode survive the cast, so 256 would reach the driver as 0. Callers
  // have to keep the mode within 0 to 255.
  void ConfigPREAXIGenCache(uint32_t mode) override { d->ConfigPREAXIGenCache(static_cast<uint8_t>(mode)); }
  void PREInit(uint8_t const* tuning) override {
    sFDPreConfig c{};
    static_assert(kTuningBytes <= sizeof c, "the tuning fits the driver's record");
    // Exactly `kTuningBytes` bytes are read, so a shorter tuning block must be padded by the
    // caller. With no tuning the driver is still initialised, from a record that is entirely zero.
    // The assertion above keeps this copy within the record if the constant grows.
    if (tuning) std::memcpy(&c, tuning, kTuningBytes);
    d->PREInit(&c);
  }
  void SetCoefK(uint8_t k) override { d->SetCoefK(k); }
  void ComputePREMapsInfo(uint32_t* offsets, uint32_t* sizes, uint16_t* strides, uint8_t* kinds) override {
    // The driver fills seven flags of type bool while the interface returns bytes, so they land in
    // a local first. It starts as all false, so entries the driver leaves alone come back as 0.
    bool on[7] = {};
    d->ComputePREMapsInfo(offsets, sizes, strides, on);
    // `kinds` may be null, which ends the loop before its first pass; the other three pointers
    // have no such check and go straight to the driver. If given, `kinds` needs room for seven
    // bytes, and each ends up as 0 or 1.
    for (unsigned i = 0; i < 7 && kinds; ++i) kinds[i] = on[i];
  }
  // This and the next method take no sizes, so they can work only from what the driver already
  // holds. A new size has to be given through `SetInputPictureSize` or `SetPREOutputSize`
  // beforehand to have an effect here.
  void ConfigInputPictureSize() override { d->ConfigInputPictureSize(); }
  void ConfigPREOutputSize() override { d->ConfigPREOutputSize(); }
  void SetInputPictureFormat(bool second) override { d->SetInputPictureFormat(second ? 1 : 0); }

 private:
  CISPAHFD1p4Drv* d;
};

// Three parts of the driver sit behind this one interface: the statistics front itself, the
// resizer of pipe 0 for the `Res` calls, and the hue map for the `HueMap` calls. The two
// sub-blocks are fetched anew on each call and used without a null check, so the driver must have
// both.
class CAlgoVisionPort : public IAlgoVisionDriver {
 public:
  explicit CAlgoVisionPort(CISPVisionStatsDrvWendo* d) : d(d) {}
  CISPVisionStatsDrvWendo* Driver() const { return d; }
  void InputConfig(uint16_t w, uint16_t h, uint32_t first) override {
    // The driver takes its input setup as a record, filled by position with width, height and
    // first pixel. It is a local, so the driver has to read it during the call.
    sVisionDrvIOConfig const io{w, h, first};
    d->InputConfig(&io);
  }
  void SetPipe0SrcFrame(uint32_t w, uint32_t h) override { d->SetPipe0SrcFrame(w, h); }
  void PDPEnable(bool on) override { d->PDPEnable(on); }
  void GlobalLutConfig(bool on) override { d->GlobalLutConfig(on); }
  void VNFEnable(bool on) override { d->VNFEnable(on); }
  void MMSEnable(bool on) override { d->MMSEnable(on); }
  void PreProcessingConfig(uint32_t t, uint32_t down, bool wide) override { d->PreProcessingConfig(t, down, wide); }
  void PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) override { d->PreProcessingLumaCoeffSet(a, b, c); }
  void PreProcessingScaleFactorSet(uint8_t h, uint8_t v) override { d->PreProcessingScaleFactorSet(h, v); }
  void ResEnable(bool on) override { d->Pipe0Res()->Enable(on); }
  void ResSetMode(uint32_t h, uint32_t v) override { d->Pipe0Res()->SetResMode(h, v); }
  void ResSetSrcSize(uint32_t w, uint16_t h) override { d->Pipe0Res()->SetSrcSize(w, h); }
  // Both window setters call the driver's `SetupRes`, and the overload is chosen by argument
  // count: six here, with the window as floats, and eight in the fixed form below. They configure
  // the same resizer, so the later call replaces the window of the earlier one.
  void ResSetupRes(float x, float y, float w, float h, uint32_t ow, uint32_t oh) override {
    d->Pipe0Res()->SetupRes(x, y, w, h, ow, oh);
  }
  // Takes the window as integers prepared by the caller and hands them on with no scaling or
  // rounding. The values must already be in the form the driver's eight-argument overload expects.
  void ResSetupResFixed(uint32_t x8, uint32_t y8, uint32_t sx, uint32_t sy, uint32_t ix, uint32_t iy, uint32_t ow,
                        uint32_t oh) override {
    d->Pipe0Res()->SetupRes(x8, y8, sx, sy, ix, iy, ow, oh);
  }
  void HueMapEnable(bool on) override { d->HueMap()->Enable(on); }
  void HueMapSrcSize(uint16_t w, uint16_t h) override { d->HueMap()->SetSrcSize(w, h); }
  void HueMapConfig(float k, float const* c, int a, int b, int mode) override { d->HueMap()->Config(k, c, a, b, mode); }
  void HueMapMCConfig(bool on) override { d->HueMap()->MCConfig(on); }

 private:
  CISPVisionStatsDrvWendo* d;
};

// The multi-scale block over its driver.
class CAlgoMsPort : public IAlgoMsDriver {
 public:
  explicit CAlgoMsPort(CISPMSProcDrvWendo* d) : d(d) {}
  CISPMSProcDrvWendo* Driver() const { return d; }
  // The level count is wrapped in the driver's record, built as a temporary for this call. It is
  // not checked against a limit here.
  void SetMsProcConfig(uint8_t levels) override { d->SetMsProcConfig(sMsProcConfig{levels}); }
  void MsProcMsPYRBypass(bool on) override { d->MsProcMsPYRBypass(on); }
  void MsProcMsMBNRBypass(bool on) override { d->MsProcMsMBNRBypass(on); }
  void MsProcMsSBSBypass(bool on) override { d->MsProcMsSBSBypass(on); }
  void MsProcMsSBMBypass(bool on) override { d->MsProcMsSBMBypass(on); }
  void MsProcMsMBNRCSC2CoeffSet(int16_t const* c) override { d->MsProcMsMBNRCSC2CoeffSet(c); }
  void MsMBNRSetup(IAlgoRawDriver::sNoiseMeta const& m, uint16_t strength, uint16_t const* b, uint16_t const* a,
                   float s, float div, uint8_t mode, uint16_t dx, uint16_t dy, bool sq, bool boost) override {
    // Shares the raw port's conversion, so the noise record means the same thing to both blocks.
    // In the argument list that follows, the 16-bit tables stay in the order `b`, then `a`; they
    // have the same type and could be exchanged without an error from the compiler.
    sRawProcNoiseMeta const meta = CAlgoRawPort::Meta(m);
    d->MsMBNRSetup(&meta, strength, b, a, s, div, mode, dx, dy, sq, boost);
  }
  void SetMsProcSrcFrame(uint16_t w, uint16_t h) override { d->SetMsProcSrcFrame(w, h); }
  void MsMBNROptCenterSet(uint16_t x, uint16_t y) override { d->MsMBNROptCenterSet(x, y); }

 private:
  CISPMSProcDrvWendo* d;
};

// The generation's coefficient calculators (`AlgoMisc::Instance()`) as the
// raw-processing and multi-scale drivers ask for them: the feature
// scaler's banks by ratio, the MBNR inverse-deviation scales and memory
// words, the multi-scale stage's words and its levels' kernels. The engine
// port installs them in every raw-processing and multi-scale driver it
// makes; they keep no state.
class CAlgoMiscCalculators : public CRawProcCalculators {
 public:
  static CAlgoMiscCalculators* Get();
  // The result comes in two parts: the coefficients as the return value and an index through the
  // reference. The index is signed, so a caller should not store it in an unsigned type before
  // testing it.
  int16_t const* GetFSCLCoeffs(uint32_t ratio, int8_t& index) override;
  void GetMBNRInvStdScale(uint32_t* three, uint32_t* two) override;
  void CalcMBNRinvStdMemValue(float const* deviations, uint32_t* out65, uint8_t strength, uint16_t const* gains,
                              int16_t const* row) override;
  // The driver hands the 16.16 deviations over as floats of the same
  // value; they go back to 16.16 words (held to 32 bits) for the calculator.
  void CalcMsMBNRinvStdMemValue(float const* deviations, uint32_t* out65, uint32_t strength) override;
  void Calc5x5Coeff(float a, float b, bool full, int8_t* A, int8_t* B, bool compact) override;
};

// Joins two kinds of access. Requests are named by index and resolve to a register shadow or a
// detector record; drivers are named by an opaque handle, which `DriverCreate` gives out and the
// accessors below cast back to a port. The handle carries no type of its own, so the caller must
// remember which kind it asked for and use the matching accessor.
class CAlgoEngineWendoPort : public IAlgoEngineWendo {
 public:
  // `parent` owns the drivers by name; `base` is the channel's base shadow
  // and `dmas` the logical DMA manager beside it, whose DMAs the back-end
  // scaler driver sets (none: its DMA slots stay empty).
  CAlgoEngineWendoPort(CObject* parent, CIspHWRegConfigWendo* base, CISPLogicalDMAManagerWendo* dmas = nullptr)
      : parent(parent), base(base), dmas(dmas) {}

  // The index comes back through the pointer, and the return value says whether one was taken. A
  // slot that was taken has to go back through `RequestReturn`, because the slots are shared
  // beyond this port and one that is kept is lost to the other users.
  bool RequestTake(uint32_t* index) override;
  // Goes to the engine client's class and not to a member, so the port keeps no list of the slots
  // it holds. It does not check that the index was taken through this port; that is up to the
  // caller.
  void RequestReturn(uint32_t index) override { CIspEngineClientWendo::ReturnSlot(index); }
  // Valid means that a shadow can be found, not that this caller holds the slot. The base shadow's
  // index counts as valid too, provided the port was given a base.
  bool RequestValid(uint32_t index) override { return Shadow(index) != nullptr; }
  uint32_t SectionCopy(uint32_t index, uint32_t section, bool a, bool b, bool c) override;
  uint32_t FDSectionCopy(uint32_t index, uint32_t section, bool a, bool b, bool c) override;
  uint32_t FDVariance(void* fd, uint32_t index) override;
  void PipeSelSet(uint32_t index, uint32_t entry, uint32_t value) override;
  uint32_t TableAccess32(uint32_t index, uint32_t table, uint32_t* data, uint32_t count, uint32_t component,
                         bool write) override;
  uint32_t TableAccess16(uint32_t index, uint32_t table, uint16_t* data, uint32_t count, uint32_t component,
                         bool write) override;
  // Nothing is written to a register here; the word is kept until someone asks for it through
  // `PyramidWord`. There is one word per port and not one per request, so a later value replaces
  // the earlier one for requests still being prepared.
  void PyramidWordSet(uint32_t value) override { pyramidWord = value; }
  void* DriverCreate(eAlgoWendoDriver kind, char const* name) override;
  // An object cannot be properly deleted through a void pointer, so `kind` has to supply the type.
  // It must be the same kind the handle was created with; another one would run the wrong
  // destructor.
  void DriverDelete(eAlgoWendoDriver kind, void* driver) override;
  // The cast is unchecked, and a handle of another kind would be read as the wrong class. A null
  // handle gives a null interface here and in the accessors below, since both the cast and the
  // step to the base class keep null as it is, so a failed creation can be tested for after the
  // call.
  IAlgoBESDriver* BES(void* driver) override { return static_cast<CAlgoBESPort*>(driver); }
  IAlgoNoiDriver* Noi(void* driver) override { return static_cast<CAlgoNoiPort*>(driver); }
  IAlgoRawDriver* Raw(void* driver) override { return static_cast<CAlgoRawPort*>(driver); }
  IAlgoFEStatsDriver* FEStats(void* driver) override { return static_cast<CAlgoFEStatsPort*>(driver); }
  IAlgoClrDriver* Clr(void* driver) override { return static_cast<CAlgoClrPort*>(driver); }
  IAlgoMsDriver* Ms(void* driver) override { return static_cast<CAlgoMsPort*>(driver); }
  IAlgoVisionDriver* Vision(void* driver) override { return static_cast<CAlgoVisionPort*>(driver); }
  IAlgoBEIFDriver* BEIF(void* driver) override { return static_cast<CAlgoBEIFPort*>(driver); }
  IAlgoFDDriver* FD(void* driver) override { return static_cast<CAlgoFDPort*>(driver); }
  // The handle must hold the address of the `CAlgoFDPort` itself. The cast goes back to that class
  // first and then to the second base, which lets the compiler shift the pointer as needed.
  // Casting the void pointer straight to `IAlgoFDMapDriver` would skip that shift and point into
  // the wrong part of the object.
  IAlgoFDMapDriver* FDMap(void* driver) override { return static_cast<CAlgoFDPort*>(driver); }
  // The channel's face-detector register image (made with the detector's
  // driver; null before, or when the detector's register pool had none).
  CIspFDRegConfigWendo* FDImage() const { return fdImage; }
  ~CAlgoEngineWendoPort() override;
  // The raw-processing driver behind its handle.
  static CISPRawProcDrvWendo* RawProc(void* driver) {
    // Reaches through the port to the driver behind it. Unlike the accessors above, this follows
    // the pointer, so the null test is needed for a handle that was not created. The handle must
    // be that of a raw driver.
    return driver ? static_cast<CAlgoRawPort*>(driver)->Driver() : nullptr;
  }

  // The shadow of a request, or the base shadow for kBaseShadow (null past
  // the pool or without a record).
  CIspHWRegConfigWendo* Shadow(uint32_t index) const;
  // The detector record of a request (null past the pool or without one).
  static CIspFDRegConfigWendo* FDRecord(uint32_t index);
  // Reads back the last value given to `PyramidWordSet`, or 0 if there has been none.
  uint32_t PyramidWord() const { return pyramidWord; }

 private:
  CObject* parent;
  // Held as a plain pointer. The drivers made by this port work on the same shadow, so it has to
  // stay alive as long as they do, and a write by one driver is visible to the others.
  CIspHWRegConfigWendo* base;
  // May be null, as the constructor's default shows, so code that uses it has to allow for that.
  CISPLogicalDMAManagerWendo* dmas;
  uint32_t pyramidWord = 0;
  CIspFDRegConfigWendo* fdImage = nullptr;
};
