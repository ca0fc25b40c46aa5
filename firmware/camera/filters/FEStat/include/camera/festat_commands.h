// How the front-end statistics filter executes its commands: which are
// answered at once, which wait for the state machine (applied at once
// while stopped, to bank 0 and in bank mode 1 also to bank 1; queued while
// streaming and applied at the start of the next frame's programming, in
// bank mode 1 again on the frame after), and what each does to the
// filter's state, the statistics header shadow and the statistics driver.
//
// Every command comes from another task with its payload (u8 apply flag,
// then the arguments); a payload shorter than the command's arguments, a
// window index, component or mode out of range, and an id without a
// handler are refused with `kFEStatRefused` and change nothing.
#pragma once

#include <cstdint>

#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"
#include "camera/festat_colour.h"
#include "camera/festat_dense_grid.h"
#include "camera/festat_geometry.h"
#include "camera/festat_types.h"

// What a frame brings to the statistics geometry: the decimation its
// tuning wants (`tuned` false without a tuning), its pre-ISP crop and the
// statistics pipe (0 or 1) it runs on.
struct sFEStatFrameCropInput {
  bool tuned;
  uint8_t shiftX, shiftY;
  sBTRect crop;
  uint32_t pipe;
};
// A frame's pre-ISP crop from its metadata: the alternative crop when it
// is valid, else the raw crop, moved by the raw crop's origin.
sBTRect FEStatFrameCrop(bool altValid, sBTRect const& alt, sBTRect const& raw, uint32_t originX, uint32_t originY);

class CFEStatCommands {
 public:
  // The filter's states as the commands see them.
  enum eState : uint32_t { kCreated, kReset, kIdle, kReady, kCollecting, kCollectingNext, kStopping, kStoppingNext };
  static constexpr uint32_t kEntryPayload = 192;  // an entry of 200 bytes less its id and length
  struct sEntry {
    uint32_t id, length;
    uint8_t payload[kEntryPayload];
  };
  static constexpr uint32_t kMaxCapacity = 96;
  static constexpr uint16_t kNoWindow = 0xFFFF;
  // The packed pixel-filter record and the bracket-capture AF windows.
  static constexpr uint32_t kPixelFilterRecord = 41;
  static constexpr uint32_t kBracketWindows = 17;
  // The packed lens-shading, colour-conversion and colour-histogram records.
  // The tables carried by address: the conversion gamma curve and the
  // linearisation table, 257 entries each.
  static constexpr uint32_t kGammaEntries = 257, kSlinEntries = 257;
  static constexpr uint32_t kLSCRecord = 36, kCSCRecord = 59, kCSC2Record = 41, kColorHistRecord = kFEStatColorHistRecord;

  // `driver` may be null (no hardware yet: the handlers only keep state);
  // `header` is the filter's header shadow.
  CFEStatCommands(CFEStatsDrvWendo* driver, _FE_3A_Stats_Wendo* header, unsigned long channel,
                  uint32_t capacity = kMaxCapacity);
  ~CFEStatCommands();
  CFEStatCommands(CFEStatCommands const&) = delete;
  CFEStatCommands& operator=(CFEStatCommands const&) = delete;

  // A command with the payload after its id (`length` bytes at `args`,
  // the flag first); replies are written over the arguments. In `state`
  // the command is answered, applied or queued.
  uint32_t Process(uint32_t id, uint8_t* args, uint32_t length, eState state);
  // The start of a frame's programming, its bank selected: the commands of
  // the previous frame again in bank mode 1, then the queued ones.
  void CommandProcess();
  // Every queued, held and replayed command back to the pool.
  void FlushCommandQueues();

  // The statistics layout and its total (0 without a driver).
  uint32_t StatHdrBufferFill();

  // What a reset of the filter restores: the AF filters' coefficients, each
  // colour channel's black-level gain (0x1000) and offsets (0), and the
  // statistics-output flags.
  void StreamDefaults();

