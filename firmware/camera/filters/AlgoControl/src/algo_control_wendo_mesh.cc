// The newest generation's warp mesh of a frame (the stabilisation driver's
// mesh, the CPU-built distortion mesh in one or two passes, or the older
// warper interface's buffer) and the zoom of the back end's outputs, with
// the zoom and output sizes in the host's frame-information section and the
// output's format, size and valid rectangles in its scaler-output section.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "camera/algo_control_sizes.h"
#include "camera/algo_control_wendo.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// Half the room a buffer leaves around its output, rounded down to even;
// none when the buffer is not larger.
uint32_t Centring(uint32_t buffer, uint32_t output) { return buffer > output ? (buffer - output) / 2 & ~1u : 0; }

// Works on its own copy, so the caller's rectangle is untouched; only the origin shifts and the
// size stays.
sBTRect Moved(sBTRect r, uint32_t dx, uint32_t dy) {
  r.x += dx;
  r.y += dy;
  return r;
}

// The product is taken in 64 bits so that a coordinate times a size cannot overflow before the
// division, which truncates: 101 * 1000 / 4000 gives 25. A zero denominator gives 0 instead of a
// division fault.
uint32_t Scaled(uint64_t v, uint64_t num, uint64_t den) { return den ? static_cast<uint32_t>(v * num / den) : 0; }

}  // namespace

// Describes one output per frame: entry 2 for kind 2, entry 0 for every other kind, so the
// auxiliary output (entry 1) never appears in these fields. A replayed frame keeps the format code
// and the word at offset 2 that the section already holds, while its sizes are still refreshed.
void CAlgoControlWendo::BESScalerOutputHead(sAlgoWendoCh const& w, hostmeta::CHostMetaView const& host, uint8_t kind,
                                            bool replay) {
  unsigned const k = kind == 2 ? 2 : 0;
  if (!replay) {
    // The host's pixel format code: 0 for the two planar formats, 1 for
    // every other.
    uint16_t const code = w.besOutFormat[k] == 4 || w.besOutFormat[k] == 5 ? 0 : 1;
    host.Write<uint16_t>(hostmeta::kScalerOutput, 0, code);
    host.Write<uint16_t>(hostmeta::kScalerOutput, 2, 4);
  }
  host.Write<uint16_t>(hostmeta::kScalerOutput, 4, w.besOutWidth[k]);
  host.Write<uint16_t>(hostmeta::kScalerOutput, 6, w.besOutHeight[k]);
  host.Write<uint16_t>(hostmeta::kScalerOutput, 0x1020, w.besOutExtraLines[k]);
  host.Write<uint8_t>(hostmeta::kScalerOutput, 0x102A, w.besChromaH[k]);
  host.Write<uint8_t>(hostmeta::kScalerOutput, 0x102B, w.besChromaV[k]);
}

