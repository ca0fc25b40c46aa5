// The IR face-depth use case: an IR frame of the projected pattern against
// the reference chosen by projector temperature, one engine job, and the
// results to the frame sink, face detection, capture and the host's depth
// section.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/system_utilities.h"
#include "pde/frame_records.h"
#include "pde/pde_proc.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "bsp/cache.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"

namespace pde {

// A null buffer, or one without data, leaves both members at their defaults. Callers can therefore
// build a view over whatever they were given and test it with Valid, Has or Section.
View::View(CBuffer const* buffer) {
  if (buffer && buffer->Data(0)) {
    data_ = static_cast<uint8_t*>(buffer->Data(0));
    size_ = buffer->Size(0);
  }
}

// The word at `at` is the section's byte offset from the start of the buffer. Zero means the
// section is absent; an unaligned offset, or a section that would run past the end, is refused the
// same way. An offset word of 512 gives data_ + 512 if the requested bytes fit there, while 514 is
// refused because 514 % 4 is 2.
uint8_t* View::Section(uint32_t at, uint32_t bytes) const {
  uint32_t const offset = Get<uint32_t>(at, 0);
  if (offset == 0 || offset % 4 || !Has(offset, bytes)) return nullptr;
  return data_ + offset;
}

// A buffer too short for the record yields default fields and no error, so a caller that must tell
// the two apart checks the size first, as GlimraHandleDelivery does. The record is copied out, so
// the buffer's alignment does not matter.
FrameFields FrameFieldsOf(CBuffer const* buffer) {
  FrameFields f;
  View const v(buffer);
  if (!v.Has(0, sizeof(sICFrameMeta))) return f;
  sICFrameMeta m;
  std::memcpy(&m, v.Data(), sizeof m);
  f.channelWord = m.channel;
  f.timestamp = m.startOfFrame;
  f.roiCamera = m.channel;
  f.pixelFormat = ICFramePixelFormat(m);
  f.packType = ICFramePackType(m);
  f.frameKind = ICFrameBracketMode(m);
  f.syncWord = m.ae.syncCounter;
  f.subMode = m.projectorSubMode;
  f.probeMode = m.probeMode;
  f.temperature = m.projectorTemperature;
  f.depthRequest = m.depthRequest;
  f.groupSelector = m.referenceGroupSelector;
  f.colourTemperature = m.colourTemperature;
  f.cropX = m.depthCrop[0];
  f.cropY = m.depthCrop[1];
  // One nonzero byte in the array is enough to mark the frame as a face source.
  for (uint8_t flag : m.faceSource) f.faceSource = f.faceSource || flag != 0;
  f.cropApplied = m.cropApplied != 0;
  f.multiPass = m.multiPass;
  f.focusWord = m.focusWord;
  for (int k = 0; k < 4; ++k) f.cropValues[k] = m.pairCrop[k];
  f.gmsCounter = m.gmsCounter;
  return f;
}

}  // namespace pde

