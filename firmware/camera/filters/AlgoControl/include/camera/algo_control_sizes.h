// The per-frame image sizes of a channel: the raw window, the black-level
// and raw-scale split, raw processing, MBNR (a pyramid level in the
// nine-step mode), the size after the front scaler and side-by-side
// halving, noise and colour processing, the back-end scaler's source, the
// local tone mapping's rectangle, grid and statistics geometry, the window
// of back-end output 2 inside a still crop, and the frame's processing
// rectangle. `AlgoImageSizes` computes them from the frame's metadata, the
// channel's flags and its back-end settings; the regions the blocks take
// follow from the result (`sAlgoImageSizes`).
#pragma once

#include <cstdint>

#include "camera/algo_control_backend.h"
#include "camera/ic_base.h"

struct sAlgoSize {
  uint16_t width, height;
};
struct sAlgoRegion {
  uint16_t x0, y0, x1, y1;
};
// An LTM rectangle with its grid: the grid's origin in blocks (1/65536)
// and the block size.
struct sAlgoLTMGrid {
  int32_t grid0, grid1;
  uint16_t blockWidth, blockHeight;
};
struct sAlgoLTMRect {
  uint32_t x, y, width, height;
  sAlgoLTMGrid grid;
};

// The metadata fields the sizes read (the frame's `sMetaData`).
struct sAlgoSizeMeta {
  sBTRect cropRect, sensorCropRect, fsclCrop;
  sAlgoSize fsclOutSize;
  sBTRect outputCrop[kAlgoBESOutputs], outputValidRect[kAlgoBESOutputs];
  uint8_t besOut0FromMeta;
  uint8_t cropActive;
  uint8_t pairMode;  // bits 1-3: a paired capture; low 4 bits the group size
  uint8_t reserved0;
  uint32_t besOut0Size[2];
  uint16_t rawOrigin[2];
  sAlgoSize rawSizeBinned;
  uint32_t rawSize[2];
  uint32_t secondSource;
  uint32_t frame;
  uint32_t clrOutMode;
  sBTRect previewProcRect, stillProcRect;
  uint32_t fullWidth, fullHeight;
  float pairZoom[4];  // zoom relations of the pair's cameras (p0-p3)
  uint16_t paddingArgs[3];  // what the fusion padding look-up takes
  uint16_t reserved1;
};

// A frame's pair mode from the camera pair's sync word its capture wrote:
// while the pair runs synchronised (bit 31), the number of the pair's
// cameras whose frames this master frame carries (bits 24-27: 2 when both
// cameras' frames are taken together, a paired frame); 0 otherwise.
constexpr uint8_t AlgoPairModeOfSyncWord(uint32_t word) {
  return (word & 0x80000000u) ? static_cast<uint8_t>(word >> 24 & 15u) : 0;
}

// The channel's flags of the frame and what the sizes keep between frames.
struct sAlgoSizeInput {
  uint8_t isStill, msOn, sbsOn, dualRsclOn, dualRsclA, pairActive;
  uint8_t msMode, stepId, mpMode, stepCount;  // stepCount: the steps of msMode
  uint8_t inputKind;                          // 0: the raw path
  uint32_t inputFormat;
  uint8_t frameKind;  // 1 preview, 2 still, 3 keep
  sAlgoSize extraOutSize;
  uint8_t fsclOutSizeSet;
  sAlgoSize fsclOutSizeCommanded;
  uint8_t hasMsDriver;
  unsigned long channel;
  uint8_t masterKnown;
  unsigned long master;
  uint8_t ltmAdjustRequest;
};

