// The newest generation's per-frame buffers: the raw buffer and its DMA,
// the side-band buffer, the highlight-recovery thumbnail, the sizes the
// raw buffer holds.
#include <algorithm>
#include <cstring>

#include "camera/fe_dma.h"
#include "camera/festat_filter.h"
#include "camera/flow_types.h"
#include "camera/ic_capture_wendo.h"
#include "camera/image_sensor.h"
#include "camera/lpdp.h"
#include "camera/sensor_interface.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/isr_manager.h"

namespace {

constexpr unsigned long kPoolNonImageFallback = 2, kPoolNonImage = 9;

// A buffer of `pool` whose first plane holds `need` bytes (a smaller one
// goes back to its pool at once), or null.
CBuffer* Fitting(CBufferPool* pool, uint64_t need) {
  CBuffer* b = pool ? pool->Get(0) : nullptr;
  if (b && b->Size(0) < need) {
    b->Release(false, false);
    b = nullptr;
  }
  return b;
}

// The compression record of a raw pool's buffers (plane 0's: type 1 for
// compressed buffers, then, as the pool's maker writes them, the header
// offset, the header pitch, the header bytes, the data offset, the data
// bytes and the tile rows of a line), or null, with "Wrong BufferPool
// compress type", when the pool describes none (another type, or data
// before the headers).
constexpr unsigned kCmpHeaderOffset = 0, kCmpHeaderPitch = 1, kCmpDataOffset = 3;
CBufferPool::sCompressBufferConfig const* RawCompression(CBufferPool const* pool) {
  CBufferPool::sCompressBufferConfig const* c = pool ? pool->CompressConfig() : nullptr;
  if (c && c->enable == 1 && c->settings[kCmpDataOffset] >= c->settings[kCmpHeaderOffset]) return c;
  CLogger::Print("ERR: Wrong BufferPool compress type\n");
  return nullptr;
}

}  // namespace

uint64_t CImageCaptureWendo::RawLineBytes(uint32_t width, uint64_t formatWord) {
  if ((formatWord & 0xF00FF0000ull) == 0x10000ull) return (uint64_t{width} + 15) / 16 * 20;
  return uint64_t{width} * 2;
}

uint32_t CImageCaptureWendo::InputSourceGet(int kind) {
  static constexpr uint32_t kSources[8] = {38, 255, 38, 14, 14, 14, 14, 14};
  return kind >= 1 && kind <= 8 ? kSources[kind - 1] : 255;
}

bool CImageCaptureWendo::SifrCarried() const {
  if (!SecondaryReadoutConfigured()) return false;
  return !(sifr.sensorSkips && sensor->SifrSkipRatioGet() == 0);
}

uint32_t CImageCaptureWendo::RawHeightGet(unsigned int lines) const { return SifrCarried() ? lines << 1 : lines; }

uint16_t CImageCaptureWendo::ImageLinesGet(sCImageSensorConfig const& c) const {
  if (!SecondaryReadoutConfigured()) return c.height;
  sBTRect region{};
  sensor->ImageDataRegionGet(ConfigIndex(), &region);
  return region.height && region.height <= c.height ? static_cast<uint16_t>(region.height) : c.height;
}

bool CImageCaptureWendo::IsSifrFrameDisableInDMA() const {
  return SifrCarried() && sifr.frameType == 1 && (!sifr.output || sifr.layout != 2);
}

uint32_t CImageCaptureWendo::RawPayloadGet() const {
  CBuffer* const raw = const_cast<CImageCaptureWendo*>(this)->FrameRawBuffer();
  if (raw && rawCompressed) return raw->Size(0);
  return CImageCaptureOska::RawPayloadGet();
}

bool CImageCaptureWendo::SifrProxyLink() {
  if (!sifrFrame || !sifr.proxy || !sifr.layout) return false;
  return SifrPartLink();
}