// Writes two things: the output's valid area as four 16-bit values, then one rectangle per output
// as 32-bit values. The area has to be settled first because the main output's rectangle is
// clipped to it, also for kind 3, where the area itself is not written.
void CAlgoControlWendo::BESValidRects(unsigned long ch, sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m,
                                      hostmeta::CHostMetaView const& host, uint8_t kind) {
  unsigned const k = kind == 2 ? 2 : 0;
  // The valid area of the frame's output (kind 3 keeps the section's).
  sBTRect area{0, 0, w.besOutWidth[k], w.besOutHeight[k]};
  if (kind == 2) {
    // Only a crop smaller than the frame narrows the area. It is carried from frame to output
    // scale on each axis: with a 4000 wide frame and a 1000 wide output, a crop at x 1000 and 2000
    // wide becomes x 250 and width 500.
    if (m.mdStillCropW < m.mdFrameWidth || m.mdStillCropH < m.mdFrameHeight) {
      // A negative origin is raised to 0 before the cast; converted as it is, it would become a
      // huge unsigned offset.
      uint32_t const cx = m.mdStillCropX < 0 ? 0 : static_cast<uint32_t>(m.mdStillCropX);
      uint32_t const cy = m.mdStillCropY < 0 ? 0 : static_cast<uint32_t>(m.mdStillCropY);
      area = {Scaled(cx, w.besOutWidth[2], m.mdFrameWidth), Scaled(cy, w.besOutHeight[2], m.mdFrameHeight),
              Scaled(m.mdStillCropW, w.besOutWidth[2], m.mdFrameWidth),
              Scaled(m.mdStillCropH, w.besOutHeight[2], m.mdFrameHeight)};
    }
  } else if (w.stabRequest & 2) {
    // Only the size comes from the stabiliser's crop; the origin stays at 0,0.
    area.width = w.visOutCrop[0].width;
    area.height = w.visOutCrop[0].height;
  }
  if (kind != 3) {
    uint16_t const a[4] = {static_cast<uint16_t>(area.x), static_cast<uint16_t>(area.y),
                           static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height)};
    // The four values fill 0x1022 to 0x1029 and end right where the chroma bytes of
    // BESScalerOutputHead begin, at 0x102A.
    for (unsigned i = 0; i < 4; ++i) host.Write<uint16_t>(hostmeta::kScalerOutput, 0x1022 + 2 * i, a[i]);
  }
  sBTRect rects[3] = {};
  uint32_t const frame = m.base.tm.frame;
  // frameValid holds edges (left, top, right, bottom), while the mapping takes an origin and a
  // size: 8, 8, 1928, 1088 becomes 1920 x 1080 at 8,8. A right or bottom edge not beyond its
  // opposite gives size 0 rather than an unsigned wrap.
  sBTRect const valid{w.frameValid[0], w.frameValid[1], w.frameValid[2] > w.frameValid[0] ? w.frameValid[2] - w.frameValid[0] : 0,
                      w.frameValid[3] > w.frameValid[1] ? w.frameValid[3] - w.frameValid[1] : 0};
  sBTRect gdc;
  // The order of the tests matters: gdc has no value until GDCValidRect has filled it, so its size
  // is read only after that call succeeded. An empty rectangle counts as none; clipping to it
  // would wipe out the output.
  bool const gdcValid = w.bes && w.bes->GDCValidRect(&gdc) && gdc.width && gdc.height;
  if (kind != 2) {
    if (w.outputEnable[0]) {
      sBTRect const out{0, 0, w.besOutWidth[0], w.besOutHeight[0]};
      // The mapped rectangle is relative to the picture, which sits centred in a larger buffer, so
      // the margin is added to it. A 1936 wide buffer for a 1920 output gives 8; one of 1926 gives
      // 3, rounded down to 2.
      uint32_t const dx = Centring(w.besOutBufWidth[0], w.besOutWidth[0]);
      uint32_t const dy = Centring(w.besOutBufHeight[0], w.besOutHeight[0]);
      sBTRect r = Moved(AlgoMapRect(ch, 4, 6, valid, frame, false), dx, dy);
      r = AlgoFindCommonRect(AlgoFindCommonRect(r, area), out);
      // The warp's own valid rectangle gets the same margin first, so that both are in buffer
      // coordinates when they are intersected.
      if (gdcValid && w.tileGDCEnable[0]) r = AlgoFindCommonRect(r, Moved(gdc, dx, dy));
      rects[0] = r;
    }
    if (w.outputEnable[1]) {
      uint32_t const dx = Centring(w.besOutBufWidth[1], w.besOutWidth[1]);
      uint32_t const dy = Centring(w.besOutBufHeight[1], w.besOutHeight[1]);
      sBTRect r = Moved(AlgoMapRect(ch, 4, 7, valid, frame, false), dx, dy);
      // Unlike the main output, this one is clipped to neither the area nor the warp's rectangle;
      // just its size is capped.
      if (r.width > w.besOutWidth[1]) r.width = w.besOutWidth[1];
      if (r.height > w.besOutHeight[1]) r.height = w.besOutHeight[1];
      rects[1] = r;
    }
  } else {
    uint32_t const ox = w.stillValid.x < 0 ? 0 : static_cast<uint32_t>(w.stillValid.x);
    uint32_t const oy = w.stillValid.y < 0 ? 0 : static_cast<uint32_t>(w.stillValid.y);
    sBTRect const start{ox, oy, w.stillValid.width, w.stillValid.height};
    // Here the shift is the still valid area's origin, not a centring margin. The mapped rectangle
    // is moved by it and then cut to that same area, so the result cannot leave it.
    sBTRect r = AlgoFindCommonRect(start, Moved(AlgoMapRect(ch, 4, 8, valid, frame, true), ox, oy));
    if (gdcValid && w.tileGDCEnable[w.inPass ? 1 : 0]) r = AlgoFindCommonRect(r, Moved(gdc, ox, oy));
    rects[2] = r;
  }
  // All three slots are written each time; an output that is off, or not of this kind of frame,
  // gets zeros and so no stale rectangle. The last value lies at 0x102C + 0x20 + 0xC = 0x1058 and
  // ends at 0x105C, the section size BESMeshSetup asks for before calling.
  for (unsigned j = 0; j < 3; ++j) {
    uint32_t const v[4] = {rects[j].x, rects[j].y, rects[j].width, rects[j].height};
    for (unsigned i = 0; i < 4; ++i) host.Write<uint32_t>(hostmeta::kScalerOutput, 0x102C + 0x10 * j + 4 * i, v[i]);
  }
}

