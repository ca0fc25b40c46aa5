// Test streams: the parameter sets from the writers, slices whose data a
// simulated pipe can emit (I_PCM macroblocks, all-skip P and B), ffmpeg's
// test source as input and ffmpeg as the decoder that checks them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/encoder/commands.h"
#include "host/encoder/ffmpeg.h"
#include "videoencoder/bit_writer.h"
#include "videoencoder/h264_records.h"
#include "videoencoder/h264_syntax.h"

namespace davev_syntax_test {

using namespace host::encoder::ffmpeg;

// A Main-profile 4:2:0 stream of width x height (multiples of 16), CAVLC,
// POC type 0, deblocking control present: the host driver's records, with a
// 6-bit POC LSB.
inline void DefaultRecords(uint32_t width, uint32_t height, davev_syntax::H264SequenceHeaderParams* sps,
                           davev_syntax::H264PictureHeaderParams* pps) {
  host::encoder::MainProfileRecords(width, height, sps, pps);
  sps->log2_max_pic_order_cnt_lsb_minus4 = 2;
}

inline void AppendWriter(Bytes* out, const davev_syntax::WriteBits& w) {
  out->insert(out->end(), w.Data(), w.Data() + w.ByteCount());
}

// One slice NAL unit: start code, NAL header, the slice header, then the
// macroblocks from `first` for `count` macroblocks: I_PCM copies of the
// picture, or one skip run. Returns false when the writer overflowed.
inline bool AppendSlice(Bytes* out, davev_syntax::H264SliceHeaderParams* rec,
                        const davev_syntax::H264SequenceHeaderParams& sps,
                        const davev_syntax::H264PictureHeaderParams& pps, uint32_t first, uint32_t count,
                        const Picture* pcm) {
  davev_syntax::WriteBits w(true);
  rec->first_mb_in_slice = first;
  w.nal_header(rec->nal_ref_idc, rec->nal_unit_type);
  davev_syntax::Slice slice(rec);
  if (slice.slice_header(&w, sps, pps, 0) == 0) return false;
  if (pcm) {
    const uint32_t mbw = pcm->width / 16;
    for (uint32_t mb = first; mb < first + count; ++mb) {
      const uint32_t x = (mb % mbw) * 16, y = (mb / mbw) * 16;
      w.write_ue(25);  // I_PCM; callers use PCM in I slices only
      w.align();
      for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) w.write_u(pcm->Y()[(y + r) * pcm->width + x + c], 8);
      for (const uint8_t* plane : {pcm->U(), pcm->V()})
        for (uint32_t r = 0; r < 8; ++r)
          for (uint32_t c = 0; c < 8; ++c) w.write_u(plane[(y / 2 + r) * (pcm->width / 2) + x / 2 + c], 8);
    }
  } else {
    w.write_ue(count);
  }
  w.RbspTrailingBits(nullptr);
  if (w.Overflowed()) return false;
  AppendWriter(out, w);
  return true;
}

}  // namespace davev_syntax_test