bool CImageCaptureWendo::SifrPartLink() {
  CBuffer* const raw = FrameRawBuffer();
  if (!raw || !rawProxy) return false;
  ICBufferDrop(sifrProxy);
  uint32_t const stride = raw->Stride(0), whole = raw->Size(0);
  uint64_t offset = 0;
  uint32_t size = whole;
  if (!rawCompressed) {
    // The secondary frame's lines follow the image's; a buffer that holds
    // the image alone (the DMA left the secondary frame out) has none.
    uint64_t const part = uint64_t{std::min<uint32_t>(ZoomCrop().height, 0xFFFF)} * stride;
    if (part == 0 || 2 * part > whole) return false;
    offset = part;
    size = static_cast<uint32_t>(part);
  }
  sifrProxy = rawProxy->BufferLink(0, raw, 1, &offset, &size, &stride, &size);
  if (!sifrProxy) return false;
  ++sifrLinks;
  return true;
}

void CImageCaptureWendo::BuffersRelease() {
  ICBufferDrop(sifrProxy);
  ICBufferDrop(thumbnail);
  CImageCaptureOska::BuffersRelease();
}

void CImageCaptureWendo::CaptureDataStop(bool keepBinning) {
  ICBufferDrop(sifrProxy);
  ICBufferDrop(thumbnail);
  if (rawProxy) {
    uint32_t const zero[1] = {0};
    rawProxy->Configure(1, zero, zero, zero);
  }
  CImageCaptureOska::CaptureDataStop(keepBinning);
}

unsigned long CImageCaptureWendo::StatFrameInfoGet(uint8_t* extra, unsigned long capacity) const {
  if (!extra || capacity < sizeof(sFEStatFrameInfo)) return 0;
  sFEStatFrameInfo info{};
  info.width = OutputWidth();
  info.height = OutputHeight();
  // The statistics driver counts its banks from the channel's own (bank 0
  // is the channel's bank, B for channels 1 and 2), and the camera runs
  // every frame in its channel's bank.
  info.bank = 0;
  info.programmed = info.skipped = static_cast<uint64_t>(Signal(kSigReadyToArm));
  // A replayed frame comes from the replay's memory-read input, and the
  // statistics unit takes it from there.
  info.dataSource = static_cast<uint32_t>(StatDataSource());
  info.firstPixel = OutputDescriptor().firstPixel;
  std::memcpy(extra, &info, sizeof info);
  return sizeof info;
}

void CImageCaptureWendo::VisionResizeSetup() {
  if (!OutputPipe(kOutVisionResize)) return;
  CBuffer* const b[3] = {MetaBuffers().Next(), HostMetaBuffer(), RawBuffer()};
  sFrameExtraInfo x{};
  sICFrameMeta* m = MetaBuffers().FrameMeta();
  // The resizer takes the frame as the sensor interface delivers it: its
  // size, its first pixel and the interface's data source (a reprocessed
  // frame already names its memory input).
  if (m) {
    sICVisionInputs& v = m->vision;
    if (!v.pdpWindow[0] || !v.pdpWindow[1]) {
      v.pdpWindow[0] = OutputWidth();
      v.pdpWindow[1] = OutputHeight();
      v.rawFormat[3] = OutputDescriptor().firstPixel;
    }
    if (!v.dataSource) v.dataSource = static_cast<uint32_t>(kSourceSifData + sifIndex);
  }
  x.frame = m ? m->frameNumber : 0;
  x.registerBank = Bank();
  x.programmed = static_cast<uint64_t>(Signal(kSigVisionResize));
  // The record says the resizer takes the frame before the resizer reads
  // it, and no longer when the hand-off fails.
  if (m) m->visionResized = 1;
  if (!PostBuffers(kOutVisionResize, 3, b, yombleMsg::Header(eYombleMsgBufferRef, 0, 0xA0), &x, sizeof x)) {
    if (m) m->visionResized = 0;
    return;
  }
  uint64_t const begin = GetSystemTimeUs();
  if (KS_waitt(Signal(kSigVisionResize), 3) != RC_GOOD)
    YOMBLE_ERR(DbgLevelGet(), "%s %s yombleSemaWait timeout! %llu\n", Name(), "VisionResizeSetup",
               static_cast<unsigned long long>(GetSystemTimeUs() - begin));
}

