// Memory attached to the pools the graph makes empty: the capture's local
// raw outputs (the channel's own pools or the two common ones), the CTF
// reference frames, the MBNR, pyramid and colour back-end tile sets shared
// by the channels that ask for them, the depth engine's frames, and the
// thumbnail and hue-map buffers of the sensor-interface frame rate path.
//
// A block is freed only once its pool has every buffer back and has been
// emptied; a set that failed to allocate stops at its first failure and
// keeps what it has; a shared set made for a smaller size is made again
// when the asking channel is its only holder, and refused (-1) when
// another channel still holds it.
#include <initializer_list>

#include "camera/image_flow.h"
#include "camera/algo_control_wendo.h"
#include "camera/sync_sink_filter.h"
#include "camera/time_machine_filter.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr uint32_t kTagLRAW = 0x4C524157, kTagSRAW = 0x53524157, kTagTFRE = 0x54465245, kTagLOWB = 0x4C4F5742,
                   kTagHIGB = 0x48494742, kTagPYRY = 0x50595259, kTagPYRU = 0x50595255, kTagTILE = 0x54494C45,
                   kTagPDE = 0x00504445, kTagHRTN = 0x4852544E, kTagHRHM = 0x4852484D;

uint64_t RoundUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

// Empties a discrete pool: its configuring takes every buffer added back,
// waiting for each one a filter still holds, then lays out one empty plane.
void EmptyDiscrete(CBufferPool* pool, uint32_t alignment) {
  if (!pool) return;
  uint32_t const size = 0, stride = 0;
  static_cast<CBufferPoolDiscrete*>(pool)->Configure(1, &size, &alignment, &stride);
}

uint8_t gEmptyBlock[1];
// A static pool likewise: every buffer laid out comes back first.
void EmptyStatic(CBufferPool* pool) {
  if (!pool) return;
  uint32_t const size = 0, alignment = 64, stride = 0;
  static_cast<CBufferPoolStatic*>(pool)->Configure(gEmptyBlock, 0, 0, 1, &size, &alignment, &stride);
}

}  // namespace

void CImageFlowWendo::FreeBlocks(void** blocks, uint64_t count, uint32_t tag) {
  SharedRelease const release = rawAlloc && (tag == kTagLRAW || tag == kTagSRAW) ? rawRelease : sharedRelease;
  for (uint64_t i = 0; i < count; ++i) {
    if (blocks[i] && release) release(blocks[i], tag);
    blocks[i] = nullptr;
  }
}

// --- Local raw output ----------------------------------------------------------

void CImageFlowWendo::AllocateRawBuf(unsigned long ch, CBufferPoolDiscrete* pool, uint64_t& count, uint64_t& bufSize,
                                     uint64_t wanted, void** buffers, uint64_t limit, uint32_t stride, uint32_t width,
                                     uint32_t height) {
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (wanted > limit) wanted = limit;
  uint64_t const data = uint64_t{height} * stride;
  uint64_t total = data, headerPitch = 0, header = 0;
  uint32_t alignment = static_cast<uint32_t>(rawAlignment);
  if (w.rawCompressed) {
    headerPitch = RoundUp((uint64_t{width} + 127) / 128 * 4, 128);
    header = headerPitch * height;
    total = header + data;
    alignment = static_cast<uint32_t>(rawCompAlignment);
  }
  if (total > 0xFFFFFFFFull) total = 0xFFFFFFFFull;
  uint32_t const size = static_cast<uint32_t>(total);
  uint64_t const buffer = CBufferPoolDiscrete::BufferSizeGet(1, &size, &alignment);
  uint32_t const tag = w.localRawPool == 0 ? kTagLRAW : kTagSRAW;
  if (bufSize < total) {
    // Larger buffers: the old ones go once the pool has them all back.
    if (pool) EmptyDiscrete(pool, alignment);
    FreeBlocks(buffers, count, tag);
    count = 0;
    bufSize = total;
  }
  while (count < wanted) {
    void* block = rawAlloc ? rawAlloc(static_cast<unsigned long>(buffer), tag, this, 1)
                           : SharedBlock(buffer, tag, 1, "rawBuf[i] != 0", this);
    if (!block) break;
    buffers[count++] = block;
  }
  if (!pool) return;
  pool->Configure(1, &size, &alignment, &stride);
  if (w.rawCompressed) {
    // One record a plane, as the pool keeps four.
    CBufferPool::sCompressBufferConfig config[CBufferPool::kMaxPlanes] = {};
    config[0].enable = 1;
    config[0].settings[0] = 0;  // header offset
    config[0].settings[1] = static_cast<uint32_t>(headerPitch);
    config[0].settings[2] = static_cast<uint32_t>(header);
    config[0].settings[3] = static_cast<uint32_t>(header);  // data offset
    config[0].settings[4] = static_cast<uint32_t>(total - header);
    config[0].settings[5] = 1;  // tile rows a line
    pool->ConfigureInternal(1, &size, &alignment, &stride, config);
  }
  for (uint64_t i = 0; i < count; ++i) pool->Add(buffers[i], tag);
}

