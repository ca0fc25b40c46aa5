// The header at the start of every front-end statistics buffer. The
// statistics drivers fill the window sizes, enables, masks and tile counts
// (`StatsHdrGet`); the statistics filter owns the total size, the
// thumbnail and local-histogram fields and the section table at the end,
// and places the tile data and the window elements behind the header.
//
// A size word holds the window's height (end y - start y) in bits 0-15 and
// its width in bits 16-31; a disabled window has 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct _FE_3A_Stats_Wendo {
  uint32_t totalSize;             // 0x000, the filter's
  uint32_t aeSize[8];             // 0x004
  uint32_t awbSize[8];            // 0x024, the same eight hardware windows
  uint32_t afSize[16];            // 0x044
  uint8_t aeEnabled[8];           // 0x084
  uint8_t awbEnabled[8];          // 0x08C
  uint8_t afEnabled[16];          // 0x094
  uint8_t anyAE, anyAF, anyAWB;   // 0x0A4-0x0A6: an enabled window with a non-zero size
  uint8_t pad0A7;
  uint16_t rowSumsEnabled;        // 0x0A8
  uint16_t rowSumHeight;          // 0x0AA
  uint16_t colorHistEnabled;      // 0x0AC
  uint16_t histEnabled;           // 0x0AE
  uint32_t cleared0B0;            // 0x0B0
  uint16_t hist1Enabled;          // 0x0B4 (cleared: no histogram 1 on this generation)
  uint8_t decimX, decimY;         // 0x0B6, the filter's
  uint32_t cleared0B8;            // 0x0B8
  uint16_t tileWidth, tileHeight;  // 0x0BC: the size of the window all the tiles cover
  uint16_t tilesX, tilesY;         // 0x0C0
  // The filter's, 0x0C4-0x0107.
  uint16_t tileOriginX, tileOriginY;        // 0x0C4
  uint16_t cropScaleWidth, cropScaleHeight;  // 0x0C8
  uint32_t thumbnailSizeWord;               // 0x0CC
  uint16_t thumbnailOriginX, thumbnailOriginY;  // 0x0D0
  uint16_t thumbnailEnabled[6];             // 0x0D4
  uint16_t thumbnailDownX, thumbnailDownY;  // 0x0E0
  uint32_t thumbnailCount;                  // 0x0E4
  uint32_t localHistSizeWord;               // 0x0E8
  uint16_t localHistEnabled;                // 0x0EC
  uint16_t localHistBins;                   // 0x0EE
  uint16_t localHistBlockW, localHistBlockH;  // 0x0F0
  uint32_t fpnsSizeWord;                    // 0x0F4
  uint16_t fpnsEnabled;                     // 0x0F8
  uint16_t faceWindow;                      // 0x0FA (0xFFFF none)
  uint32_t faceWindowSize;                  // 0x0FC
  uint16_t floatingWindow;                  // 0x100 (0xFFFF none)
  uint16_t pad102;
  uint32_t floatingWindowSize;              // 0x104
  uint16_t aeRecordMask;          // 0x108: windows with control bit 30 (96-byte records)
  uint16_t afSumMask;             // 0x10A
  uint16_t afSum2Mask;            // 0x10C
  uint16_t afCountMask;           // 0x10E
  uint16_t faceOriginX, faceOriginY;        // 0x110
  uint16_t faceAFOriginX, faceAFOriginY;    // 0x114
  uint32_t faceAFSize;                      // 0x118
  uint8_t pad11C[0x210 - 0x11C];
  uint16_t afTileColumns, afTileRows;       // 0x210
  uint8_t pad214[8];
  uint32_t afTileMode[4];                   // 0x21C
  // The dense focus-tile grid (decimated input pixels) and its focus-region
  // maps: per region r, counts at [r], cell k's tiles (1-based) at [r][k].
  uint32_t denseStartX, denseStartY, denseEndX, denseEndY;  // 0x22C
  uint32_t denseTileWidth, denseTileHeight;                 // 0x23C
  uint32_t denseColumns, denseRows;                         // 0x244
  uint32_t mapCellColumns[4];       // 0x24C
  uint32_t mapCellRows[4];          // 0x25C
  uint32_t mapFirstColumn[4];       // 0x26C
  uint32_t mapFirstRow[4];          // 0x27C
  uint32_t mapLastColumn[4];        // 0x28C
  uint32_t mapLastRow[4];           // 0x29C
  uint32_t mapColumnsSpanned[4];    // 0x2AC
  uint32_t mapRowsSpanned[4];       // 0x2BC
  uint32_t mapColumnsSpanned2[4];   // 0x2CC (the same spans again)
  uint32_t mapRowsSpanned2[4];      // 0x2DC
  uint32_t mapCells[4];             // 0x2EC
  uint32_t cellStartColumn[4][64];  // 0x2FC
  uint32_t cellStartRow[4][128];    // 0x6FC
  uint32_t cellEndColumn[4][64];    // 0xEFC
  uint32_t cellStartRow2[4][128];   // 0x12FC (copy)
  uint32_t cellStartColumn2[4][64];  // 0x1AFC (copy)
  uint32_t cellEndRow[4][128];      // 0x1EFC
  uint32_t cellEndColumn2[4][64];   // 0x26FC (copy)
  uint32_t cellEndRow2[4][128];     // 0x2AFC (copy)
  uint32_t cellWidth[4][64];        // 0x32FC (pixels)
  uint32_t cellHeight[4][128];      // 0x36FC (pixels)
  uint32_t scaleX, scaleY;                  // 0x3EFC (16.16)
  uint32_t afStartX[16];          // 0x3F04
  uint32_t afStartY[16];          // 0x3F44
  uint8_t pad3F84[12];
  uint32_t firstSectionOffset;    // 0x3F90: the miscellaneous statistics, after the tile data
  uint32_t miscBasePlusReserve;   // 0x3F94: the base miscellaneous size plus 5,248
  uint8_t pad3F98[8];
  uint32_t tileOffset;            // 0x3FA0
  uint32_t tileSize;              // 0x3FA4: tiles across x tiles down x 64
  uint8_t pad3FA8[8];
  uint32_t thumbnailOffset, thumbnailSize;  // 0x3FB0
  uint8_t pad3FB8[8];
  uint32_t localHistOffset, localHistSize;  // 0x3FC0
  uint8_t pad3FC8[8];
  uint32_t fpnsOffset, fpnsSize;  // 0x3FD0
  uint8_t pad3FD8[8];
  uint32_t afTileOffset;          // 0x3FE0
  uint32_t afTileSize;            // 0x3FE4
  uint32_t miscSize;              // 0x3FE8
  uint8_t afBankIndex[6];         // 0x3FEC: horizontal, 2D, band-pass 1 and 2, IIR horizontal and vertical
  uint16_t colSumsEnabled;        // 0x3FF2
  uint16_t rowSumWidth;           // 0x3FF4
  uint16_t pad3FF6;
  uint16_t hist0BEnabled;         // 0x3FF8
  uint16_t pad3FFA;
  uint32_t cleared3FFC;           // 0x3FFC
  uint8_t pad4000[8];
};
static_assert(sizeof(_FE_3A_Stats_Wendo) == 16392);
static_assert(offsetof(_FE_3A_Stats_Wendo, anyAE) == 0x0A4);
static_assert(offsetof(_FE_3A_Stats_Wendo, tilesY) == 0x0C2);
static_assert(offsetof(_FE_3A_Stats_Wendo, localHistEnabled) == 0x0EC);
static_assert(offsetof(_FE_3A_Stats_Wendo, fpnsEnabled) == 0x0F8);
static_assert(offsetof(_FE_3A_Stats_Wendo, afCountMask) == 0x10E);
static_assert(offsetof(_FE_3A_Stats_Wendo, afStartY) == 0x3F44);
static_assert(offsetof(_FE_3A_Stats_Wendo, firstSectionOffset) == 0x3F90);
static_assert(offsetof(_FE_3A_Stats_Wendo, tileSize) == 0x3FA4);
static_assert(offsetof(_FE_3A_Stats_Wendo, afTileOffset) == 0x3FE0);
static_assert(offsetof(_FE_3A_Stats_Wendo, miscSize) == 0x3FE8);
static_assert(offsetof(_FE_3A_Stats_Wendo, thumbnailCount) == 0x0E4);
static_assert(offsetof(_FE_3A_Stats_Wendo, faceAFSize) == 0x118);
static_assert(offsetof(_FE_3A_Stats_Wendo, afTileMode) == 0x21C);
static_assert(offsetof(_FE_3A_Stats_Wendo, scaleX) == 0x3EFC);
static_assert(offsetof(_FE_3A_Stats_Wendo, denseStartX) == 0x22C);
static_assert(offsetof(_FE_3A_Stats_Wendo, denseRows) == 0x248);
static_assert(offsetof(_FE_3A_Stats_Wendo, mapCells) == 0x2EC);
static_assert(offsetof(_FE_3A_Stats_Wendo, cellStartRow2) == 0x12FC);
static_assert(offsetof(_FE_3A_Stats_Wendo, cellEndRow2) == 0x2AFC);
static_assert(offsetof(_FE_3A_Stats_Wendo, cellHeight) == 0x36FC);
static_assert(offsetof(_FE_3A_Stats_Wendo, decimX) == 0x0B6);
static_assert(offsetof(_FE_3A_Stats_Wendo, colSumsEnabled) == 0x3FF2);
static_assert(offsetof(_FE_3A_Stats_Wendo, hist0BEnabled) == 0x3FF8);
static_assert(offsetof(_FE_3A_Stats_Wendo, cleared3FFC) == 0x3FFC);