// Gives back every mesh buffer the channel holds. Each pointer is nulled after its release, so a
// second call releases nothing twice, and the sizes and valid flags are cleared along with them so
// that none describes a buffer that is gone.
void CAlgoControlWendo::ReleaseMeshes(sAlgoWendoCh& w) {
  for (CBuffer** b : {&w.gdcOut.buffer, &w.mesh2Buf, &w.warperBuf, &w.pdeMeshBuf}) {
    if (*b) (*b)->Release(false, false);
    *b = nullptr;
  }
  w.gdcOut.word = w.mesh2Size = w.pdeMeshSize = 0;
  w.meshValid = w.pdeMeshValid = 0;
}

// Zooms are fixed point with 1024 as 1x. Each output's zoom is its 1x crop over its present crop,
// times the FSCL ratio: a 4000 wide 1x crop over a 2000 wide one is 2048, and an FSCL that halves
// the width (512) brings it back to 1024. The results stay in besZoom for FrameInfoWrite, and the
// FSCL ratios go out through rx and ry.
void CAlgoControlWendo::BESZoomFactors(sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m, uint32_t* rx, uint32_t* ry) {
  // A zero size below the line yields a ratio of 0, which then makes the zoom 0 as well.
  auto ratio = [](uint64_t num, uint64_t den) -> uint64_t { return den ? num * 1024 / den : 0; };
  uint64_t const rX = w.fsclEnable ? ratio(m.mdFSCLOutWidth, m.mdFSCLInWidth) : 1024;
  uint64_t const rY = w.fsclEnable ? ratio(m.mdFSCLOutHeight, m.mdFSCLInHeight) : 1024;
  for (unsigned j = 0; j < 2; ++j) {
    uint64_t const zw = ratio(w.besZoom1xCrop[j].width, w.besScalerCrop[j].width);
    uint64_t const zh = ratio(w.besZoom1xCrop[j].height, w.besScalerCrop[j].height);
    // Adding 512, half of 1024, rounds to the nearest step instead of down.
    uint64_t const a = (zw * rX + 512) / 1024, b = (zh * rY + 512) / 1024;
    uint64_t const z = a < b ? a : b;
    // The smaller of the two axes is reported, held at 65535 because the field has 16 bits.
    w.besZoom[j] = static_cast<uint16_t>(z > 65535 ? 65535 : z);
  }
  *rx = static_cast<uint32_t>(rX > 0xFFFFFFFF ? 0xFFFFFFFF : rX);
  *ry = static_cast<uint32_t>(rY > 0xFFFFFFFF ? 0xFFFFFFFF : rY);
}