int CImageFlowWendo::ImageCaptureLocalRawOutEnable(unsigned long ch, uint32_t stride, uint32_t width, uint32_t height,
                                                   uint32_t count, bool compressed, bool still, uint32_t least) {
  if (ch >= channelCount || !chDescr[ch].pool) return -1;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  w.rawCompressed = compressed;
  unsigned long const pin = still ? 3 : 1;
  CImageCaptureWendo* ic = chDescr[ch].hIC;
  uint64_t needed = uint64_t{height} * stride;
  if (compressed) needed += RoundUp((uint64_t{width} + 127) / 128 * 4, 128) * height;
  uint64_t had = 0, size = 0, limit = 0;
  if (w.localRawPool == 0) {
    unsigned long const i = still ? 1 : 0;
    if (commonRawCount[i] == 0) {
      AllocateRawBuf(ch, commonRawPool[i], commonRawCount[i], commonRawBufSize[i], count, commonRawBuffer[i], 48,
                     stride, width, height);
    } else {
      // The common buffers serve every channel on them: a size past
      // theirs stops the firmware (as a larger frame would be written
      // past them).
      if (!Check(needed <= commonRawBufSize[i], "bufferSize <= commonRawBufSize[localRawPool]")) return -1;
    }
    if (ic) ic->BindBufferPool(ch, 0, pin, commonRawPool[i]);
    had = commonRawCount[i], size = commonRawBufSize[i], limit = 48;
  } else {
    auto* pool = static_cast<CBufferPoolDiscrete*>(chDescr[ch].pool[FILTER_IC][pin]);
    if (still)
      AllocateRawBuf(ch, pool, w.stillRawCount, w.stillRawSize, count, w.icStillRawBufferOut, 6, stride, width, height);
    else
      AllocateRawBuf(ch, pool, w.rawCount, w.rawSize, count, w.icRawBufferOut, 16, stride, width, height);
    if (ic) ic->BindBufferPool(ch, 0, pin, pool);
    had = still ? w.stillRawCount : w.rawCount, size = still ? w.stillRawSize : w.rawSize, limit = still ? 6 : 16;
  }
  uint64_t enough = least < count ? least : count;
  if (enough > limit) enough = limit;
  if (had >= enough && size >= needed) return 0;
  // Fewer would starve the stream: none is kept.
  CLogger::Print("ERR: %s: channel %lu: %llu raw buffer(s) of %llu bytes refused (%llu given)\n", Name(), ch,
                 static_cast<unsigned long long>(enough), static_cast<unsigned long long>(needed),
                 static_cast<unsigned long long>(had));
  ImageCaptureLocalRawOutDisable(ch);
  return -1;
}

int CImageFlowWendo::ImageCaptureLocalRawOutSize(unsigned long ch, uint32_t width, uint32_t height, uint32_t format,
                                                 uint32_t packing, uint32_t count, uint32_t least) {
  if (ch >= channelCount || !chDescr[ch].pool) return -1;
  uint64_t const line = RawImageBufferSizeGet(width, 1, format, packing);
  uint64_t const frame = line * height;
  if (!frame || frame > 0xFFFFFFFFull || count == 0 || least > count) {
    CLogger::Print("ERR: %s: channel %lu: raw frames of %u x %u (format %u, packing %u) have no buffer size\n", Name(),
                   ch, width, height, format, packing);
    ImageCaptureLocalRawOutDisable(ch);
    return -1;
  }
  return ImageCaptureLocalRawOutEnable(ch, static_cast<uint32_t>(line), width, height, count, false, false, least);
}