namespace {

using namespace pde;

constexpr uint32_t kProjectorOff = 0, kFloodOnly = 0x1000;

bool ProjectorOff(uint32_t subMode) { return subMode == kProjectorOff || subMode == kFloodOnly; }

// Used for projector-off frames, whose sub-mode names no reference group. Unlisted selectors fall
// back to group 1, so the result stays within 1 to 4.
uint32_t GroupFromSelector(uint32_t selector) {
  switch (selector) {
    case 4: return 2;
    case 5: return 1;
    case 6: return 3;
    case 7: return 4;
    default: return 1;
  }
}

// The copy through memcpy allows unaligned fields, such as the double at section offset 108. There
// is no bounds check: the caller must already hold a section long enough for the offset.
template <typename T>
void Put(uint8_t* at, uint32_t offset, T v) {
  std::memcpy(at + offset, &v, sizeof v);
}

template <typename T>
T CalField(sCIspCmdChGlimraCalibration const& c, uint32_t offset) {
  return Field<T>(c, offset);
}

template <typename T>
T At(uint8_t const* bytes, uint32_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

// A value truncated toward zero into 16 bits (two's complement for a
// negative one); 0 for a value with no integer part to keep.
uint16_t Truncated16(double v) {
  // The range test comes before the cast because converting a double outside the int64 range is
  // undefined; 9.0e18 lies just below 2^63. For example -1.7 becomes -1 and is stored as 65535,
  // and 65537.9 becomes 65537 and is stored as 1.
  if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return 0;
  return uint16_t(int64_t(v));
}

}  // namespace

// Fills 46 bytes from `at`. The IR job places the block at 28, ending where the result code begins
// at 74, and the front pair places it at 372, ending where its shift words begin at 418. A longer
// block would overwrite those neighbours.
void CPDEProc::PutGmcResults(uint8_t* s, uint32_t at, uint16_t state, uint8_t const* results) const {
  double const pitch1 = CalField<double>(*calibration, 24);
  Put<uint16_t>(s, at, state);
  Put<uint16_t>(s, at + 2, Truncated16(At<double>(results, 40)));
  // These three values are moved as raw 64-bit patterns, with no conversion.
  for (uint32_t k = 0; k < 3; ++k) Put<uint64_t>(s, at + 4 + 8 * k, At<uint64_t>(results, 248 + 8 * k));
  Put<double>(s, at + 28, At<double>(results, 328) / pitch1);
  Put<double>(s, at + 36, At<double>(results, 360) / pitch1);
  Put<uint16_t>(s, at + 44, Truncated16(gmcControllerStatus));
}

// Depends on irUseCase and on the host metadata that GlimraHandleFrame or the reprocessing path
// stored as an output. It gives null when the buffer has no such section, so callers test the
// result before writing.
uint8_t* CPDEProc::DepthSection() const {
  CBuffer* host = outputs[irUseCase].outputs[kHostMeta];
  return View(host).Section(meta::kDepthSection, kDepthSectionBytes);
}

// With engineRan false the section is cleared first, and the fields that need an engine result
// stay zero. With engineRan true nothing is cleared, so bytes not written here keep their earlier
// contents.
void CPDEProc::WriteDepthSection(bool engineRan, uint32_t bin0, bool fpd) {
  uint8_t* s = DepthSection();
  if (!s) return;
  if (!engineRan) std::memset(s, 0, kDepthSectionBytes);
  Put<uint32_t>(s, 0, kDepthSectionId);
  // The thousands digit flags a held reference: index 7 gives 7 normally and 1007 when
  // keepRefIndex is 1. Index 255 stands for no reference and is written as 0.
  Put<uint16_t>(s, 4, uint16_t((refIndex == 255 ? 0 : refIndex) + 1000 * (keepRefIndex == 1 ? 1 : 0)));
  Put<uint32_t>(s, 8, cachedRefType);
  // Same packing as the reference word: preset 3 with variant 2 is stored as 2003.
  Put<uint16_t>(s, 12, uint16_t(currentPreset + 1000 * presetVariant));
  sCIspCmdChGlimraCalibration const& c = *calibration;
  if (engineRan) {
    uint32_t w = 0, h = 0;
    drv->GetRGSize(&w, &h);
    Put<uint16_t>(s, 14, uint16_t(w));
    Put<uint16_t>(s, 16, uint16_t(h));
    Put<float>(s, 20, float(drv->GetShiftParams()->depthScale));
    Put<uint32_t>(s, 24, bin0);
    // The last IR-projector GMC results (their record of 592 bytes) and state.
    PutGmcResults(s, 28, gmcResultState, gmcResults);
    Put<uint16_t>(s, 74, gmcResultCode);
    Put<uint16_t>(s, 76, fpd ? 1 : 0);
  }
  // The last face record, whether or not the engine ran.
  Put<uint16_t>(s, 84, lastFace.valid ? 1 : 0);
  // Without a valid face the word at 84 is 0 and the box and score bytes are not touched, so 84
  // has to be read before them.
  if (lastFace.valid) {
    uint32_t const box[4] = {lastFace.x, lastFace.y, lastFace.width, lastFace.height};
    std::memcpy(s + 88, box, sizeof box);
    // A face found in colour gets a fixed score in place of its own.
    Put<uint32_t>(s, 104, lastFace.fromColour ? 1000000000u : lastFace.score);
  }
  // The two divisors scale the pairs at 8760 and 4304; the value just before each pair, at 8752
  // and 4296, goes out unscaled. The one at 4296 is the focal length that GlimraGMCColorRun may
  // have rewritten for this frame.
  double const pitch0 = CalField<double>(c, 8744), pitch2 = CalField<double>(c, 4288);
  Put<double>(s, 108, CalField<double>(c, 8752));
  Put<double>(s, 116, CalField<double>(c, 8760) / pitch0);
  Put<double>(s, 124, CalField<double>(c, 8768) / pitch0);
  Put<double>(s, 132, CalField<double>(c, 4296));
  Put<double>(s, 140, CalField<double>(c, 4304) / pitch2);
  Put<double>(s, 148, CalField<double>(c, 4312) / pitch2);
  // These four raw blocks fill the section from 156 up to 348 without a gap, so a change to one
  // length moves everything after it.
  std::memcpy(s + 156, c.bytes + 8552, 72);
  std::memcpy(s + 228, c.bytes + 8624, 24);
  std::memcpy(s + 252, c.bytes + 13008, 72);
  std::memcpy(s + 324, c.bytes + 13080, 24);
  if (!engineRan) return;
  double offset = 0, scale = 0;
  // The driver returns the offset first, but the section stores the scale first, at 348, and then
  // the offset at 356.
  drv->GetNormalizedDxToCanoncialDisparity(&offset, &scale);
  Put<double>(s, 348, scale);
  Put<double>(s, 356, offset);
  // For a front pair, FrontStereoHandleFrameDoneMetaData later replaces this 0 with 1 and fills
  // the bytes that follow.
  Put<uint32_t>(s, 364, 0);
  s[448] = 1;
}

// The group is recorded even when the choice fails. A held index survives only if the new group
// has an entry for it; otherwise the temperature decides. On failure refIndex becomes 255, and the
// caller must not look up an entry with it.
bool CPDEProc::GlimraChooseReference(uint32_t group, float temperature) {
  refGroup = group;
  if (keepRefIndex == 1 && refIndex != 255 && refs.Entry(group, refIndex)) return true;
  int const index = refs.SelectByTemperature(group, temperature);
  refIndex = index < 0 ? 255 : uint8_t(index);
  return index >= 0;
}

// Corrects the focal length in the shared calibration linearly with the colour temperature. Each
// call starts from the stored base focal length, not from the last corrected one, so corrections
// do not add up from frame to frame. With a slope of 0.000154, a reading 10 above the base
// temperature adds 0.00154.
void CPDEProc::GlimraGMCColorRun(int16_t colourTemperature) {
  if ((gmcFlags & 4) || colourTemperature == 0) return;
  constexpr uint32_t kFocal2 = 4296, kBase = 8720, kFocalAtBase = 8728, kSlope = 8736;
  double slope = Field<double>(*calibration, kSlope);
  // A negative slope is replaced by the default and written back, so later calls find the
  // replacement in the calibration.
  if (slope < 0) {
    slope = 0.000154;
    SetField<double>(*calibration, kSlope, slope);
  }
  double const focal = Field<double>(*calibration, kFocalAtBase) +
                       slope * (double(colourTemperature) - Field<double>(*calibration, kBase));
  // A correction that would leave the focal length unusable is not made.
  if (std::isfinite(focal) && focal > 0) SetField<double>(*calibration, kFocal2, focal);
}

// Asked while the job is set up, to choose the preset and buffers, and again when it is done, to
// decide whether to run detection. jobProbeMode must therefore keep this job's value until then.
bool CPDEProc::GlimraPPDRunPossible() const { return ppdOff == 0 && (jobProbeMode == 1 || jobProbeMode == 2); }

// Negative returns from the checks: -1 for a missing input or an image that does not fit its
// buffer, -2 for a group outside 1 to 4, -3 for another probe mode. GlimraHandleFrameDone stores
// the value in the depth section.
int CPDEProc::GlimraPPDRun() {
  OutputRefs const& o = outputs[irUseCase];
  CBuffer* ir = inputs[irUseCase].buffers[0];
  if (!ir || !dxWork || !dyWork || !calibrationValid || !spotDbLoaded) return -1;
  if (refGroup < 1 || refGroup > 4) return -2;
  if (jobProbeMode != 1 && jobProbeMode != 2) return -3;
  // Indexed by reference group, so entry 0 is never reached after the check above. Groups 2 and 3
  // map crosswise, to patterns 2 and 1.
  static constexpr PatternType kPattern[5] = {0, 0, 2, 1, 3};
  uint32_t rw = 0, rh = 0, w = 0, h = 0;
  drv->GetRMASize(0, &rw, &rh);
  drv->GetRGSize(&w, &h);
  // The job's DX and DY outputs, or the work buffers the job wrote them
  // into when it had none; every image must hold the rows it says it has.
  struct Plane {
    uint64_t address, line, size;
  };
  // The fallback line length must equal the one GlimraHandleFrame programs for the work buffers
  // when pattern detection is possible; otherwise the rows would be read at the wrong places.
  auto plane = [](CBuffer* b, uint8_t* work) {
    return b ? Plane{b->Address(0), b->Stride(0), b->Size(0)}
             : Plane{reinterpret_cast<uintptr_t>(work), kDisparityWorkLine, kRefBufferBytes};
  };
  Plane const dx = plane(o.outputs[kDx], dxWork), dy = plane(o.outputs[kDy], dyWork);
  // The products are taken in 64 bits so that large strides cannot wrap. Samples are two bytes: a
  // plane 480 samples wide needs a line of at least 960 bytes.
  if (uint64_t(ir->Stride(0)) * rh > ir->Size(0) || dx.line * h > dx.size || dy.line * h > dy.size ||
      uint64_t(w) * 2 > dx.line || uint64_t(w) * 2 > dy.line)
    return -1;
  // The IR width is given as the whole stride in 16-bit samples, including any padding at the end
  // of a row.
  Image const irImage{ir->Address(0), ir->Stride(0) / 2, rh, ir->Stride(0)};
  Image const dxImage{dx.address, w, h, dx.line};
  Image const dyImage{dy.address, w, h, dy.line};
  ppd->setPceCalib(calibration->bytes, kCalibrationBytes);
  Face const last = GlimraGetLastFace(false);
  // Without a valid face the record stays all zero, including its last member, which is 1 when a
  // face is supplied.
  FaceRoi face{};
  if (last.valid) face = FaceRoi{float(last.x), float(last.y), float(last.width), float(last.height), {0, 0}, 1};
  // Starting at -1 makes a detection that writes no result count as a failure.
  int result = -1;
  ppd->detect(irImage, &drv->Config(), kPattern[refGroup], refIndex, jobProbeMode == 1 ? 0 : 1, dxImage, dyImage,
              face, &result);
  return result;
}

// Picks the engine preset from the sub-mode: 0 to 3 for sub-modes 1 and 3, 4 to 6 for sub-modes 2
// and 4. Pattern detection takes precedence over the output flags. Other sub-modes return false
// before the engine is touched.
bool CPDEProc::GlimraReconfigurePDE(uint32_t subMode, bool ppd) {
  OutputRefs const& o = outputs[irUseCase];
  uint32_t preset = CPDE_REGS_NONE;
  if (subMode == 1 || subMode == 3) {
    // The conditions are tested left to right: detection gives 1, GMC state 0 or 3 with the
    // temperature still at 99999 gives 2, then output flag 1 gives 3, and the rest get 0.
    preset = ppd ? 1 : (gmcState == 0 || gmcState == 3) && gmcTemperature == 99999.0f ? 2 : (o.flags & 1) ? 3 : 0;
  } else if (subMode == 2 || subMode == 4) {
    preset = ppd ? 5 : (o.flags & 1) ? 6 : 4;
  }
  if (preset == CPDE_REGS_NONE) return false;
  // Preparation is skipped when the preset is already current. Code that changes the geometry, or
  // leaves the setup half done, must set currentPreset to CPDE_REGS_NONE to force it.
  if (preset != currentPreset) {
    PDEPowerUp(inputs[irUseCase].channel);
    drv->SetOutputFormatFP16((o.flags & 2) != 0);
    drv->SetBitExact(bitExact != 0);
    if (!Prepare(calibration, preset, o)) return false;
  }
  return true;
}

// Puts a reference on the given read channel in one of three ways: from the already decoded copy,
// by decoding it into refBuffer, or in place when it is a raw image. It needs the preset prepared
// first, since the raw path asks the driver for the channel's size.
bool CPDEProc::GlimraSetSmartRef(unsigned channel, sCPDEProcGlimraSingleRef const& entry) {
  auto const* data = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(entry.address));
  // A cached size of 0 means nothing is decoded, so a matching type alone is not enough to reuse
  // refBuffer.
  if (entry.fileType == cachedRefType && cachedRefSize) {
    drv->SetRMAChannel(channel, reinterpret_cast<uintptr_t>(refBuffer), cachedRefSize);
    return true;
  }
  int const decoded = DecodeLZ4(data, entry.size, refBuffer, kRefBufferBytes);
  if (decoded >= 0) {
    // The CPU has just written the decoded image through its cache, and the engine reads memory,
    // so the data must be written back before the job starts.
    WriteBackDataCacheRange(refBuffer, uint32_t(decoded));
    cachedRefType = entry.fileType;
    cachedRefSize = uint32_t(decoded);
    drv->SetRMAChannel(channel, reinterpret_cast<uintptr_t>(refBuffer), cachedRefSize);
    return true;
  }
  // kLz4NotContainer is the one negative code that leads on to the raw path; the others mean a
  // container that failed to decode.
  if (decoded != kLz4NotContainer) {
    CLogger::Print("ERR: PDE: GlimraSetSmartRef LZ4 Error=%d! (DT=%d IDX=%d %f Size=%d)\n", decoded,
                   int(entry.fileType), int(entry.slot), double(entry.temperature), int(entry.size));
    return false;
  }
  // A raw image, optionally behind the 512-byte header; it must hold all
  // the engine reads on this channel.
  uint32_t skip = 0;
  // The size test keeps entry.size - skip from wrapping below zero further down.
  if (HasRefFrameHeader(data, entry.size) && entry.size >= kRefFrameHeaderBytes) {
    uint64_t separator = 0;
    std::memcpy(&separator, data + 8, sizeof separator);
    if (separator != 0)
      CLogger::Print("WRN: PDE: GlimraSetSmartRef unknown sep header! (%llu)!\n",
                     static_cast<unsigned long long>(separator));
    skip = kRefFrameHeaderBytes;
  }
  uint32_t w = 0, h = 0;
  drv->GetRMASize(channel, &w, &h);
  // Two bytes per sample: 640 x 480 needs 614400 bytes, or an entry of at least 614912 with the
  // 512-byte header.
  uint64_t const needed = uint64_t(w) * h * 2;
  if (entry.size - skip < needed) {
    CLogger::Print("ERR: PDE: GlimraSetSmartRef size too small (%d %lu)!\n", int(entry.size - skip),
                   static_cast<unsigned long>(needed));
    return false;
  }
  // A raw reference does not pass through refBuffer, so the cache record is dropped and the next
  // compressed reference is decoded again. The depth section then reports reference type 0.
  cachedRefType = 0;
  cachedRefSize = 0;
  // The engine reads the entry where it lies, so that memory must stay in place until the job has
  // finished.
  drv->SetRMAChannel(channel, entry.address + skip, entry.size - skip);
  return true;
}