// Decides on the frame's mesh, has it built if needed, and only then fills the host's sections
// from the resulting state. The mesh work depends on src alone, so it is also done for a frame
// without dst. A channel without a back end driver gets neither.
void CAlgoControlWendo::BESMeshSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoBESDriver* b = w.bes;
  if (!b) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t const kind = FrameKind(x);
  bool const replay = m.mdCaptureType == 5 || m.mdCaptureType == 6;

  // 1-2. Which mesh the frame gets, if any.
  bool stabilise = false, m3 = false, build = false;
  if (!w.stabRequest && !w.frameTileGDC) {
    // Only the flag drops here; the buffer stays held until a later build or ReleaseMeshes gives
    // it back.
    w.meshValid = 0;
  } else if (!w.stabRequest && !(w.gdcM3Mode && w.gdcMetaChanged)) {
    // The older warper interface (it does nothing on this hardware).
    if (!w.gdcMetaChanged) {
      // With the geometry unchanged, the mesh built for an earlier frame is used again.
      if (w.gdcOut.buffer) w.meshValid = 1;
    } else if (!w.gdcM3Mode) {
      if (w.warperBuf) w.warperBuf->Release(false, false);
      w.warperBuf = mWarperPool ? mWarperPool->Get(0) : nullptr;
      w.meshValid = 1;
      // Marks the change as handled, so the next frame with the same geometry takes the reuse
      // branch above.
      w.gdcMetaChanged = 0;
    }
  } else if (CameraOrientation(ch) == 0 && kind != 2 && !replay && w.stabRequest && w.visCtrl) {
    stabilise = true;
    // The stabilised mesh is rebuilt for each frame that gets here, so the distortion is included
    // whether or not its geometry changed; the branch below, without stabilisation, builds only on
    // a change.
    m3 = w.frameTileGDC && w.gdcM3Mode;
    build = true;
  } else if (w.frameTileGDC && w.gdcM3Mode && w.gdcMetaChanged) {
    m3 = true;
    build = true;
  }

  if (build) MeshBuild(ch, stabilise, m3);

  // Zoom factors and the frame-information section.
  uint32_t rX = 1024, rY = 1024;
  // For kind 2 the ratios stay at 1024 and besZoom keeps what an earlier frame left, which is why
  // FrameInfoWrite puts fixed values in for that kind.
  if (kind != 2) BESZoomFactors(w, m, &rX, &rY);
  if (!dst) return;
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  // A warp on the auxiliary output alone: it is not chained to the main one.
  if (!w.captureTypeSpecial && host.Section(hostmeta::kScalerOutput) && w.tileGDCEnable[w.inPass ? 1 : 0] &&
      !w.outputEnable[0] && w.outputEnable[1])
    ALGO_WRN("ch %d streaming with Aux only, chaining is off but GDC is enable", static_cast<int>(ch));
  // The whole scaler-output section (a replayed frame's is the host's).
  if (!w.captureTypeSpecial && host.Section(hostmeta::kScalerOutput, 0x105C)) {
    // Kind 3 leaves the head of the section alone but still gets its rectangles from the next
    // call.
    if (kind != 3) BESScalerOutputHead(w, host, kind, replay);
    BESValidRects(ch, w, m, host, kind);
  }
  if (host.Section(hostmeta::kFrameInfo, 0x2CC)) FrameInfoWrite(w, m, host, kind, rX, rY);
  HostRefusals(ch, host);
}