int CImageFlowWendo::ImageCaptureLocalRawOutDisable(unsigned long ch) {
  if (ch >= channelCount) return 0;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  uint32_t const alignment = static_cast<uint32_t>(w.rawCompressed ? rawCompAlignment : rawAlignment);
  if (w.localRawPool == 0) {
    for (unsigned long c = 0; c < channelCount; ++c)
      if (c != ch && chDescrWendo[c].localRawPool == 0 && chDescr[c].streaming) return 0;
    for (unsigned long i = 0; i < 2; ++i) {
      EmptyDiscrete(commonRawPool[i], alignment);
      FreeBlocks(commonRawBuffer[i], commonRawCount[i], kTagLRAW);
      commonRawCount[i] = 0;
    }
    return 0;
  }
  CBufferPool*** q = chDescr[ch].pool;
  if (q && q[FILTER_IC]) {
    if (w.rawCount) EmptyDiscrete(q[FILTER_IC][1], alignment);
    if (w.stillRawCount) EmptyDiscrete(q[FILTER_IC][3], alignment);
  }
  FreeBlocks(w.icRawBufferOut, w.rawCount, kTagSRAW);
  FreeBlocks(w.icStillRawBufferOut, w.stillRawCount, kTagSRAW);
  w.rawCount = w.stillRawCount = 0;
  return 0;
}

// --- CTF reference frames ------------------------------------------------------

void* CImageFlowWendo::CTFBufferMalloc(unsigned long ch, uint32_t size, uint32_t stride) {
  if (ch >= channelCount || !chDescr[ch].pool || !chDescr[ch].pool[FILTER_VIDEOFLOW]) return nullptr;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  // A second request frees the first pair before it makes a new one.
  CTFBufferFree(ch);
  auto* pool = static_cast<CBufferPoolDiscrete*>(chDescr[ch].pool[FILTER_VIDEOFLOW][12]);
  uint32_t const sizes[2] = {size, size}, aligns[2] = {64, 64}, strides[2] = {stride, stride};
  uint64_t const buffer = CBufferPoolDiscrete::BufferSizeGet(2, sizes, aligns);
  if (pool) pool->Configure(2, sizes, aligns, strides);
  for (void*& b : w.ctfBuffer) {
    b = SharedBlock(buffer, kTagTFRE, 0, "pRefBuf", this);
    if (b && pool) pool->Add(b, kTagTFRE);
  }
  w.ctfSize = buffer;
  return w.ctfBuffer[1];
}

int CImageFlowWendo::CTFBufferFree(unsigned long ch) {
  if (ch >= channelCount) return 0;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (!w.ctfBuffer[0] && !w.ctfBuffer[1]) return 0;
  CBufferPool* pool = chDescr[ch].pool && chDescr[ch].pool[FILTER_VIDEOFLOW] ? chDescr[ch].pool[FILTER_VIDEOFLOW][12] : nullptr;
  EmptyDiscrete(pool, 64);
  FreeBlocks(w.ctfBuffer, 2, kTagTFRE);
  w.ctfSize = 0;
  return 0;
}

// --- MBNR ------------------------------------------------------------------------