  // State kept by the commands.
  uint32_t InputMode() const { return inputMode; }
  eBankOpMode BankOpMode() const { return bankOpMode; }
  sCFEStatsOutConfig const& OutConfig() const { return outConfig; }
  uint32_t InputWidth() const { return inputWidth; }
  uint32_t InputHeight() const { return inputHeight; }
  sBTRect const& Crop() const { return crop; }
  uint32_t ResetsPosted() const { return resetsPosted; }
  uint32_t FreeEntries() const { return freeCount; }
  uint32_t Queued() const { return cmdQueue.count; }
  uint32_t Held() const { return heldQueue.count; }
  uint32_t Replayed() const { return replayQueue.count; }
  sBTRect const& RequestedAEWindow(unsigned i) const { return aeWindows[i < 9 ? i : 8]; }
  // The pre-ISP crop and scale the windows are mapped with.
  void SetDefaultPreISPCrop(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void SetScale(uint32_t scaleX, uint32_t scaleY, uint8_t decimX = 0, uint8_t decimY = 0);

  // The region mapping: a rectangle of input coordinates to the driver's
  // (x0, y0, right, bottom).
  struct sRegion {
    uint32_t x0, y0, x1, y1;
  };
  sRegion MapRegion(sBTRect const& r) const;
  // The window read-back: a driver rectangle to input coordinates.
  sBTRect ReadBack(sBTRect const& r) const;
  // The crop, input size and factors the windows are mapped with.
  sFEStatGeometry Geometry() const;
  // AF window `index` (0-15) from a rectangle of input coordinates with the
  // AF margins; its size and origin recorded in the header.
  void ConfigAFWindow(unsigned index, sBTRect const& r);
  // The same without keeping the rectangle as the requested AF window.
  sFEStatWindow ProgramAFWindow(unsigned index, sBTRect const& r);
  // Whether any AF window has been given a width and a height.
  bool AFWindowConfigured() const;
  // AE/AWB window `index` (0-7) programmed and enabled as an AWB window;
  // false (nothing changed) when it has no width or height.
  bool ConfigAWBWindow(unsigned index, sBTRect const& r);

  // The dense focus-tile grid (channels 0 and 1; null elsewhere and until
  // the focus-tile region, component 15, is set).
  CFEStatDenseGrid const* DenseGrid() const { return denseGrid; }
  // The focus-tile region in the statistics domain; false when it is empty.
  bool AFTileRegion(CFEStatDenseGrid::sRegion* out) const;
  // The face's step of the dense grid: with the programmed face AF window
  // (x, y, width, height of the statistics domain) the grid reaches down
  // to the face and maps it as focus region 1 (4 x 4 cells) beside the
  // centre; without one (null) the grid is the focus-tile region's again.
  void DenseGridFace(sBTRect const* face);

  // A decimation or pre-scale change waits for the next frame's programming.
  bool DecimationPending() const { return decimationPending; }
  // The requested decimation and pre-scale in force: the header's shifts
  // and factors, the driver's decimation, then every saved window (AE/AWB
  // 0, 1, 4-7; AF 0-15) and region programmed again, and the layout.
  void DecimationAndCropUpdate();
  // A frame's geometry: a tuned decimation that differs becomes pending
  // for both pipes (a shift of 16 or more is reported and the old one
  // kept); the frame's crop becomes its pipe's (a pipe above 1 is reported
  // and pipe 0 taken); the update runs when the pipe's decimation or
  // pre-scale is pending or its crop changed. Each pipe runs the update
  // once for a change that concerns both; in bank mode 1 the next frame
  // runs it once more, in the other bank.
  void DecimationProcess(sFEStatFrameCropInput const& frame);
  // After a stop: the first frame of the next start programs its geometry
  // again, whatever it is.
  void GeometryRenew() {
    decimationUpdate[0] = decimationUpdate[1] = true;
    geometryReplay = false;
  }
  // A frame's floating AF window: `rect` (input coordinates), or the
  // default floating window when null, programmed into the floating
  // window index and enabled when it has a size; without a floating
  // window the header says none (0xFFFF, size 0).
  void ConfigAF4Floating(sBTRect const* rect);
  // After a frame's windows are set: every enabled AE/AWB and AF window
  // kept inside the frame (its origin at most 4 pixels before the frame's
  // right and bottom limits, its size cut to them); a frame under 8
  // pixels leaves them as they are.
  void ValidateFloatingWindow();
  // A frame's own lens-shading block (the lens-shading command's record:
  // first-pixel type, grid, table address and pitch) programmed into the
  // stage as the command does.
  void FrameLSCConfig(uint8_t const* record) { LSCConfig(record); }
  sBTRect const& PipeCrop(unsigned pipe) const { return pipeCrop[pipe & 1]; }
  uint16_t FloatingWindow() const { return floatingWindow; }
  sBTRect const& DefaultFloatingWindow() const { return floatingDefault; }
  uint8_t DecimX() const { return decimX; }
  // The frame's face for AWB (x, y, width, height normalised to 0..1 in a
  // frame of W x H pixels; null: no face): AWB windows 2 and 3 take 40 %
  // and 60 % of the face window (a share without a size leaves its window
  // as it is), or are disabled and parked at (0, 0, 100, 100) without one. A face outside 0..1 or not finite is
  // reported and changes nothing. Needs the crop-scale window set.
  void AWBFaceProcess(float const* face, uint32_t W, uint32_t H);
  sBTRect const& AWBFaceWindow() const { return awbFace; }
  // The frame's main face for AF (normalised to 0..1 in the processing
  // window of W x H pixels; null: no face) with the metadata's face-size
  // mode and face-AF permission: the face window in pixels, the face-size
  // hysteresis, and the face AF window programmed into the face window
  // index (the default window without a usable face), with the dense grid
  // reaching down to the face. A value not finite or outside 0..1 counts
  // as no face. noFaces: the record holds no faces but names a main face;
  // the face rectangle is zero and the face-size flag follows the mode's
  // hysteresis for its window of 4 x 4 (a mode without one keeps it).
  void FaceAFProcess(float const* face, uint32_t W, uint32_t H, uint32_t sizeMode, bool allowed,
                     bool noFaces = false);
  sBTRect const& FaceAFWindow() const { return faceCurrent; }
  sBTRect const& DefaultFaceWindow() const { return faceDefault; }
  // The frame's colour path (the input gain stage, the local statistics'
  // white balance, the tone map's luma weights, the linearisation, the
  // colour matrices and AF filters at the frame's gains, the AF clips)
  // from the frame's values; the secondary gain is written back. A channel
  // that follows its master sets only its linearisation. Nothing without
  // a driver.
  void ColourSetup(sFEStatColourFrame& frame);
  // A frame's step of bracket capture (only once the bracket windows are
  // configured): while the burst runs its AF windows 0-15 are the bracket
  // windows (an all-zero one disabled); the windows and enables in force
  // before it are saved on its first frame and, from the frame after its
  // last-frame marker, programmed back (in bank mode 1 in both banks; the
  // frame's `bank` selected again) and the bracket windows cleared, which
  // ends the configuration.
  struct sBracketFrame {
    bool active;     // the frame belongs to a bracket burst
    bool lastFrame;  // the burst's last frame
  };
  void BracketCaptureProcess(sBracketFrame const& frame, uint32_t bank);
  bool BracketRestorePending() const { return bracketRestorePending; }
  // The AF windows drawn on a display: one node of 16 entries for the
  // region-of-interest service's display 0 of the frame's master channel
  // (0-3), each AF window read back into input coordinates, mapped by the
  // processing-window service from domain 0 to the display's domain (6 for
  // selector 0, 7 for 1, 9 otherwise) and normalised to thousandths of that
  // domain's size (kind 2, 3 or 5; all 0 when its width or height would
  // be 0); its style 3 when disabled or the frame's selected window, else
  // 4 for window 0, 1 for window 15 and 5 for the others. False, nothing
  // drawn, without either service or for a master channel past 3.
  struct sDrawFrame {
    uint64_t timeStamp;
    uint32_t frameId;
    uint32_t master;         // the frame's master channel
    uint8_t displaySelector;
    uint32_t selectedWindow;
  };
  bool DrawAFWindows(sDrawFrame const& frame);
  // The effective scale factors (16.16, the pre-scale less the decimation).
  uint32_t EffectiveScaleX() const { return Sx(); }
  uint32_t EffectiveScaleY() const { return Sy(); }
  bool FaceSizeFlag() const { return faceSizeFlag; }
  uint16_t FaceWindow() const { return faceIndex; }
  // The face rectangle in thousandths of the processing window (zero
  // without a face).
  sBTRect const& FaceRect() const { return faceThousandths; }
  uint8_t DecimY() const { return decimY; }
  // State the pass-through commands keep.
  uint32_t PixelOutputSource() const { return pixOutSrc; }
  uint32_t PixelOutputDestination() const { return pixOutDest; }
  int16_t HorzFilterCoefficient(unsigned i) const { return horzCoef[i / 4 % 4][i % 4]; }
  sBTRect const& BracketWindow(unsigned i) const { return bracketWindows[i < kBracketWindows ? i : 0]; }
  bool BracketConfigured() const { return bracketConfigured; }
  // The channel whose faces the face AF window follows: the override's
  // when set, else `own`.
  unsigned long FaceSourceChannel(unsigned long own) const {
    return faceSourceOverride ? static_cast<unsigned long>(faceSourceChannel) : own;
  }
  bool LocalHistMetaData() const { return localHistMeta; }
  bool FaceAFEnabled() const { return faceAFEnabled; }
  bool FaceWindowChanged() const { return faceWindowChanged; }
  bool RawAveraging() const { return rawAvg; }
  uint8_t const* PDPInfo() const { return pdpInfo; }
  // A phase-detection record was given.
  bool PDPInfoHeld() const { return pdpInfoHeld; }
  // The black level kept per colour channel (0-3), the lens-shading grid
  // last given, and the coefficients read back after a conversion is set.
  uint32_t BLCGain(unsigned c) const { return blcGain[c % 4]; }
  uint32_t BLCOffset0(unsigned c) const { return blcOffset0[c % 4]; }
  uint32_t BLCOffset1(unsigned c) const { return blcOffset1[c % 4]; }
  uint16_t LSCGrid(unsigned i) const { return lscGrid[i % 6]; }
  int16_t CCM(unsigned i) const { return ccm[i % 9]; }
  int16_t CSC2Coefficient(unsigned i) const { return csc2[i % 9]; }
  sBTRect const& CropScaleWindow() const { return cropScaleWindow; }
  bool CropScaleSet() const { return cropScaleSet; }
  uint32_t FPNSValue(unsigned i) const { return fpnsConfig[i % 15]; }

 private:
  struct sQueue {
    uint8_t slot[kMaxCapacity];
    uint32_t head = 0, count = 0;
  };
  bool Push(sQueue& q, uint8_t entry);
  uint8_t Pop(sQueue& q);
  uint8_t Take();
  void Give(uint8_t entry);

  // The commands' table and their handlers, one function each.
  friend class CFEStatCommandTable;
  // Runs an entry's handler on the driver's current bank.
  void Apply(sEntry const& e);
  void BLCConfig(uint8_t const* record);
  void LSCConfig(uint8_t const* record);
  void LSCGridProgram();
  // The fixed-pattern record's coordinates at the present scale.
  void FPNSScale();
  // The address a table command carries (null when none) and the table
  // copied into the filter when the command comes.
  static uint8_t const* TableAddress(uint8_t const* args);
  void TableCopy(sEntry const& e);
  void CropScaleWindow(uint16_t a, uint16_t b, sBTRect const& window);
  void ApplyStopped(sEntry const& e);
  void WindowSet(unsigned index, sBTRect const& r, bool clamp, bool af);
  void WindowEnable(unsigned index, bool on, int kind);
  void ComponentEnable(uint32_t c, bool on);
  void ComponentRegionSet(uint32_t c, sBTRect const& r);
  void HandleReset(bool keepHardware);
  // The grid over the focus-tile region with its centre mapped as focus
  // region 0 (5 x 3 cells); the grid's bottom no higher than `bottom`.
  bool DenseGridCentre(int64_t bottom, bool useBottom);
  void AFWindowDenseGrid(unsigned index, sBTRect const& r);
  void TileInterval(uint32_t x, uint32_t y, bool round);
  void StatZoomUpdate(uint8_t const* a);
  void ThumbnailZoom(sBTRect const& r, uint32_t thumbX, uint32_t thumbY);
  // The thumbnails over `r` in blocks of thumbX x thumbY input pixels (the
  // scaled blocks even, at least 16 by 2, the area kept inside the frame).
  void ThumbnailProgram(sBTRect const& r, uint32_t thumbX, uint32_t thumbY);
  // A region again at the geometry in force: the tile, thumbnail and
  // local-histogram regions in whole tiles or blocks of their sizes (input
  // pixels) once those are given, every other one (and those without their
  // sizes) as its region command programs it.
  void RegionReapply(uint32_t component);
  void TilesProgram(sBTRect const& r);
  void LocalHistProgram(sBTRect const& r);
  uint32_t Sx() const { return scaleX >> decimX; }
  uint32_t Sy() const { return scaleY >> decimY; }

  CFEStatsDrvWendo* driver;
  _FE_3A_Stats_Wendo* header;
  unsigned long channel;
  uint32_t capacity;
  sEntry entries[kMaxCapacity];
  uint8_t freeList[kMaxCapacity];
  uint32_t freeCount = 0;
  sQueue cmdQueue, heldQueue, replayQueue;

  // The streaming input mode (1 or 2); 2 until the host sets one.
  uint32_t inputMode = 2;
  eBankOpMode bankOpMode = kBankOpFrame;
  eBankOpMode pendingBankOpMode = kBankOpFrame;
  // The statistics-output flags after a reset.
  static constexpr sCFEStatsOutConfig kOutConfigDefault = {{1, 0, 1, 0, 1, 0, 1, 0, 1}};
  sCFEStatsOutConfig outConfig = kOutConfigDefault;
  uint32_t inputWidth = 0, inputHeight = 0;
  sBTRect crop = {0, 0, 0, 0};
  uint32_t scaleX = 0x10000, scaleY = 0x10000;
  uint8_t decimX = 0, decimY = 0;
  sBTRect aeWindows[9] = {};
  sBTRect regions[16] = {};
  uint32_t totalSize = 0;
  CFEStatDenseGrid* denseGrid = nullptr;
  sBTRect afWindows[16] = {};
  uint16_t maxWidth = 0, maxHeight = 0;
  uint8_t reqDecimX = 0, reqDecimY = 0;
  bool decimationPending = false;
  uint16_t tileIntervalX = 0, tileIntervalY = 0;
  uint16_t floatingWindow = kNoWindow;
  sBTRect floatingDefault = {};
  uint8_t faceSourceOverride = 0;
  uint64_t faceSourceChannel = 0;
  uint16_t cropScaleA = 0, cropScaleB = 0;
  sBTRect cropScaleWindow = {};
  bool cropScaleSet = false;
  sBTRect thumbnailRect = {};
  uint16_t faceIndex = kNoWindow, faceScale = 4096;
  sBTRect faceDefault = {}, faceCurrent = {}, awbFace = {};
  sBTRect faceThousandths = {};
  bool faceSizeFlag = false, denseFace = false;
  uint16_t thumbX = 0, thumbY = 0;
  uint32_t resetsPosted = 0;
  uint32_t pixOutSrc = 0xFFFFFFFF, pixOutDest = 0;
  // The AF filters' coefficients after a reset: the Bayer-to-luma weights
  // (0.299, 0.587, 0.114 in units of 1/16384) and each horizontal row.
  static constexpr int16_t kBayerYDefault[3] = {4899, 9617, 1868}, kHorzDefault[4] = {-871, -1149, -1358, 6757};
  int16_t horzCoef[4][4] = {}, afBayerY[3] = {};
  sBTRect bracketWindows[kBracketWindows] = {};
  sBTRect bracketSaved[16] = {};
  bool bracketSavedOn[16] = {};
  bool bracketSaveHeld = false, bracketRestorePending = false;
  bool bracketConfigured = false, localHistMeta = false, faceAFEnabled = false, faceWindowChanged = false;
  bool rawAvg = false;
  uint8_t pdpInfo[48] = {};
  bool pdpInfoHeld = false;
  uint32_t blcGain[4] = {}, blcOffset0[4] = {}, blcOffset1[4] = {};
  uint16_t lscGrid[6] = {};
  int16_t ccm[9] = {}, csc2[9] = {};
  sCFEStatAFWindowsSet afWindowsSet = {};
  uint16_t gamma[kGammaEntries] = {};
  uint32_t slin[kSlinEntries] = {};
  uint16_t localHistBlockW = 0, localHistBlockH = 0;
  sBTRect pipeCrop[2] = {};
  uint32_t currentPipe = 0;
  bool decimationUpdate[2] = {true, true}, preScaleUpdate[2] = {};
  bool geometryReplay = false;  // the other bank takes the last geometry update
  uint32_t fpnsRequested[15] = {}, fpnsConfig[15] = {}, fpnsSize[3] = {};
};
