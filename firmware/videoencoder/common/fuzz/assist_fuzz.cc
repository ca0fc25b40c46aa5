// The static-area marks and the global-motion and weighted-prediction
// helpers with grids, detector words, histograms, indices and counts of any
// value: no crash, nothing written past the caller's arrays (the sanitizers
// watch), marks only inside the grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "videoencoder/global_motion.h"
#include "videoencoder/static_area.h"

using namespace davev_common;

namespace {

// Reads never fail: once the data runs out U8 gives 0 and U32 keeps the bytes it got, so even an
// empty input reaches the last helper. With only bytes 01 02 03 left, U32 returns 0x010203.
struct Input {
  const uint8_t* d;
  size_t left;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4 && left; ++i, --left) v = v << 8 | *d++;
    return v;
  }
  uint8_t U8() {
    if (!left) return 0;
    --left;
    return *d++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  // Static areas.
  StaticAreaGrid g{};
  g.codec = in.U8() & 1;
  g.widthPixels = in.U32() % 8192;
  g.heightPixels = in.U32() % 8192;
  g.columns = in.U8() % 130;
  g.rows = in.U8() % 130;
  g.grouping2x2 = in.U8() & 1;
  g.countWordsPerRow = in.U8() % 6;
  g.level = in.U8() % 5;
  g.mode = in.U8() % 4;
  // The lengths are drawn apart from the grid's rows and columns, so the arrays can be too small
  // for it and the capacities must tell where they end. marks2 copies the length of marks because
  // marksCapacity covers both.
  std::vector<uint64_t> counts(in.U8() % 200);
  std::vector<uint32_t> marks(in.U8() % 200), marks2(marks.size());
  g.counts = counts.data();
  g.countCapacity = uint32_t(counts.size());
  g.marks = marks.data();
  g.marksMode2 = marks2.data();
  g.marksCapacity = uint32_t(marks.size());
  std::vector<uint32_t> buffers(kCbp0FlagBufWords * kCbp0QueueEntries);
  // One word in 97 is filled, which spares the input; the others stay 0.
  for (size_t i = 0; i < buffers.size() && in.left; i += 97) buffers[i] = in.U32();
  CavlcCbp0FlagBufQueue q;
  InitCbp0FlagBufQueue(&q, buffers.data());
  StaticAreaQpState st{};
  for (int i = 0; i < 12 && in.left; ++i) {
    if (in.U8() & 1) {
      // Done is called only after a non-null entry has been filled; with none free the round does
      // nothing.
      if (Cbp0FlagBufEntry* e = TryGetEmptyCbp0FlagBufFromQueue(&q)) {
        e->first = in.U8() & 1;
        e->tag = i;
        GetEmptyCbp0FlagBufFromQueueDone(&q);
      }
    } else {
      StaticAreaQpServe(&st, &q, &g);
    }
  }
  if (st.taken > 4) std::abort();
  // Global motion.
  uint32_t words[11];
  for (uint32_t& w : words) w = in.U32();
  globalMotionDetector d{};
  load_parameters(&d, words);
  d.width = int32_t(in.U32() % 9000);
  d.height = int32_t(in.U32() % 9000);
  d.range = int32_t(in.U8()) - 100;
  get_global_mv_params(&d);
  // Weighted prediction.
  static WpPictureStats stats[kWpPictures];
  uint32_t hw[256];
  for (uint32_t& b : hw) b = in.U8() * (in.U8() + 1u);
  // stats is static, so pictures stored by earlier inputs remain; indices 16 to 19 exercise the
  // refusal.
  derive_async_wp_params(stats, in.U8() % 20, in.U8() % 12, hw);
  derive_async_wp_params(stats, in.U8() % 20, in.U8() % 12, hw);
  KODO_PRED_WEIGHT_TABLE t{};
  t.lumaLog2Denom = in.U8() % 10;
  t.chromaLog2Denom = in.U8() % 10;
  // Gives -2 to 17, so negative counts and the refused 16 and 17 both occur.
  const int n0 = int(in.U8() % 20) - 2, n1 = int(in.U8() % 20) - 2;
  initWeights(&t, n0, n1);
  uint32_t refs[20];
  for (uint32_t& r : refs) r = in.U8() % 18;
  // The reference count is at most 20, the length of refs; change the two together.
  computeWeights(stats, in.U8() % 12, in.U8() & 1, refs, in.U8() % 21, in.U8() % 18, &t, n0, n1, in.U8() % 3);
  for (auto& e : t.entries)
    for (int l = 0; l < 2; ++l) e.chromaFlag[l] = in.U8() & 1;
  PredWeightSEs se;
  finalizeWeightsSEs(&t, &se, n0, n1, in.U8() % 3);
  return 0;
}