int CImageFlowWendo::RequestMBNRBuffers(unsigned long ch, uint32_t, uint32_t) {
  if (ch >= channelCount || !descrCommon) return -1;
  mbnrMask |= 1ull << ch;
  sImageFlowCommon& d = *descrCommon;
  if (d.mbnrLowCount == 3 && d.mbnrHighCount == 3) return 0;
  int result = 0;
  struct {
    unsigned long planes, level, pool;
    uint32_t tag;
    void** buffers;
    uint32_t* count;
    uint64_t* size;
    char const *name, *message;
  } const sets[] = {{2, 5, WENDOBUFFPOOL_SBS_LOW, kTagLOWB, d.mbnrLow, &d.mbnrLowCount, &d.mbnrLowSize, "SBSLow",
                     "Shared Malloc failed for SBSLow buf: mallocSize=%ld, %dth buffer"},
                    {4, 2, WENDOBUFFPOOL_SBS_HIGH, kTagHIGB, d.mbnrHigh, &d.mbnrHighCount, &d.mbnrHighSize, "SBSHigh",
                     "Shared Malloc failed for SBSHigh buf: mallocSize=%ld, %dth buffer"}};
  for (auto const& set : sets) {
    if (*set.count == 3) continue;
    // The algorithm control's multi-scale configuration of the largest
    // frame (4224 x 3176) with at most the set's levels: its levels' sizes
    // give the planes in luma and chroma pairs (the chroma plane
    // interleaved, half the luma's rows). The low set holds the highest
    // enabled level; the high set levels 1 and 2.
    sAlgoMsMbnrConfig config{};
    if (!algoControl || algoControl->MsMBNRMConfigGet(ch, 4224, 3176, set.level, &config) != 0 ||
        config.enable[0] == 0 || config.width[0] == 0 || config.height[0] == 0) {
      // Without a configuration there is nothing to size the buffers by.
      result = -1;
      YOMBLE_ERR(dbgLevel, "no multi-scale configuration for the %s buffers of channel %lu", set.name, ch);
      continue;
    }
    uint32_t sizes[4] = {}, aligns[4] = {64, 64, 64, 64}, pitches[4] = {};
    uint32_t const top = config.top < sAlgoMsMbnrConfig::kLevels ? config.top : sAlgoMsMbnrConfig::kLevels - 1;
    for (unsigned long p = 0; p < set.planes; ++p) {
      uint32_t const pair = static_cast<uint32_t>(p / 2) + 1;
      uint32_t const level = set.pool == WENDOBUFFPOOL_SBS_LOW ? top : pair;
      uint32_t const width = config.width[level], height = config.height[level] >> (p & 1);
      pitches[p] = static_cast<uint32_t>(RoundUp(width, 64));
      uint64_t const bytes = uint64_t{pitches[p]} * height;
      sizes[p] = static_cast<uint32_t>(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes);
    }
    uint64_t const buffer = CBufferPoolDiscrete::BufferSizeGet(set.planes, sizes, aligns);
    *set.size = buffer;
    auto* pool = static_cast<CBufferPoolDiscrete*>(buffPools[set.pool]);
    // The pool is laid out once, before its first buffer; a set stops at
    // its first failed allocation and keeps the buffers it has.
    while (*set.count < 3) {
      void* block = sharedAlloc ? sharedAlloc(static_cast<unsigned long>(buffer), set.tag, this, 0) : nullptr;
      if (!block) {
        result = -1;
        YOMBLE_ERR(dbgLevel, set.message, static_cast<long>(buffer), static_cast<int>(*set.count));
        break;
      }
      if (*set.count == 0 && pool) pool->Configure(set.planes, sizes, aligns, pitches);
      set.buffers[(*set.count)++] = block;
      if (pool) pool->Add(block, set.tag);
    }
  }
  return result;
}

int CImageFlowWendo::ReleaseMBNRBuffers() {
  if (!descrCommon) return 0;
  sImageFlowCommon& d = *descrCommon;
  EmptyDiscrete(buffPools[WENDOBUFFPOOL_SBS_LOW], 64);
  FreeBlocks(d.mbnrLow, 3, kTagLOWB);
  EmptyDiscrete(buffPools[WENDOBUFFPOOL_SBS_HIGH], 64);
  FreeBlocks(d.mbnrHigh, 3, kTagHIGB);
  d.mbnrLowCount = d.mbnrHighCount = 0;
  return 0;
}

// --- Pyramid -----------------------------------------------------------------------