CBuffer* CImageCaptureWendo::RawOutputBufferGet(bool allowOutputPools,
                                                CBufferPool::sCompressBufferConfig const** record) {
  sICOutputDescriptor const& o = OutputDescriptor();
  uint32_t const width = OutputWidth(), height = OutputHeight();
  *record = nullptr;
  // The raw pool's buffers hold the whole frame as the front end writes it.
  if (!o.compressed)
    if (CBuffer* b = Fitting(Pool(kPoolRaw), RawImageBufferSizeGet(width, height, o.format, o.packing))) return b;
  if (!allowOutputPools) return nullptr;
  // The output pool's, the lines of the frame: a secondary frame of its
  // own goes with its image into the alternative pool's buffers, and a
  // buffer needs no room for a secondary frame the DMA leaves out.
  bool const alternative =
      sifr.frameType == 1 && sifr.output && sifr.layout == 2 && Pool(kPoolRawAlternative) != nullptr;
  CBufferPool* const pool = Pool(alternative ? kPoolRawAlternative : kPoolRawFallback);
  // A compressed frame is laid out by the pool's compression record; a
  // pool without one gets the frame uncompressed, so its buffer must hold
  // the frame's lines like any uncompressed frame's.
  if (o.compressed && pool) *record = RawCompression(pool);
  uint32_t const lines = height >> (IsSifrFrameDisableInDMA() ? 1 : 0);
  uint64_t const need = *record ? 0 : RawLineBytes(width, o.Pack()) * lines;
  return Fitting(pool, need);
}

int CImageCaptureWendo::RawBufferRequest(bool allowOutputPools) {
  CBuffer*& raw = FrameRawBuffer();
  ICBufferDrop(sifrProxy);
  ICBufferDrop(raw);
  FrameRawStride() = 0;
  intCollectedDMA = 0;
  rawCompressed = false;
  if (!ReplayRunning()) sifrFrame = SecondaryReadoutConfigured() && sensor->SifrSkipRatioGet() > 0;
  CBufferPool::sCompressBufferConfig const* record = nullptr;
  CBuffer* const b = RawOutputBufferGet(allowOutputPools, &record);
  auto* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA));
  int result = 1;
  if (!b) {
    if (dma) dma->Enable(false);
    YOMBLE_ERR(dbgLevel, "%s: Raw output buffer unavailable frame=%d.", Name(), static_cast<int>(FrameCounter()));
  } else {
    FrameRawStride() = b->Stride(0);
    if (dma && sifr.frameType == 1 && SecondaryReadoutConfigured()) {
      sBTRect const& region = ZoomCrop();
      dma->RegionSet(0, 0, static_cast<uint16_t>(std::min<uint32_t>(region.width, 0xFFFF)),
                     OutputRegionLines(region.height));
    }
    if (dma && (SensorDataPath() & kPathImage)) {
      dma->DMAConfig(b->Data(0), static_cast<uint16_t>(b->Stride(0)), 0, 0);
      dma->Enable(true);
      // Compressed output by the buffer pool's record.
      if (record) {
        uint32_t const* k = record->settings;
        dma->DMACmpConfig(b->Data(0), k[kCmpHeaderOffset], k[kCmpDataOffset] - k[kCmpHeaderOffset],
                          k[kCmpHeaderPitch]);
        dma->CmpEnable(true);
        rawCompressed = true;
      }
    }
    raw = b;
    result = 0;
  }
  if (CConfigDrv* d = CConfigDrv::Existing(); d && sifIndex < 4)
    d->DataDestinationConfig(static_cast<eDataSource>(kSourceSifData + sifIndex),
                             static_cast<eDataDestination>(kRawDestination + sifIndex), static_cast<eRegisterBank>(0));
  intCollectDMA = b ? kCollectImage : 0;
  collectPending = 0;
  sideBandCollect = kCollectSideBand;
  if (SensorDataPath() & ~kPathImage) {
    NonImageBufferRequest(true);
    SideBandDmaSetup(b);
    SensorDataPath() &= ~kPathSideBandPresent;
  }
  // The HR thumbnail of a frame that carries a secondary frame, with the
  // sensor interface's phase-detection map (twice over when the sensor
  // reads a secondary frame out); else the thumbnail the sensor's
  // non-image data carries, or the frame's secondary part linked; with
  // none of them, the thumbnail path is switched off for the frame.
  ICBufferDrop(thumbnail);
  if (sifrFrame && hr.request && b && (sifr.output || hr.use[0] || hr.use[1])) {
    if (NonImageBufferRequest(false)) {
      CSensorInterface::PDMParams pdm;
      sBTRect const* region = outputRegion.width && outputRegion.height ? &outputRegion : nullptr;
      PDMGetParams(&pdm, SecondaryReadoutConfigured() ? 2 : 1, region);
      if (auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface))) sif->PDMSetParams(pdm);
    } else {
      ThumbnailDisable();
    }
  } else if (hr.fromNonImage) {
    NonImageBufferRequest(false);
  } else if (!SifrProxyLink()) {
    ThumbnailDisable();
  }
  return result;
}