// Setting is latched in fpdState and sent once, while a clear is sent on each call. In safety mode
// 3 a clear for sub-mode 3 is turned into a set.
void CPDEProc::GlimraFPDNotifySafety(bool set, uint32_t subMode) {
  if (!set && safetyMode == 3 && subMode == 3) set = true;
  if (set && fpdState == 1) return;  // sent once until cleared
  fpdState = set ? 1 : 0;
  FrameFields const frame = FrameFieldsOf(inputs[irUseCase].buffers[1]);
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgData, 0, 16);
  // Bit 16 marks a clear: sub-mode 1 is sent as 0x00001 when set and 0x10001 when cleared.
  uint32_t const word = subMode | (set ? 0 : 1u << 16);
  uint32_t const channelWord = frame.channelWord;
  uint64_t const ts = frame.timestamp;
  std::memcpy(m.data, &word, 4);
  std::memcpy(m.data + 4, &channelWord, 4);
  std::memcpy(m.data + 8, &ts, 8);
  OutputPost(3 * kOutPins + CPDEPROC_OUTPUT_IC, &m, 0);
}

// Sends the three input buffers and the depth plane, with the width and height as two 16-bit
// values behind the references; these account for the 4 added to the message length. A failed post
// is logged and not retried.
void CPDEProc::GlimraSendToFD(uint32_t subMode) {
  OutputRefs const& o = outputs[irUseCase];
  InputRefs const& in = inputs[irUseCase];
  if (subMode == kFloodOnly || !o.outputs[kDepth] || !OutputPipe(o.pinDepth)) return;
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 4);
  m.ref.count = 4;
  m.ref.buffers[0] = in.buffers[0];
  m.ref.buffers[1] = in.buffers[1];
  m.ref.buffers[2] = in.buffers[2];
  m.ref.buffers[3] = o.outputs[kDepth];
  std::memcpy(m.ref.extra, &o.width, 2);
  std::memcpy(m.ref.extra + 2, &o.height, 2);
  if (OutputPost(o.pinDepth, &m, 0) != 0) {
    // The frame's start of frame, now, and the frame's age (ISP time code).
    uint64_t const ts = FrameFieldsOf(in.buffers[1]).timestamp;
    uint64_t const now = IspTimeCodeGet();
    CLogger::Print("ERR: PDE: PDE2FDDcn full, ic %llx now %llx %.3fms!\n", static_cast<unsigned long long>(ts),
                   static_cast<unsigned long long>(now), MicrosSince(ts) / 1000.0);
  }
}