int CImageFlowWendo::RequestAuxsclPYRBuffers(unsigned long ch, uint32_t width, uint32_t height, bool withChroma,
                                             uint32_t levels, uint32_t format, bool) {
  if (ch >= channelCount || !descrCommon) return -1;
  pyramidMask |= 1ull << ch;
  if (width == 0 || height == 0) {
    width = 4224;
    height = 3184;
  } else {
    height = static_cast<uint32_t>(RoundUp(height, 16));
  }
  if (levels > 4) levels = 4;
  if (levels == 0) return -1;
  sImageFlowCommon& d = *descrCommon;
  auto rowBytes = [format](uint64_t w) -> uint64_t {
    if (format == 18 || format == 25) return 2 * w;
    if (format == 19 || format == 26) return 4 * ((w + 2) / 3);
    return w;
  };
  int result = 0;
  struct {
    bool chroma;
    unsigned long pool;
    uint32_t tag;
    void** buffers;
    uint32_t* count;
    uint64_t* size;
    char const* message;
  } const sets[] = {{false, WENDOBUFFPOOL_AUXSCL_PYR_Y, kTagPYRY, d.pyrY, &d.pyrYCount, &d.pyrYSize,
                     "Shared Malloc failed for AuxsclPyrY buf: mallocSize=%ld, %dth buffer"},
                    {true, WENDOBUFFPOOL_AUXSCL_PYR_UV, kTagPYRU, d.pyrUV, &d.pyrUVCount, &d.pyrUVSize,
                     "Shared Malloc failed for AuxsclPyrUV buf: mallocSize=%ld, %dth buffer"}};
  for (auto const& set : sets) {
    if (set.chroma && !withChroma) continue;
    uint32_t sizes[4] = {}, aligns[4] = {64, 64, 64, 64}, pitches[4] = {};
    for (uint32_t i = 0; i < levels; ++i) {
      uint64_t const w = set.chroma ? (uint64_t{width} >> i) : (uint64_t{width} >> (i + 1));
      uint64_t const h = uint64_t{height} >> (i + 1);
      pitches[i] = static_cast<uint32_t>(RoundUp(rowBytes(w), 64));
      sizes[i] = static_cast<uint32_t>(uint64_t{pitches[i]} * h);
    }
    uint64_t const buffer = CBufferPoolDiscrete::BufferSizeGet(levels, sizes, aligns);
    auto* pool = static_cast<CBufferPoolDiscrete*>(buffPools[set.pool]);
    if (*set.count && *set.size < buffer) {
      // Made for a smaller frame: made again when this channel is the only
      // one holding the set, refused while another holds it (a larger
      // frame would be written past the buffers).
      if (pyramidMask & ~(1ull << ch)) {
        result = -1;
        continue;
      }
      EmptyDiscrete(pool, 64);
      FreeBlocks(set.buffers, *set.count, set.tag);
      *set.count = 0;
    }
    if (*set.count == 5) continue;
    while (*set.count < 5) {
      void* block = sharedAlloc ? sharedAlloc(static_cast<unsigned long>(buffer), set.tag, this, 0) : nullptr;
      if (!block) {
        result = -1;
        YOMBLE_ERR(dbgLevel, set.message, static_cast<long>(buffer), static_cast<int>(*set.count));
        break;
      }
      if (*set.count == 0) {
        if (pool) pool->Configure(levels, sizes, aligns, pitches);
        *set.size = buffer;
      }
      set.buffers[(*set.count)++] = block;
      if (pool) pool->Add(block, set.tag);
    }
  }
  return result;
}

int CImageFlowWendo::ReleaseAuxsclPYRBuffers() {
  if (!descrCommon) return 0;
  sImageFlowCommon& d = *descrCommon;
  EmptyDiscrete(buffPools[WENDOBUFFPOOL_AUXSCL_PYR_Y], 64);
  FreeBlocks(d.pyrY, 5, kTagPYRY);
  EmptyDiscrete(buffPools[WENDOBUFFPOOL_AUXSCL_PYR_UV], 64);
  FreeBlocks(d.pyrUV, 5, kTagPYRU);
  d.pyrYCount = d.pyrUVCount = 0;
  d.pyrYSize = d.pyrUVSize = 0;
  return 0;
}

uint32_t CImageFlowWendo::AuxSclPYRYOutputStrideGet(unsigned long level) const {
  CBufferPool* pool = buffPools[WENDOBUFFPOOL_AUXSCL_PYR_Y];
  return pool && level < 4 ? pool->Stride(level) : 0;
}