// Steps 3-7: a new mesh buffer from the filter's pool, filled by the
// stabilisation, the CPU-built distortion mesh (with its second pass) or
// both; a mesh bigger than its buffer, or none, leaves the frame without.
void CAlgoControlWendo::MeshBuild(unsigned long ch, bool stabilise, bool m3) {
  sAlgoWendoCh& w = mW[ch];
  // Used without a null check: BESMeshSetup has already checked the channel and the driver, and it
  // asks for stabilisation only when visCtrl is set.
  IAlgoBESDriver* b = w.bes;
  // 3. A new mesh buffer from the filter's pool.
  if (w.gdcOut.buffer) w.gdcOut.buffer->Release(false, false);
  w.gdcOut.buffer = mWarperPool ? mWarperPool->Get(0) : nullptr;
  w.gdcOut.word = 0;
  if (!w.gdcOut.buffer || !w.gdcOut.buffer->Data(0)) {
    ALGO_ERR("can not get mesh buffer");
    if (w.gdcOut.buffer) w.gdcOut.buffer->Release(false, false);
    w.gdcOut.buffer = nullptr;
  } else {
    void* mesh = w.gdcOut.buffer->Data(0);
    uint32_t const capacity = w.gdcOut.buffer->Size(0);
    uint32_t size = 0, size2 = 0;
    IAlgoBESDriver::sGDCHeader header[2] = {};
    IAlgoBESDriver::sGDCTable table = {};
    IAlgoVisCtrl::sFrameInfo f{};
    // The stabiliser is told about output 0 alone: its size, crop, format and chroma settings.
    f.inW = w.besInWidth, f.inH = w.besInHeight, f.outW = w.besOutWidth[0], f.outH = w.besOutHeight[0];
    f.cropW = static_cast<uint16_t>(w.besCrop[0].width), f.cropH = static_cast<uint16_t>(w.besCrop[0].height);
    f.format = w.besOutFormat[0], f.extraLines = w.besOutExtraLines[0];
    f.chromaH = w.besChromaH[0], f.chromaV = w.besChromaV[0], f.sharpness = w.besSharpness;
    if (stabilise && m3) {
      // 4.
      b->EnableGDC(true, 0);
      b->GetM3GDCParamters(header, &table, 1);
      // The header and table from the driver let the stabiliser work the distortion into its own
      // mesh, so one pass and one buffer serve both. In step 6 both are null and the mesh is
      // stabilisation only.
      w.visCtrl->Process(f, mesh, capacity, &size, header, &table);
    } else if (m3) {
      // 5. The CPU-built mesh, the second pass into a second buffer.
      w.gdcMetaChanged = 0;
      b->EnableGDC(true, 0);
      uint32_t const passes = w.gdcTwoPass ? 2 : 1;
      b->GetM3GDCParamters(header, &table, passes);
      b->SetGDCCpuBuffer(&header[0], &table, mesh, capacity, &size, 0);
      if (passes == 2) {
        if (w.mesh2Buf) w.mesh2Buf->Release(false, false);
        w.mesh2Buf = mWarperPool ? mWarperPool->Get(0) : nullptr;
        if (!w.mesh2Buf || !w.mesh2Buf->Data(0)) {
          // Without the second pass's buffer the two-pass mesh is not whole.
          ALGO_ERR("can not get mesh buffer");
          if (w.mesh2Buf) w.mesh2Buf->Release(false, false);
          w.mesh2Buf = nullptr;
          // A size of 0 sends the first pass's mesh into the failure path of step 7, so half of a
          // two-pass mesh is never marked valid.
          size = 0;
        } else {
          b->SetGDCCpuBuffer(&header[1], &table, w.mesh2Buf->Data(0), w.mesh2Buf->Size(0), &size2, 1);
          sAlgoStripConfig strips{};
          // The strips go to the still flow only when the channel is an in-pass one and has such a
          // flow; otherwise the video flow takes them. They are set only if the driver reports
          // strips and a flow exists.
          IAlgoControlFlow* flow = w.inPass && StillFlow(ch) ? StillFlow(ch) : VideoFlow(ch);
          if (b->GDCStrips(&strips) && flow) flow->SetStripConfig(strips, ch);
        }
      }
    } else {
      // 6. The stabilisation mesh alone.
      w.visCtrl->Process(f, mesh, capacity, &size, nullptr, nullptr);
      uint32_t a[12] = {};
      a[3] = 7, a[4] = w.besLineMode, a[7] = 0, a[8] = 1, a[10] = 3, a[11] = 1;
      // This branch sets the driver up through the warp configuration, where the two distortion
      // branches call EnableGDC. The entries of the array not assigned above stay zero.
      b->SetupWarpConfig(a);
    }
    // 7. A mesh bigger than its buffer counts as none.
    if (size > capacity) size = 0;
    if (size == 0) {
      ALGO_ERR("failed to generate buffer for M3");
      w.gdcOut.buffer->Release(false, false);
      w.gdcOut.buffer = nullptr;
      w.meshValid = 0;
      w.gdcOut.word = 0;
      if (w.gdcTwoPass && w.mesh2Buf) {
        w.mesh2Buf->Release(false, false);
        w.mesh2Buf = nullptr;
      }
      w.mesh2Size = 0;
    } else {
      w.meshValid = 1;
      w.gdcOut.word = size;
      // Stays 0 unless a second pass was filled, so a single-pass mesh also clears the size left
      // by an earlier two-pass one.
      w.mesh2Size = size2;
    }
  }
}

