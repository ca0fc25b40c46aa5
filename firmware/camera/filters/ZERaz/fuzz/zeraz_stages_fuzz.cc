// The AI camera's stages fed what the host and the accelerator could give
// them: a replay file whose header and level records are changed anywhere,
// a tracker state image with any offsets, counts and state words restored
// and then run, and network outputs of any bytes for the detector, the
// tracker's response maps and the attribute network. No input may crash a
// stage or read outside its buffers; a refused image leaves the tracker as
// it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp/heap.h"
#include "camera/zeraz/ai_cam_meta.h"
#include "det_fixture.h"
#include "fuzz_input.h"
#include "trk_fixture.h"
#include "yomble/rtxc/buffer.h"

namespace {

using namespace zeraz;

using nuvofuzz::Reader;
#define Check NUVO_FUZZ_CHECK

// Building this once per process keeps the cost of the 96 MiB heap and the replay file out of each
// input. The container keeps raw pointers into batches, attrIn, attrOut and the detector area, so
// those members must live as long as it does and must not be resized.
struct World {
  std::vector<uint8_t> heap = std::vector<uint8_t>(96u << 20);
  std::vector<uint8_t> replay;
  std::unique_ptr<AcV1AlgorithmContainer> c;
  std::unique_ptr<zeraztest::TrkBatches> batches;
  std::unique_ptr<zeraztest::DetOutputs> det;
  std::vector<uint8_t> attrIn, attrOut;
  sCIspSymbolBuffer detSymbols{}, attrSymbols{};