// --- Colour back-end tiles ---------------------------------------------------------

int CImageFlowWendo::RequestClrBeTileBuffers(unsigned long ch, uint32_t width, uint32_t height, uint32_t,
                                             uint32_t format) {
  if (ch >= channelCount || !descrCommon) return -1;
  tileMask |= 1ull << ch;
  sImageFlowCommon& d = *descrCommon;
  uint64_t const bits = PixelBitCountGet(format);
  unsigned const c = (format == 0 || format == 18 || format == 19) ? 1 : 0;
  uint64_t const headerPitch = RoundUp((uint64_t{width} + 31) / 32 * 4, 128);
  uint64_t const lumaHeader = RoundUp(headerPitch * ((uint64_t{height} + 3) / 4), 512);
  uint64_t const chromaHeader = RoundUp(lumaHeader >> c, 512);
  uint64_t const dataPitch = RoundUp(((uint64_t{width} + 31) & ~uint64_t{31}) * bits / 8, 128);
  uint64_t const plane0 = dataPitch * height + lumaHeader, plane1 = ((dataPitch * height) >> c) + chromaHeader;
  if (plane0 > 0xFFFFFFFFull || plane1 > 0xFFFFFFFFull) return -1;
  uint32_t const sizes[2] = {static_cast<uint32_t>(plane0), static_cast<uint32_t>(plane1)}, aligns[2] = {512, 512},
                 pitches[2] = {static_cast<uint32_t>(dataPitch), static_cast<uint32_t>(dataPitch)};
  uint64_t const buffer = CBufferPoolDiscrete::BufferSizeGet(2, sizes, aligns);
  auto* pool = static_cast<CBufferPoolDiscrete*>(buffPools[WENDOBUFFPOOL_CLRBE_TILE]);
  if (d.tileCount && d.tileSize < buffer) {
    // Made for a smaller frame (see the pyramid).
    if (tileMask & ~(1ull << ch)) return -1;
    ReleaseClrBeTileBuffers();
  }
  if (d.tileCount == 0 && pool) {
    pool->Configure(2, sizes, aligns, pitches);
    CBufferPool::sCompressBufferConfig config[CBufferPool::kMaxPlanes] = {};
    uint64_t const headers[2] = {lumaHeader, chromaHeader}, planes[2] = {plane0, plane1};
    for (int p = 0; p < 2; ++p) {
      config[p].enable = 1;
      config[p].settings[0] = static_cast<uint32_t>(headers[p]);
      config[p].settings[1] = static_cast<uint32_t>(headerPitch);
      config[p].settings[2] = static_cast<uint32_t>(RoundUp(planes[p] - headers[p], 128));
    }
    pool->ConfigureInternal(2, sizes, aligns, pitches, config);
    d.tileSize = buffer;
  }
  int result = 0;
  while (d.tileCount < 3) {
    void* block = sharedAlloc ? sharedAlloc(static_cast<unsigned long>(buffer), kTagTILE, this, 0) : nullptr;
    if (!block) {
      result = -1;
      YOMBLE_ERR(dbgLevel, "Shared Malloc failed for ClrBe Tile buf: mallocSize=%ld, %dth buffer",
                 static_cast<long>(buffer), static_cast<int>(d.tileCount));
      break;
    }
    d.tile[d.tileCount++] = block;
    if (pool) pool->Add(block, kTagTILE);
  }
  return result;
}

void CImageFlowWendo::ReleaseClrBeTileBuffers() {
  if (!descrCommon) return;
  EmptyDiscrete(buffPools[WENDOBUFFPOOL_CLRBE_TILE], 64);
  FreeBlocks(descrCommon->tile, 3, kTagTILE);
  descrCommon->tileCount = 0;
  descrCommon->tileSize = 0;
}

// --- Depth engine frames ------------------------------------------------------------