// Named by the host metadata's frame number: the low 24 bits of its
// general section's u32 at +504 (0 without that section).
void CPDEProc::GlimraSaveFaceFrame(uint32_t subMode) {
  // The IR buffer is used unchecked below, so this must run after GlimraHandleFrame has verified
  // it.
  InputRefs const& in = inputs[irUseCase];
  FrameFields const m = FrameFieldsOf(in.buffers[1]);
  if (!faceDumps || !m.faceSource) return;
  uint8_t const* general = View(in.buffers[2]).Section(meta::kGeneralSection, meta::kGeneralFrameNumber + 4);
  uint32_t const number = general ? At<uint32_t>(general, meta::kGeneralFrameNumber) & 0xFFFFFF : 0;
  CBuffer* ir = in.buffers[0];
  SaveDebugFile("PDE-IR", number, ".raw", ir->Data(0), ir->Size(0));
  char text[64];
  int const n = std::snprintf(text, sizeof text, "TS=%llu, Submodule=%d\n",
                              static_cast<unsigned long long>(m.timestamp), int(subMode));
  // snprintf returns the length it wanted, so a text cut short is saved as the 63 characters that
  // fit.
  if (n > 0) SaveDebugFile("PDE-IR", number, "-Meta.txt", text, uint64_t(n) < sizeof text ? n : sizeof text - 1);
}