struct sAlgoImageSizes {
  sBTRect rawWindow;
  sAlgoSize blcSize, splitSize, rawProcSize, mbnrSize, postFsclSize, mbnrCentreSource;
  sBTRect cropRect, sensorCropRect, fsclCrop;
  sAlgoSize fsclOutSize;
  uint8_t fsclOn;  // the frame passes the front scaler at a commanded size (never a still)
  sBTRect outputCrop[kAlgoBESOutputs], besScalerCrop[kAlgoBESOutputs], outputValidRect[kAlgoBESOutputs];
  sAlgoSize besInSize, noiSize, clrOutSize, lastPreviewNoiSize;
  uint8_t noiSizeChanged, msK;
  // The regions the blocks get (raw noise centre, MBNR centre, histogram).
  sAlgoSize rnfCentre, mbnrCentre;
  sBTRect histRegion, bHistRegion;
  sAlgoLTMRect ltmOwnRect, ltmSlaveRect;
  uint8_t ltmSlaveValid[2];  // preview, still
  sAlgoRegion ltmRegion;
  sAlgoLTMGrid ltmGrid, ltmGridInUse;
  sAlgoRegion hithRect[2];  // thumbnail, local histogram
  uint16_t thumbDownsample[2], localHistBlock[2], localHistConfig[4];
  uint8_t hithShift;
  uint8_t hithEnables;  // bits 0-5 the thumbnails, 6 a further HITH output, 7 its parameter (the generation's)
  struct {
    int32_t dx, dy;
    uint32_t width, height;
  } stillCropShift;
  struct {
    uint16_t x, y, width, height;
  } out2Window;
  sBTRect procRect, procRectByKind[2];
  uint8_t sizesValid, stillNoSbs, ltmFrameFlag, stillPath;
  // The paired cameras' calls the frame made (for the generation): the
  // slave preview's computation, the master still's adjustment.
  uint8_t slavePreviewComputed, masterStillAdjust, slaveStillComputed;
  // What the paired computations read of the frame: the frame id the
  // processing windows are recorded under, the full size, the crop.
  uint32_t procFrameId;
  sAlgoSize fullSize;
  sBTRect cropRectSnapshot;
  uint16_t tuningKey[2];  // the padding look-up's key: with output 0, without
};

// A corner record: the normalised corners of one camera's field of view in
// the other's frame (top-left, top-right, bottom-left, bottom-right).
struct sAlgoFOVCorners {
  float c[4][2];
};
constexpr sAlgoFOVCorners kAlgoIdentityFOV = {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};

// The pair's zoom ratio of a master and a slave for the preview.
float AlgoPairPreviewZoom(unsigned long master, unsigned long slave, float const (&p)[4]);
// The slave's preview LTM rectangle and grid from the master's sizes and
// grid and the two corner records (A: slave in master, B: master in slave):
// false (invalid) for a degenerate field of view or master sizes not valid.
bool AlgoSlavePreviewLTM(sAlgoImageSizes const& master, sAlgoImageSizes const& slave, sAlgoFOVCorners const& a,
                         sAlgoFOVCorners const& b, sAlgoLTMRect* out);
// The slave's still LTM rectangle and grid: zoom z (0 or not finite is
// invalid), the master's and slave's sizes, the padding (pw, ph).
struct sAlgoSlaveStillLTM {
  sBTRect rect;
  uint16_t blockWidth, blockHeight;
  int32_t grid0, grid1;
};
bool AlgoSlaveStillLTM(sAlgoImageSizes const& master, sAlgoImageSizes const& slave, float z, uint16_t pw,
                       uint16_t ph, bool slaveSbs, sAlgoSlaveStillLTM* out);

// The least size the preview path takes the statistics geometry for.
constexpr uint16_t kAlgoLTMStatsMinWidth = 544, kAlgoLTMStatsMinHeight = 416;

// Intersection: the larger origin, the smaller extent (compared unsigned).
sBTRect AlgoFindCommonRect(sBTRect const& a, sBTRect const& b);
// `in` mapped between the processing-window domains of channel `ch` (zeros
// without the service; a negative origin is cut to 0).
sBTRect AlgoMapRect(unsigned long ch, unsigned from, unsigned to, sBTRect const& in, uint32_t frame, bool still);

// Steps 1-12: the copies, the raw window, split, raw processing, front
// scaler, MBNR, side-by-side, noise and colour sizes, the back-end source.
// `bes` is the channel's back-end settings (output 0's size may come from
// the metadata and its extra rows be dropped). False, with nothing written,
// for a raw window wider or taller than 16 bits.
bool AlgoImageSizesRaw(sAlgoSizeInput const& in, sAlgoSizeMeta const& m, sAlgoBESSettings& bes, sAlgoImageSizes& s);
// The statistics geometry of an image size; returns its LTM grid.
sAlgoLTMGrid AlgoLTMGeometry(uint32_t width, uint32_t height, sAlgoImageSizes& s);
sAlgoLTMGrid AlgoLTMGridOf(uint32_t width, uint32_t height);
// Step 16: the still crop's window in back-end output 2.
void AlgoStillCropWindow(bool still, sAlgoSizeMeta const& m, sAlgoBESSettings const& bes, sAlgoImageSizes& s);
// Step 17: the processing rectangle.
void AlgoProcRect(bool still, sAlgoSizeMeta const& m, sAlgoImageSizes& s);