  World() {
    _yombleHeapInit(heap.data(), heap.size());
    // A replay file of a 1920 x 1080 frame.
    replay.assign(CAICamMetaAnfd1::kBlockSize + CAICamMetaAnfd1::kDebugSize, 0);
    std::vector<uint8_t> planes[6];
    AcV1FrameInput in{};
    in.pyramid = zeraztest::Pyramid1080();
    in.pyramid.numLevels = 3;
    for (uint32_t l = 0; l < 3; ++l) {
      // Gives 960 x 540, 480 x 270 and 240 x 135.
      in.pyramid.width[l] = 960u >> l, in.pyramid.height[l] = 540u >> l;
      in.pyramid.stride[2 * l] = in.pyramid.stride[2 * l + 1] = 960u >> l;
      planes[2 * l].assign(size_t{in.pyramid.width[l]} * in.pyramid.height[l], 0x40);
      // Chroma rows round up, so level 2 with 135 luma rows gets 68 chroma rows.
      planes[2 * l + 1].assign(size_t{in.pyramid.width[l]} * ((in.pyramid.height[l] + 1) / 2), 0x80);
      in.lumaPlane[l] = reinterpret_cast<uintptr_t>(planes[2 * l].data());
      in.chromaPlane[l] = reinterpret_cast<uintptr_t>(planes[2 * l + 1].data());
      in.lumaSize[l] = planes[2 * l].size();
      in.chromaSize[l] = planes[2 * l + 1].size();
    }
    CBuffer out{nullptr, false};
    uint64_t const a = reinterpret_cast<uintptr_t>(replay.data());
    uint32_t const s = static_cast<uint32_t>(replay.size());
    out.Assign(1, 1, &a, &s, &s);
    CAICamMetaAnfd1 meta;
    // Asks for the debug area as well, because the replay planes are written there; the buffer's
    // 3019264 bytes are the block and that area back to back.
    Check(meta.UseBuffer(&out, true) == 0);
    AcV1Result r{};
    sCIspFDProcMsgExtraInfo extra{};
    meta.WriteResult(r, extra, 0);
    // The planes and the frame input end with this constructor, so later steps depend only on what
    // is stored in replay here.
    Check(meta.WriteReplayData(in, in.pyramid) == 0);

    c = std::make_unique<AcV1AlgorithmContainer>(false);
    c->StartDet();
    c->StartTrk();
    c->StartAttr();
    batches = std::make_unique<zeraztest::TrkBatches>(c->TrkParams());
    c->TrkPointers() = batches->pointers;
    attrIn.assign(c->AttrPointers().inputSize, 0);
    attrOut.assign(c->AttrPointers().outputSize, 0);
    c->AttrPointers().SetInput(attrIn.data(), static_cast<uint32_t>(attrIn.size()));
    c->AttrPointers().SetOutput(attrOut.data(), static_cast<uint32_t>(attrOut.size()));
    uint32_t const channels[7] = {2, 3, 3, 4, 10, 10, 4};
    attrSymbols.address = reinterpret_cast<uintptr_t>(attrOut.data());
    attrSymbols.count = 7;
    // Lays the seven outputs back to back: offsets 0, 1280, 3200, 5120, 7680, 14080 and 20480,
    // ending at 23040. The comma order matters: at must grow by the current output's channels
    // before o moves on.
    for (uint32_t o = 0, at = 0; o < 7; at += 640 * channels[o], ++o) attrSymbols.symbols[o].offset = at;
    c->AttrSetOffset(attrSymbols);
    det = std::make_unique<zeraztest::DetOutputs>(c->DetParams());
    detSymbols.address = reinterpret_cast<uintptr_t>(det->Area());
    detSymbols.size = det->Size();
    detSymbols.count = 26;
    for (uint32_t k = 0; k < 26; ++k) detSymbols.symbols[k].offset = det->Offsets()[k];
    c->SetOffset(detSymbols);
  }
};

// The world is never freed, so tracker state carries over from one input to the next and a failure
// can depend on inputs run earlier in the process.
World& W() {
  static World* w = new World;
  return *w;
}

// Works on a copy, so the pristine replay file serves each call.
void Replay(World& w, Reader& in) {
  std::vector<uint8_t> file = w.replay;
  // Changes in the block header, the debug header and the three level
  // records (where a replay's geometry comes from).
  uint32_t const zones[5] = {0, 12672, 12672 + 256 + 0x1E0000, 12672 + 1966400 + 0x78000, 12672 + 2457984 + 0x1FE00};
  for (uint8_t n = in.Byte() % 8; n-- > 0;) {
    // The last zone starts at 2601216, so even its highest write ends well inside the 3019264-byte
    // file.
    uint32_t const at = zones[in.Byte() % 5] + in.Byte() % 64;
    uint32_t const v = in.WordHighFirst();
    std::memcpy(file.data() + at, &v, 4);
  }
  // Takes off at most one byte less than the whole file, so the claimed size is never 0.
  uint64_t const size = (in.Byte() & 1) ? file.size() : file.size() - in.WordHighFirst() % file.size();
  AcV1FrameInput input;
  if (AcV1ReplayLoadInput(file.data(), size, input) != 0) return;
  // Every plane the loader names lies inside the file.
  uintptr_t const lo = reinterpret_cast<uintptr_t>(file.data()), hi = lo + size;
  for (uint32_t l = 0; l < input.pyramid.numLevels; ++l) {
    Check(input.lumaPlane[l] >= lo && input.lumaPlane[l] + input.lumaSize[l] <= hi);
    Check(input.chromaPlane[l] >= lo && input.chromaPlane[l] + input.chromaSize[l] <= hi);
  }
  Check(input.netWidth <= 597 && input.netHeight <= 448);
}

// Runs one frame in stage order: schedule, detector if due, tracker, attributes. A tracker call
// that fails restarts the tracker, so the next frame does not build on a half-finished one.
void Frame(World& w, Reader& in) {
  AcTrkV1DetScheduleInfo info{};
  if (w.c->TrkGetDetScheduleInfo(info) != 0) {
    w.c->RestartTrk();
    return;
  }
  AcV1Result result{};
  // On a frame without detection the tracker gets the empty result.
  if (info.runDetector) {
    w.det->Quiet();
    for (uint8_t n = in.Byte() % 12; n-- > 0;) {
      uint32_t const at = in.WordHighFirst() % w.det->Size();
      w.det->Area()[at] = in.Byte();
    }
    w.c->PostProcess({1920, 1080, 0}, result, w.detSymbols);
    Check(result.objectCount <= 10);
  }
  AcTrkV1Control const tc = {1920, 1080, zeraztest::Pyramid1080(), 0, 0, 0, 0};
  AcTrkV1NetInputCropControls crops{};
  if (w.c->TrkPreProcess(tc, result, crops) != 0) {
    w.c->RestartTrk();
    return;
  }
  Check(crops.searchCount <= 10 && crops.templateCount <= 10);
  for (uint8_t n = in.Byte() % 16; n-- > 0;) {
    uint32_t const at = in.WordHighFirst() % w.batches->bytes[3].size();
    // Nothing here puts these bytes back, so they stay in place for later frames.
    w.batches->bytes[3][at] = in.Byte();
  }
  if (w.c->TrkPostProcess(tc, result) != 0) {
    w.c->RestartTrk();
    return;
  }
  Check(result.objectCount <= 10);
  AcAttrV1Control const ac = {1920, 1080, zeraztest::Pyramid1080(), 0};
  AcAttrV1NetInputCropControls attrCrops{};
  // A refusal here ends the frame without a restart, since the tracker has already finished its
  // part.
  if (w.c->AttrPreProcess(ac, result, attrCrops) != 0) return;
  for (uint8_t n = in.Byte() % 16; n-- > 0;) {
    uint32_t const at = in.WordHighFirst() % w.attrOut.size();
    w.attrOut[at] = in.Byte();
  }
  w.c->AttrPostProcess(ac, result);
}

// Starts from the tracker's own saved state, so that a few changed words can still pass as a
// plausible image.
void Restore(World& w, Reader& in) {
  auto image = std::make_unique<sCIspAnfdDebugTrkExtState>();
  if (w.c->TrkSaveExtState(image.get()) != 0) return;
  for (uint8_t n = in.Byte() % 6; n-- > 0;) {
    // Covers the 68-byte header (the region count and eight offset and size pairs) and the first
    // 1560 data bytes.
    uint32_t const at = in.WordHighFirst() % (68 + 1560);
    uint32_t const v = in.WordHighFirst();
    // The last three positions, 1625 to 1627, have no room for a whole word and get a single byte.
    std::memcpy(reinterpret_cast<uint8_t*>(image.get()) + at, &v, at + 4 <= 68 + 1560 ? 4 : 1);
  }
  AcTrkV1NodeState const before = w.c->TrkState();
  if (w.c->TrkRestoreExtState(image.get()) != 0) Check(std::memcmp(&before, &w.c->TrkState(), sizeof before) == 0);
  // Must hold whether the image was taken or refused, because later Frame steps run on this state.
  Check(w.c->TrkState().trackCount <= 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  World& w = W();
  Reader in{data, data + size};
  // At most twelve steps share one tracker, so a restored state is run by the Frame steps that
  // follow it.
  for (int steps = 0; steps < 12 && in.More(); ++steps) {
    switch (in.Byte() % 3) {
      case 0: Replay(w, in); break;
      case 1: Frame(w, in); break;
      default: Restore(w, in); break;
    }
  }
  return 0;
}