void CImageCaptureWendo::SideBandDmaSetup(CBuffer* raw) {
  // The target by the request mask: bit 0 the raw buffer, else bit 1 none,
  // else bit 2 the non-image buffer (when one was taken), each with its
  // size of the sensor's stream information.
  uint32_t const path = SensorDataPath();
  sSensorStreamInfo const* streams = sensor ? sensor->StreamInfoGet(ConfigIndex()) : nullptr;
  auto size = [streams](unsigned k) -> uint64_t { return streams ? streams[k].size : 0; };
  CLPDPWendo* phy = board.linkPhy ? board.linkPhy() : nullptr;
  CBuffer* target = nullptr;
  uint64_t bytes = 0;
  if (path & 1) {
    target = raw;
    bytes = size(0);
  } else if (path & 2) {
    bytes = size(1);
  } else if ((path & 4) && nonImage) {
    target = nonImage;
    bytes = size(2);
  }
  // The side band's DMA writes the whole size: a buffer that cannot hold
  // it is not given to it.
  if (target && target->Size(0) < bytes) {
    YOMBLE_ERR(dbgLevel, "%s: side-band size %llu does not fit its buffer (%llu bytes)\n", Name(),
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(target->Size(0)));
    target = nullptr;
  }
  if (!phy) target = nullptr;
  // Only the side band writes the non-image buffer: one it does not
  // target goes back at once and the frame does not wait for it; one it
  // targets is complete with the packet.
  if (nonImage && target != nonImage) {
    ICBufferDrop(nonImage);
    intCollectDMA = intCollectDMA & ~kCollectNonImage;
  }
  if (target && target == nonImage) sideBandCollect = kCollectSideBand | kCollectNonImage;
  if (!phy) return;
  int const link = static_cast<int>(LinkChannel());
  int const mode = static_cast<int>(ConfigIndex());
  auto const type = static_cast<eImageSensorSideBandDataType>(0);
  if (!target) {
    phy->SidebandDMAEnable(link, type, false);
    return;
  }
  phy->SidebandDMAConfig(link, mode, type, bytes, target->Data(0), 32, 0, 127);
  phy->SidebandDMAEnable(link, type, true);
  phy->SidebandDataGo(link, mode);
  uint64_t const nowUs = IspTimeCodeGet() / 6, fvUs = FallingSyncTimeCode() / 6, rvUs = RisingSyncTimeCode() / 6;
  if (fvUs < rvUs && nowUs < rvUs + 3000)
    YOMBLE_WRN(dbgLevel, "%s: [%d] Sideband may not ARMed. fv %llu rv %llu now %llu\n", Name(),
               static_cast<int>(FrameCounter()), static_cast<unsigned long long>(fvUs),
               static_cast<unsigned long long>(rvUs), static_cast<unsigned long long>(nowUs));
  if (sideBandDebug & 1)
    CLogger::Print("%s SideBand BufferReq %p %d, %x @%llu\n", Name(), target->Data(0), static_cast<int>(bytes),
                   static_cast<unsigned>(path), static_cast<unsigned long long>(nowUs));
}

void CImageCaptureWendo::ThumbnailDisable() {
  if (auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface)))
    sif->ThumbConfig(false, 0, 0, 0, 0, false);
  if (auto* thumb = static_cast<CDMADrv*>(Device(eICDeviceThumbnailDMA))) thumb->Enable(false);
  hr.request = false;
}