// Decides what an IR frame needs, updates the GMC state, then programs preset, crop, reference and
// channels before starting the job. True means a job is running and GlimraHandleFrameDone will
// follow up using the job fields set here. False means no job was started, though the depth
// section may already be written and the frame sent on.
bool CPDEProc::GlimraHandleFrame() {
  InputRefs& in = inputs[irUseCase];
  OutputRefs& o = outputs[irUseCase];
  FrameFields const frameMeta = FrameFieldsOf(in.buffers[1]);
  // Must come before the first WriteDepthSection, because DepthSection finds the host metadata
  // through this output.
  o.outputs[kHostMeta] = in.buffers[2];
  uint32_t const subMode = frameMeta.subMode;
  float const temperature = frameMeta.temperature;
  uint32_t const request = frameMeta.depthRequest;
  uint32_t const kind = frameMeta.frameKind;
  jobStartTime = IspTimeCodeGet();
  // A forcedGmc of 0xFFFFFFFF means not forced; the use case is then 1 when the frame carries a
  // depth request and 0 otherwise.
  gmcUseCase = forcedGmc != 0xFFFFFFFF ? forcedGmc : request != meta::kNoRequest ? 1 : 0;
  // A pending GMC run is dropped when a depth request arrives; frame kinds 13 and 18 can arm it
  // again below.
  if (gmcUseCase == 1 && request != meta::kNoRequest && gmcState == kGmcRun) gmcState = kGmcIdle;
  jobSubMode = subMode;
  jobProbeMode = frameMeta.probeMode;
  // Projector off: the section says the engine did not run.
  if (ProjectorOff(subMode)) {
    GlimraChooseReference(GroupFromSelector(frameMeta.groupSelector), temperature);
    WriteDepthSection(false, 0, false);
    if (!runProjectorOff) return false;
  }
  CBuffer* ir = in.buffers[0];
  if (!ir || !ir->Data(0) ||
      !drv->SetInputFormat(frameMeta.pixelFormat, frameMeta.packType, ir->Stride(0))) {
    CLogger::Print("WRN: PDE: IR frame format %u/%u refused\n", frameMeta.pixelFormat, frameMeta.packType);
    return false;
  }
  bool const anyOutput = o.outputs[kDepth] || o.outputs[kDx] || o.outputs[kDy] || o.outputs[kGmcPoints] ||
                         o.outputs[kIrOut];
  if (!o.enabled || !calibrationValid || !anyOutput) {
    CLogger::Print("WRN: PDE: no IR job (output %s, calibration %s, outputs %s)\n", o.enabled ? "on" : "off",
                   calibrationValid ? "loaded" : "none", anyOutput ? "taken" : "none");
    return false;
  }
  if ((kind == 18 || kind == 13) && !scanActive) gmcState = kGmcRun;
  if (request == meta::kNoRequest && faceWait) {
    // Waiting for a face to scan with: count down, or run GMC again.
    if (!GlimraGetLastFace(frameMeta.colourTemperature != 0).valid || faceWait > 24) {
      // Above 24 the count falls whether or not there is a face; from 24 down, the first valid
      // face arms GMC. Starting at 30, six frames are waited out, and then up to 24 more pass
      // without a face before the wait ends at 0.
      --faceWait;
    } else {
      faceWait = 0;
      gmcState = kGmcRun;
    }
  }
  // Pass-through frames: no depth requested.
  bool const passThrough = ((request == 0 && kind != 13) || (request == 3 && kind == 11)) && !noPassThrough;
  // The reference is still chosen so that the section can report it, with group 1 standing in for
  // a sub-mode beyond the table. The frame then goes on without an engine job, unless
  // runProjectorOff is set.
  if (passThrough) {
    GlimraChooseReference(subMode < kRefGroups ? subMode : 1, temperature);
    GlimraFPDNotifySafety(true, subMode);
    WriteDepthSection(false, 0, false);
    KS_delay(0, 1);
    GlimraSendToFD(subMode);
    if (!runProjectorOff) return false;
  }
  if (!ProjectorOff(subMode) && subMode >= kRefGroups) return false;  // no reference group
  uint32_t const group = ProjectorOff(subMode) ? refGroup : subMode;
  if (!GlimraReconfigurePDE(subMode, GlimraPPDRunPossible())) return false;
  // Must precede SetDepthScaleCrop, which is given the calibration this call may change.
  GlimraGMCColorRun(frameMeta.colourTemperature);
  int const crop = drv->SetDepthScaleCrop(calibration, currentPreset, o.width, o.height, false, 0, 0,
                                          int16_t(frameMeta.cropX), int16_t(frameMeta.cropY));
  if (crop < 0) {
    CLogger::Print("ERR: PDE: SetDepthScaleCrop of preset %u failed (%d)\n", currentPreset, crop);
    // Forgetting the preset makes the next frame prepare the engine again instead of relying on
    // this failed setup.
    currentPreset = CPDE_REGS_NONE;
    return false;
  }
  // The entry dereferenced for GlimraSetSmartRef below relies on this success.
  if (!GlimraChooseReference(group, temperature)) {
    CLogger::Print("ERR: PDE: no reference for group %u\n", group);
    return false;
  }
  GlimraSaveFaceFrame(subMode);
  // Output channels are set up afresh for each job. The work buffers come after the real outputs,
  // filling the channels for which the job has none.
  drv->ResetWMAChannels();
  drv->SetWMAChannel(1, o.outputs[kDepth], 0);
  drv->SetWMAChannel(0, o.outputs[kIrOut], 0);
  drv->SetWMAChannel(8, o.outputs[kDx], 0);
  drv->SetWMAChannel(9, o.outputs[kDy], 0);
  drv->SetWMAChannel(5, o.outputs[kGmcPoints], 64);
  if ((gmcState == kGmcRun || gmcState == kGmcScan) && GlimraGMCRunPossible()) {
    // GMC reads the points and both disparity planes: the outputs the job
    // lacks go to the work buffers.
    if (!o.outputs[kGmcPoints]) drv->SetWMAChannelBuffer(5, reinterpret_cast<uintptr_t>(gmcPoints), 0, kGmcPointBytes, 64);
    if (!o.outputs[kDx]) drv->SetWMAChannelBuffer(8, reinterpret_cast<uintptr_t>(dxWork), 1216, kRefBufferBytes, 0);
    if (!o.outputs[kDy]) drv->SetWMAChannelBuffer(9, reinterpret_cast<uintptr_t>(dyWork), 1216, kRefBufferBytes, 0);
    drv->SetWMAChannelBuffer(10, reinterpret_cast<uintptr_t>(gmcHalf), 448, kGmcHalfBytes, 0);
    // In the scan state tiledWork is not made an output, because scan jobs may read the IR kept
    // there from an earlier job.
    if (gmcState != kGmcScan)
      drv->SetWMAChannelBufferTiled(3, reinterpret_cast<uintptr_t>(tiledWork), 896, 473088, 0);
    CLogger::Print("PDE: GMC Frame Processing Start! SM: %d G: %d\n", int(subMode), int(group));
  }
  if (GlimraPPDRunPossible()) {
    // Pattern detection reads both disparity planes: the outputs the job
    // lacks go to the work buffers.
    if (!o.outputs[kDx]) drv->SetWMAChannelBuffer(8, reinterpret_cast<uintptr_t>(dxWork), kDisparityWorkLine, kRefBufferBytes, 0);
    if (!o.outputs[kDy]) drv->SetWMAChannelBuffer(9, reinterpret_cast<uintptr_t>(dyWork), kDisparityWorkLine, kRefBufferBytes, 0);
    ReadBuffer(0, ir);
  } else if (scanActive && gmcUseCase != 1) {
    // A scan reuses the stored image instead of the new frame. A depth request (use case 1) or
    // pattern detection takes the new frame instead.
    drv->SetRMAChannelDR(0, reinterpret_cast<uintptr_t>(tiledWork), 473088, 448);  // the last job's tiled IR
  } else {
    ReadBuffer(0, ir);
  }
  if (!GlimraSetSmartRef(1, *refs.Entry(group, refIndex))) return false;
  if (uint8_t* s = DepthSection()) Put<uint16_t>(s, 12, uint16_t(currentPreset + 1000 * presetVariant));
  StartJob(kFrameIr, CPDE_RMA_BOTH);
  return true;
}