// Where the eight AE/AWB elements (96 bytes each) start, from the header's
// start: past the first section, 4864 bytes and the enabled row sums,
// column sums and histograms; the sixteen AF elements (252 bytes each)
// follow 768 bytes later.
inline uint32_t FEStatsAEAWBElementsOffset(_FE_3A_Stats_Wendo const& h) {
  return h.firstSectionOffset + 4864 + (h.rowSumsEnabled ? h.rowSumHeight : 0u) +
         (h.colSumsEnabled ? h.rowSumWidth : 0u) + (h.colorHistEnabled ? 16384u : 0u) +
         (h.histEnabled ? 3072u : 0u) + (h.hist0BEnabled ? 3072u : 0u) + (h.hist1Enabled ? 4096u : 0u);
}
inline uint32_t FEStatsAFElementsOffset(_FE_3A_Stats_Wendo const& h) { return FEStatsAEAWBElementsOffset(h) + 768; }

// The miscellaneous statistics' size from the header's enables and masks:
// the row and column sums, the histograms, then 96 or 64 bytes per AE/AWB
// window enabled for AE or AWB and 128 (+48, +48, +32 by the AF masks) per
// enabled AF window. Records it at 0x3FE8 and gives the size before the
// windows in `base`. The statistics filter and the algorithm control lay
// out their statistics memory with it.
inline uint32_t FEStatMiscSize(_FE_3A_Stats_Wendo* h, uint32_t* base = nullptr) {
  uint32_t size = (h->rowSumsEnabled ? h->rowSumHeight : 0u) + (h->colSumsEnabled ? h->rowSumWidth : 0u) +
                  (h->colorHistEnabled ? 16384u : 0u) + (h->histEnabled ? 3072u : 0u) +
                  (h->hist0BEnabled ? 3072u : 0u) + (h->hist1Enabled ? 4096u : 0u);
  if (base) *base = size;
  for (unsigned w = 0; w < 8; ++w)
    if (h->aeEnabled[w] || h->awbEnabled[w]) size += h->aeRecordMask >> w & 1 ? 96 : 64;
  for (unsigned w = 0; w < 16; ++w) {
    if (!h->afEnabled[w]) continue;
    size += 128 + (h->afSumMask >> w & 1 ? 48 : 0) + (h->afSum2Mask >> w & 1 ? 48 : 0) +
            (h->afCountMask >> w & 1 ? 32 : 0);
  }
  h->miscSize = size;
  return size;
}