int CImageCaptureWendo::ThumbnailRequest() {
  CBufferPool* const pool = Pool(kPoolThumbnail);
  if (!pool) return 0;
  ICBufferDrop(thumbnail);
  thumbnail = pool->Get(0);
  if (!thumbnail) {
    YOMBLE_ERR(dbgLevel, "No thumbnail buffer\n");
    return 0;
  }
  // 1. The secondary part of the raw buffer, unless the DMA leaves it out.
  if (!IsSifrFrameDisableInDMA()) SifrPartLink();
  // 2. The sensor's down-scale of the thumbnail.
  uint32_t x = 0, y = 0, width = 0, height = 0;
  if (sensor) sensor->ThumbnailGet(ConfigIndex(), &x, &y, &width, &height);
  thumbFactor[0] = x;
  thumbFactor[1] = y;
  // 3. Its parameters, over the raw buffer's lines.
  sBTRect const& region = ZoomCrop();
  uint32_t const h = RawHeightGet(region.height), w = region.width;
  sICHrInputs in = hr.inputs;
  in.width = w;
  in.height = h;
  in.xFactor = x;
  in.yFactor = y;
  in.replaying = ReplayRunning();
  in.previousGain = hrParams.gain;
  hrParams = ICHrThumbnailParams(in);
  uint32_t const thumbWidth = x ? w / x : 0, thumbLines = y ? h / y : 0;
  // The thumbnail DMA writes its lines at the buffer's stride: a buffer
  // that cannot hold them is not given to it.
  uint64_t const stride = thumbnail->Stride(0);
  if (stride == 0 || stride * thumbLines > thumbnail->Size(0)) {
    YOMBLE_ERR(dbgLevel, "%s: thumbnail buffer of %llu bytes holds no %u lines of %llu bytes\n", Name(),
               static_cast<unsigned long long>(thumbnail->Size(0)), thumbLines,
               static_cast<unsigned long long>(stride));
    ICBufferDrop(thumbnail);
    return 0;
  }
  // 4. The sensor interface's thumbnail, its down-scale and clip levels.
  if (auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface))) {
    auto scale = [](uint16_t preGain) {
      return static_cast<uint16_t>(65535.0f / std::max(1.0f, static_cast<float>(preGain) / 4096.0f));
    };
    uint16_t const clips[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t const scales[4] = {scale(hr.preGain[0]), 0xFFFF, 0xFFFF, scale(hr.preGain[3])};
    sif->ThumbConfig(true, 0, 0, hrParams.width, h, true);
    sif->ThumbDownScaleSet(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    sif->PreClipSet(clips, scales, 4, h / 2);
  }
  // 5. The thumbnail DMA.
  if (auto* dma = static_cast<CDMADrv*>(Device(eICDeviceThumbnailDMA))) {
    dma->Config(static_cast<uint16_t>(std::min<uint32_t>(thumbWidth, 0xFFFF)),
                static_cast<uint16_t>(std::min<uint32_t>(thumbLines, 0xFFFF)), static_cast<eDMAPixelFormat>(4),
                static_cast<eFEPixelPackType>(OutputDescriptor().packing), static_cast<eDMACompandExpandType>(0));
    dma->DMAConfig(thumbnail->Data(0), static_cast<uint16_t>(std::min<uint64_t>(stride, 0xFFFF)), 0, 0);
    dma->Enable(true);
  }
  intCollectDMA = intCollectDMA | kCollectThumbnail;
  return 1;
}

int CImageCaptureWendo::NonImageBufferRequest(bool sideBand) {
  if (!sideBand) return ThumbnailRequest();
  if (!(SensorDataPath() & 4) || !Pool(kPoolNonImage)) return 1;
  ICBufferDrop(nonImage);
  nonImage = Pool(kPoolNonImage)->Get(0);
  if (!nonImage && Pool(kPoolNonImageFallback)) nonImage = Pool(kPoolNonImageFallback)->Get(0);
  if (!nonImage) {
    YOMBLE_ERR(dbgLevel, "NonImageBufferRequest %s buffer not available\n", Name());
    return 0;
  }
  intCollectDMA = intCollectDMA | kCollectNonImage;
  return 1;
}

void CImageCaptureWendo::CaptureDataStartExecute(uint32_t argument, bool restart) {
  CImageCaptureOska::CaptureDataStartExecute(argument, restart);
  sICOutputDescriptor const& o = OutputDescriptor();
  uint16_t const w = OutputWidth(), h = OutputHeight();
  if (auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface)))
    sif->Config(w, h, static_cast<eFEPixelFormat>(o.format));
  if (auto* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA))) {
    uint32_t const f = CICDMAPixelFormat(o.format);
    if (f != 0xFFFFFFFFu)
      dma->Config(w, h, static_cast<eDMAPixelFormat>(f), static_cast<eFEPixelPackType>(o.packing),
                  static_cast<eDMACompandExpandType>(0));
  }
}