void CImageFlowWendo::AllocatePDEBuffers() {
  if (!descrCommon || descrCommon->pdeBuffer) return;
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  uint32_t pitch = 832, rows = 512;
  if (board >= 80 && board <= 83) pitch = 1536, rows = 936;
  if ((board >= 167 && board <= 170) || (board >= 194 && board <= 196)) pitch = 896, rows = 480;
  uint32_t const size = pitch * rows, align = 64;
  unsigned long const bytes = CBufferPoolStatic::PoolSizeGet(16, 1, &size, &align);
  descrCommon->pdeBuffer = SharedBlock(bytes, kTagPDE, 0, "descrCommon->pdeBuffer", this);
  auto* pool = static_cast<CBufferPoolStatic*>(buffPools[WENDOBUFFPOOL_PDE]);
  if (descrCommon->pdeBuffer && pool) pool->Configure(descrCommon->pdeBuffer, bytes, 16, 1, &size, &align, &pitch);
}

// --- Thumbnails and hue maps --------------------------------------------------------

void CImageFlowWendo::ThumbnailBufCountSet(unsigned long, uint32_t count) {
  // The common thumbnail pool has 48 descriptors, a channel's own 16: a
  // larger count from the host is clipped to what the pools hold.
  if (descrCommon) descrCommon->thumbnailCount = count > 48 ? 48 : count;
}

void CImageFlowWendo::AllocateBufForSifr(unsigned long ch, uint32_t width, uint32_t height) {
  if (ch >= channelCount || !chDescr[ch].pool || !descrCommon) return;
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  sImageFlowCommon& k = *descrCommon;
  uint32_t n = k.thumbnailCount;
  if (!d.commonHR && n > 16) n = 16;
  if (n == 0) return;
  uint32_t const align = 64;
  uint32_t const thumbPitch = static_cast<uint32_t>(RoundUp(2ull * width, 64));
  uint32_t const thumbSize = static_cast<uint32_t>(uint64_t{height} * thumbPitch * 2);
  unsigned long const thumbBytes = CBufferPoolStatic::PoolSizeGet(n, 1, &thumbSize, &align);
  CImageCaptureWendo* ic = d.hIC;
  if (!d.commonHR) {
    auto* pool = static_cast<CBufferPoolStatic*>(d.pool[FILTER_IC][8]);
    if (w.thumbnailBuffer) {
      EmptyStatic(pool);
      if (sharedRelease) sharedRelease(w.thumbnailBuffer, kTagHRTN);
    }
    w.thumbnailBuffer = SharedBlock(thumbBytes, kTagHRTN, 0, "chEntryWendo->thumbnailBuffer != 0", this);
    if (w.thumbnailBuffer && pool) pool->Configure(w.thumbnailBuffer, thumbBytes, n, 1, &thumbSize, &align, &thumbPitch);
    if (ic) ic->BindBufferPool(ch, 0, 8, pool);
  } else {
    auto* pool = static_cast<CBufferPoolStatic*>(buffPools[BUFFPOOL_THUMBNAIL]);
    if (k.thumbnailBuffer && k.thumbnailSize < thumbBytes) {
      // Made for a smaller frame: made again when no other channel streams
      // on it; refused (not bound) while one does.
      bool other = false;
      for (unsigned long c = 0; c < channelCount; ++c) other |= c != ch && chDescr[c].commonHR && chDescr[c].streaming;
      if (other) return;
      EmptyStatic(pool);
      if (sharedRelease) sharedRelease(k.thumbnailBuffer, kTagHRTN);
      k.thumbnailBuffer = nullptr;
    }
    if (!k.thumbnailBuffer) {
      k.thumbnailBuffer = SharedBlock(thumbBytes, kTagHRTN, 0, "descrCommon->thumbnailBuffer != 0", this);
      k.thumbnailSize = thumbBytes;
      if (k.thumbnailBuffer && pool) pool->Configure(k.thumbnailBuffer, thumbBytes, n, 1, &thumbSize, &align, &thumbPitch);
    }
    if (ic) ic->BindBufferPool(ch, 0, 8, pool);
  }
  uint32_t const huePitch = static_cast<uint32_t>(RoundUp(12ull * width, 64));
  uint32_t const hueSize = static_cast<uint32_t>(uint64_t{huePitch} * (height / 4));
  uint32_t const m = n < 8 ? 8 : n;
  unsigned long const hueBytes = CBufferPoolStatic::PoolSizeGet(m, 1, &hueSize, &align);
  CBufferPoolStatic* used = nullptr;
  if (!d.commonHR) {
    auto* pool = static_cast<CBufferPoolStatic*>(d.pool[FILTER_TIMEMACHINE][2]);
    if (w.hueMapBuffer) {
      EmptyStatic(pool);
      if (sharedRelease) sharedRelease(w.hueMapBuffer, kTagHRHM);
    }
    w.hueMapBuffer = SharedBlock(hueBytes, kTagHRHM, 0, "chEntryWendo->hueMapBuffer != 0", this);
    if (w.hueMapBuffer && pool) pool->Configure(w.hueMapBuffer, hueBytes, m > 16 ? 16 : m, 1, &hueSize, &align, &huePitch);
    used = pool;
  } else if (buffPools[BUFFPOOL_HUEMAP]) {
    auto* pool = static_cast<CBufferPoolStatic*>(buffPools[BUFFPOOL_HUEMAP]);
    bool refused = false;
    if (k.hueMapBuffer && k.hueMapSize < hueBytes) {
      // Made for a smaller frame or fewer maps, as the thumbnails: made
      // again when no other channel streams on it, else not bound (the
      // maps of this frame would be written past its buffers).
      for (unsigned long c = 0; c < channelCount; ++c)
        refused |= c != ch && chDescr[c].commonHR && chDescr[c].streaming;
      if (!refused) {
        EmptyStatic(pool);
        if (sharedRelease) sharedRelease(k.hueMapBuffer, kTagHRHM);
        k.hueMapBuffer = nullptr;
      }
    }
    if (!refused && !k.hueMapBuffer) {
      k.hueMapBuffer = SharedBlock(hueBytes, kTagHRHM, 0, "descrCommon->hueMapBuffer", this);
      k.hueMapSize = hueBytes;
      if (k.hueMapBuffer) pool->Configure(k.hueMapBuffer, hueBytes, m, 1, &hueSize, &align, &huePitch);
    }
    if (!refused) used = pool;
  }
  if (timeMachine && used) timeMachine->BindBufferPool(ch, 0, 2, used);
}