// Shared entry for ordinary and front IR frames; irUseCase must name the right record before the
// call. The word at 648 of the general section selects reprocessing when it is 1. A missing or
// shorter section leaves it 0, so the frame takes the ordinary path.
bool CPDEProc::GlimraHandleDelivery() {
  InputRefs const& in = inputs[irUseCase];
  View const frameMeta(in.buffers[1]);
  View const hostMeta(in.buffers[2]);
  if (!frameMeta.Has(0, meta::kFrameMetaBytes) || !hostMeta.Has(0, meta::kHostMetaHeader)) {
    CLogger::Print("ERR: PDE: No Metadata(%p) or HostMetaData(%p)! Skiping!\n", static_cast<void*>(in.buffers[1]),
                   static_cast<void*>(in.buffers[2]));
    return false;
  }
  uint8_t const* general = hostMeta.Section(meta::kGeneralSection, 760);
  uint32_t word = 0;
  if (general) std::memcpy(&word, general + 648, 4);
  return word == 1 ? GlimraHandleReprocessFrame() : GlimraHandleFrame();
}

// Runs the engine on a frame handed back by the host, with the output size taken from the host's
// descriptor and the depth written into the delivery's fourth buffer. It skips the pass-through
// and colour temperature steps of an ordinary frame.
bool CPDEProc::GlimraHandleReprocessFrame() {
  InputRefs& in = inputs[irUseCase];
  OutputRefs& o = outputs[irUseCase];
  FrameFields const frameMeta = FrameFieldsOf(in.buffers[1]);
  uint8_t const* d = View(in.buffers[2]).Section(meta::kReprocessDescriptor, 8);
  uint16_t desc[4] = {};
  if (d) std::memcpy(desc, d, sizeof desc);
  // The descriptor is four 16-bit words: the second must be 9, and the third and fourth are the
  // width and height.
  if (!d || desc[1] != 9) return false;
  CBuffer* depth = in.count > 3 ? in.buffers[3] : nullptr;
  CLogger::Print("PDE: pDepthCBuf ??? %p\n", static_cast<void*>(depth));
  uint16_t const w = desc[2], h = desc[3];
  // The host's size becomes the engine's output geometry and buffer 3 its
  // target: both must fit.
  if (!depth || !depth->Data(0) || w < 1 || w > 1024 || h < 1 || h > 1024 ||
      uint64_t(w) * h * 2 > depth->Size(0)) {
    CLogger::Print("ERR: PDE: reprocessing of %u x %u into %u bytes refused\n", w, h, depth ? depth->Size(0) : 0);
    return false;
  }
  o.enabled = 1;
  o.width = w;
  o.height = h;
  gmcState = kGmcConverged;
  // The geometry has changed, so the preset must be loaded again even if it is the same one.
  currentPreset = CPDE_REGS_NONE;
  uint32_t const subMode = frameMeta.subMode;
  jobSubMode = subMode;
  jobProbeMode = frameMeta.probeMode;
  CLogger::Print("PDE: %s %d w %d h %d, size %zu\n", "GlimraHandleReprocessFrame", __LINE__, int(w), int(h),
                 size_t(depth->Size(0)));
  CLogger::Print("PDE: submode %d probe mode %d\n", int(subMode), int(jobProbeMode));
  CBuffer* ir = in.buffers[0];
  if (!ir || !ir->Data(0) || !calibrationValid || subMode >= kRefGroups ||
      !drv->SetInputFormat(frameMeta.pixelFormat, frameMeta.packType, ir->Stride(0)))
    return false;
  bool const ppdPossible = GlimraPPDRunPossible();
  if (!GlimraReconfigurePDE(subMode, ppdPossible)) return false;
  if (drv->SetDepthScaleCrop(calibration, currentPreset, w, h, false, 0, 0, 0, 0) < 0) {
    currentPreset = CPDE_REGS_NONE;
    return false;
  }
  if (!GlimraChooseReference(subMode, frameMeta.temperature)) return false;
  o.outputs[kHostMeta] = in.buffers[2];
  // Buffer 3 is the depth output; the pool's goes back.
  if (o.outputs[kDepth]) o.outputs[kDepth]->Release(false, false);
  // The delivery still owns this buffer. It must be taken out of the output record again, on
  // failure and when the job is done, or it would be released twice.
  o.outputs[kDepth] = depth;
  drv->ResetWMAChannels();
  drv->SetWMAChannel(1, depth, 0);
  drv->SetWMAChannel(0, o.outputs[kIrOut], 0);
  drv->SetWMAChannel(8, o.outputs[kDx], 0);
  drv->SetWMAChannel(9, o.outputs[kDy], 0);
  drv->SetWMAChannel(5, o.outputs[kGmcPoints], 64);
  // With pattern detection the frame goes on channel 1 and the reference on 0; otherwise they are
  // the other way round. Both calls derive from this one value, so the two cannot land on the same
  // channel.
  unsigned const frameChannel = ppdPossible ? 1 : 0;
  ReadBuffer(frameChannel, ir);
  if (!GlimraSetSmartRef(1 - frameChannel, *refs.Entry(subMode, refIndex))) {
    o.outputs[kDepth] = nullptr;  // the delivery's, released with it
    return false;
  }
  StartJob(kFrameIrReprocess, CPDE_RMA_BOTH);
  return true;
}