void CImageCaptureWendo::StartStreaming() {
  // A new stream handles its first strobe fault again, on the line taken
  // again (a second fault of the last stream left it masked).
  captureOption &= ~kOptionFaultHandled;
  if (strobeHandle && CISRManager::instance) CISRManager::instance->ExtIntUnmask(kStrobeLine);
  rvsyncProcessed = 0;
  lastSifTimeCode = 0;
  intCollectDMA = 0;
  intCollectedDMA = 0;
  collectPending = 0;
  CImageCaptureOska::StartStreaming();
}

void CImageCaptureWendo::InitSifrBuffer() {
  if (!rawProxy) return;
  uint32_t const zero[1] = {0};
  // Compressed raw output hands the output pool's compression record on
  // with the secondary frames (a pool without one: none); the alternative
  // pool's when the frames carry their secondary frame there.
  CBufferPool* const out = Pool(sifr.frameType == 1 && sifr.alternativePool ? kPoolRawAlternative : kPoolRawFallback);
  CBufferPool::sCompressBufferConfig const* c = OutputDescriptor().compressed && out ? RawCompression(out) : nullptr;
  rawProxy->ConfigureInternal(1, zero, zero, zero, c);  // null: an earlier record dropped
  ++sifrConfigurations;
}

void CImageCaptureWendo::SifCompressedSizeProcess(CBuffer* host) {
  uint8_t* s = host ? Sections().Section(static_cast<uint8_t*>(host->Data(0)), host->Size(0), kCompressedSizeSection)
                    : nullptr;
  if (!s) return;
  // A frame written uncompressed (its pool had no compression record)
  // has no compressed size.
  uint32_t size = 0;
  if (rawCompressed)
    if (auto* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA))) size = dma->DMACmpTileOffsetGet();
  std::memcpy(s + kCompressedSizeAt, &size, sizeof size);
}

sICHrParams ICHrThumbnailParams(sICHrInputs const& in) {
  sICHrParams p;
  p.width = static_cast<uint16_t>(in.width);
  p.height = static_cast<uint16_t>(in.height);
  p.scaledHeight = static_cast<uint16_t>(in.yFactor ? in.height / in.yFactor : 0);
  p.scaledWidth = static_cast<uint16_t>(in.xFactor ? in.width / in.xFactor : 0);
  p.constant = 57087;
  p.constantF = 1.14798462f;
  p.black = in.black;
  p.blackScale = 65535.0f / (65535.0f - static_cast<float>(in.black));
  // Without a reference exposure the ratio is 63 (62 above one).
  bool const noReference = in.referenceIntegration == 0 || in.referenceGain == 0;
  float const ratio = noReference ? 63.0f
                                  : static_cast<float>(static_cast<double>(in.integration) * in.gain /
                                                       (static_cast<double>(in.referenceIntegration) * in.referenceGain));
  float const above = noReference ? 62.0f : ratio - 1.0f;
  p.ratio = ratio;
  p.factor = in.factor;
  if (in.replaying) {
    p.gain = in.previousGain;
  } else {
    float const g = (std::max(above, 0.0f) * in.factor + 1.0f) * 4096.0f;
    float const capped = std::min(65535.0f, g);
    p.gain = static_cast<uint16_t>(std::min<float>(in.maxGain, capped));
  }
  float const m = in.maxGain / 4096.0f, g = p.gain / 4096.0f;
  float blend = m == 1.0f ? 0.999f : 0.6f + 0.399f * (m - g) / (m - 1.0f);
  p.blend = std::min(0.999f, std::max(0.6f, blend));
  float const div = p.gain ? static_cast<float>(p.gain) : 1.0f;
  p.firstRatio = in.wb[0] / div;
  p.middleRatio = (static_cast<float>(in.wb[1]) + in.wb[2]) / 2.0f / div;
  p.lastRatio = in.wb[3] / div;
  return p;
}