// The frame-information section: the crops, the region origin, the zoom
// factors and the outputs' sizes.
void CAlgoControlWendo::FrameInfoWrite(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m,
                                       hostmeta::CHostMetaView const& host, uint8_t kind, uint32_t rX, uint32_t rY) {
  // Kind 3 and special captures skip the crops and zooms and get only the output sizes at the end.
  if (kind != 3 && !w.captureTypeSpecial) {
    // Writes x, y, width and height as 16-bit values, 8 bytes from the given offset; larger values
    // lose their upper bits in the casts.
    auto rect = [&](uint32_t at, sAlgoRect const& r) {
      uint16_t const v[4] = {static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y), static_cast<uint16_t>(r.width),
                             static_cast<uint16_t>(r.height)};
      for (unsigned i = 0; i < 4; ++i) host.Write<uint16_t>(hostmeta::kFrameInfo, at + 2 * i, v[i]);
    };
    rect(0x1B4, w.besCrop[1]);
    rect(0x34, kind == 2 ? w.besMainRect : w.besCrop[0]);
    if (w.holdSequence) {
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x220, m.mdRegionOriginX);
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x222, m.mdRegionOriginY);
    } else {
      // One 32-bit zero clears both 16-bit origins at 0x220 and 0x222.
      host.Write<uint32_t>(hostmeta::kFrameInfo, 0x220, 0);
    }
    if (kind == 2) {
      // 1024 is 1x in the scale of BESZoomFactors, which does not run for this kind.
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x1BC, 1024);
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x1BE, 1024);
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2F2, 1024);
    } else {
      // The FSCL ratio is reported as one number, the smaller axis, capped to fit 16 bits.
      uint32_t const r = rX < rY ? rX : rY;
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2F2, static_cast<uint16_t>(r > 65535 ? 65535 : r));
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x1BC, w.besZoom[0]);
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2C0, w.besZoom[0]);
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x1BE, w.besZoom[1]);
      host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2C2, w.besZoom[1]);
    }
  }
  // An output that is off reports a size of 0, whatever size its fields still hold.
  host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2C4, w.outputEnable[0] ? w.besOutWidth[0] : 0);
  host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2C6, w.outputEnable[0] ? w.besOutHeight[0] : 0);
  host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2C8, w.outputEnable[1] ? w.besOutWidth[1] : 0);
  host.Write<uint16_t>(hostmeta::kFrameInfo, 0x2CA, w.outputEnable[1] ? w.besOutHeight[1] : 0);
}

// Hands new warp geometry to the driver and raises gdcMetaChanged; the mesh itself is built later,
// when BESMeshSetup sees that flag. It then settles the strength, unless the host has fixed one.
void CAlgoControlWendo::UpdateGDCMetaInfo(unsigned long ch, sAlgoFrameMetaWendo const& m, sAlgoRect const& in,
                                          uint32_t outW, uint32_t outH) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoControlChDescr& d = mChDescr[ch];
  // The scaler's whole input in the sensor's (binned) pixels.
  sBTRect const out =
      AlgoMapRect(m.base.tm.channelId, 5, 0, sBTRect{0, 0, w.besInWidth, w.besInHeight}, m.base.tm.frame, d.isStill);
  IAlgoBESDriver::sGDCGeometry& g = w.gdcGeometry;
  bool const changed = g.cropX != out.x || g.cropY != out.y || g.cropWidth != out.width ||
                       g.cropHeight != out.height || g.crop2X != in.x || g.crop2Y != in.y ||
                       g.crop2Width != in.width || g.crop2Height != in.height || g.finalWidth != outW ||
                       g.finalHeight != outH;
  // A still frame always passes its geometry on. So does a channel whose flag is still up, so that
  // a mesh not yet built gets the latest values.
  if (changed || d.isStill || w.gdcMetaChanged) {
    // The binning flags are the shifts: a binned sensor halves each way.
    g = {out.x, out.y, out.width, out.height, in.x, in.y, in.width, in.height, w.besInWidth, w.besInHeight, outW, outH,
         static_cast<uint16_t>(m.mdSizes.fullWidth), static_cast<uint16_t>(m.mdSizes.fullHeight),
         static_cast<uint16_t>(m.mdBinningH != 0), static_cast<uint16_t>(m.mdBinningV != 0)};
    w.gdcMetaChanged = 1;
    if (w.bes) w.bes->SetGDCGeometry(g);
  }
  // A strength the host set stands; otherwise the path takes the largest
  // the scaler allows for the geometry.
  if (d.bes.gdcStrengthSet) return;
  float strength = 0.0f;
  // Any result but 0 is a failure, and the strengths stored before then stay in place.
  if (!w.bes || w.bes->GetMaxGDCStrength(&strength) != 0) return;
  if (ch == 4 && d.general.pdeEnable) mPDEGdcStrength = 0.5f;
  d.host.maxGdcStrength = strength;
  // Stills and video keep separate strengths, in slots 1 and 0.
  w.tileGDCStrength[d.isStill ? 1 : 0] = strength;
}