// Posts the three input buffers and the depth plane straight to the depth pin. GMC, the depth
// section and the normal result set are not involved.
void CPDEProc::GlimraHandleReprocessFrameDone() {
  OutputRefs& o = outputs[irUseCase];
  InputRefs const& in = inputs[irUseCase];
  CLogger::Print("PDE: GlimraHandleReprocessFrameDone\n");
  if (!OutputPipe(o.pinDepth)) {
    CLogger::Print("ERR: PDE: No output pipe! skipping post!\n");
  } else {
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 4);
    m.ref.count = 4;
    for (unsigned k = 0; k < 3; ++k) m.ref.buffers[k] = in.buffers[k];
    m.ref.buffers[3] = o.outputs[kDepth];
    std::memcpy(m.ref.extra, &o.width, 2);
    std::memcpy(m.ref.extra + 2, &o.height, 2);
    OutputPost(o.pinDepth, &m, 0);
  }
  o.outputs[kDepth] = nullptr;  // the delivery's buffer, released with it
}

// Finishes an IR job in a fixed order: point count, GMC, depth section, pattern detection, then
// posting. GMC goes first so that the section carries its latest results and the hold test at the
// end sees the state it left.
void CPDEProc::GlimraHandleFrameDone() {
  OutputRefs& o = outputs[irUseCase];
  if (CBuffer* points = o.outputs[kGmcPoints]) {
    View const v(points);
    if (v.Has(0, 64)) {
      uint32_t n = drv->GetWMADataCounter(5);
      // The point list holds what its buffer holds after the header.
      uint32_t const room = (v.Size() - 64) / 8;
      if (n > room) n = room;
      if (n > 8000) n = 8000;
      uint16_t const n16 = uint16_t(n);
      std::memcpy(v.Data(), &n16, 2);
      WriteBackDataCacheRange(v.Data(), 64);
    }
  }
  // GMC on the state the job found: run, or re-arm on a temperature change.
  uint32_t const state = gmcState;
  float const temperature = FrameFieldsOf(inputs[irUseCase].buffers[1]).temperature;
  if (state == kGmcRun || state == kGmcScan) {
    GlimraGMCRun();
  } else if (state != kGmcSecondKind && gmcUseCase == 0 && gmcTemperature != 99999.0f &&
             std::fabs(double(gmcTemperature) - double(temperature)) > 8.0) {
    gmcState = kGmcRun;
  }
  uint32_t const bin0 = drv->GetPSBDepthBin0();
  // The test turns round with the sub-mode: 0x1000 triggers on a low bin, below 2500, and the
  // others on a high one, above 10000.
  bool const fpd = jobSubMode == kFloodOnly ? bin0 < 2500 : bin0 > 10000;
  GlimraFPDNotifySafety(fpd, jobSubMode);
  WriteDepthSection(true, bin0, fpd);
  if (GlimraPPDRunPossible()) {
    int const result = GlimraPPDRun();
    if (uint8_t* s = DepthSection()) {
      // Written after WriteDepthSection, which leaves 78 to 83 alone when the engine ran. The raw
      // result at 82 is signed, so the negative codes of GlimraPPDRun remain readable there.
      Put<uint16_t>(s, 78, 1);
      Put<uint16_t>(s, 80, result <= 1 ? 1 : 0);
      Put<int16_t>(s, 82, int16_t(result));
    }
  }
  if (gmcUseCase == 1 && (gmcState == kGmcInFlight || gmcState == kGmcScan)) return;  // GMC holds the set
  if (irUseCase == CPDE_USECASE_FRONT_STEREO) return;  // the front's second pass posts the set
  GlimraPostResults();
}

// Hands on the set in the same buffer order as the merged front pair, then sends the frame and its
// depth plane to the depth pin. Outputs the job did not have go in as null.
void CPDEProc::GlimraPostResults() {
  OutputRefs const& o = outputs[irUseCase];
  CBuffer* const post[6] = {o.outputs[kHostMeta], o.outputs[kDx],    o.outputs[kDy],
                            o.outputs[kGmcPoints], o.outputs[kIrOut], o.outputs[kDepth]};
  PostFrame(irUseCase, post, 6);
  GlimraSendToFD(jobSubMode);
}