void CImageFlowWendo::ReleaseBufForSifr(unsigned long ch) {
  if (ch >= channelCount) return;
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  CBufferPool*** q = chDescr[ch].pool;
  if (w.thumbnailBuffer) {
    EmptyStatic(q && q[FILTER_IC] ? q[FILTER_IC][8] : nullptr);
    if (sharedRelease) sharedRelease(w.thumbnailBuffer, kTagHRTN);
    w.thumbnailBuffer = nullptr;
  }
  if (w.hueMapBuffer) {
    EmptyStatic(q && q[FILTER_TIMEMACHINE] ? q[FILTER_TIMEMACHINE][2] : nullptr);
    if (sharedRelease) sharedRelease(w.hueMapBuffer, kTagHRHM);
    w.hueMapBuffer = nullptr;
  }
  if (startedChannels == 0 && descrCommon) {
    // The common blocks go after their pools are emptied.
    if (descrCommon->thumbnailBuffer) {
      EmptyStatic(buffPools[BUFFPOOL_THUMBNAIL]);
      if (sharedRelease) sharedRelease(descrCommon->thumbnailBuffer, kTagHRTN);
      descrCommon->thumbnailBuffer = nullptr;
    }
    if (descrCommon->hueMapBuffer) {
      EmptyStatic(buffPools[BUFFPOOL_HUEMAP]);
      if (sharedRelease) sharedRelease(descrCommon->hueMapBuffer, kTagHRHM);
      descrCommon->hueMapBuffer = nullptr;
    }
  }
}

uint32_t CImageFlowWendo::PreviewOutputStrideGet(unsigned long ch, int scaler) const {
  unsigned long const entry = scaler == 2 ? 3 : scaler == 1 ? 1 : 0;
  CBufferPool* pool = PoolEntry(ch, FILTER_VIDEOFLOW, entry);
  // Without the host's pool the stride is 0.
  return pool ? pool->Stride(0) : 0;
}
