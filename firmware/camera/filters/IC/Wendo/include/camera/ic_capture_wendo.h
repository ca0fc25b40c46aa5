// The newest generation's capture filter: one per camera channel, on
// `CImageCaptureOska`. It installs the channel's front-end devices (the
// MIPI receiver, the sensor interface and its DMAs), registers the
// front end's interrupts for them, arms the sensor interface for each
// frame and collects the frame's end events.
//
// One frame: the raw buffer request sets what must arrive (bit 0 the
// image written, 0x80 the thumbnail, 0x100 a separate non-image buffer;
// bit 1 the side-band packet when one is asked for), the go arms source
// 14 + s in the channel's bank, the interrupt routines record times and
// raise the base's signals; the frame is done (the base's frame-done
// signal) once every expected event and the source-done interrupt have
// arrived, in either order, and only once.
//
// The filter never runs its own task inside a multi-camera wrapper (the
// wrapper's task runs it); with the run flag it spawns one of its own.
#pragma once

#include <cstdint>

#include "camera/config_drv.h"
#include "camera/ic_capture_oska.h"
#include "camera/sensor_interface.h"
#include "yomble/rtxc/buffer_pool.h"

namespace PDAF {
struct Sensor;
}

class CBufferPoolProxy;
class CMipiCsi2;
class CDMADrv;
class CSMBusController;
struct sConnectivity;

// What the board's record says of a channel's wiring: the sensor's bus,
// the receiver, the serial-link PHY, the sensor interface (-1: none) and
// the camera's name. False (and none of each) for a channel the board
// does not have.
struct sICWendoWiring {
  int32_t bus = -1, mipi = -1, link = -1, sif = -1;
  char name[32] = {};
};
bool ICWendoWiringGet(unsigned long channel, sICWendoWiring* out);
// The board's bus controller `bus`, its placeholder bus for a negative
// one (null: none, or no configurator).
CSMBusController* ICWendoBusGet(int32_t bus);
// The board's interrupt line of the rear depth sensor: `enable` arms (or
// disarms) it to raise a kernel signal, true when the board has the line;
// `clear` takes its event. Without a board's line (the default) a capture
// arms none.
struct sICWendoRearDepthLine {
  bool (*enable)(bool on, long signal) = nullptr;
  void (*clear)() = nullptr;
};
void ICWendoRearDepthLineSet(sICWendoRearDepthLine const& line);
sICWendoRearDepthLine const& ICWendoRearDepthLineGet();

// The highlight-recovery thumbnail's parameters of a frame, from the
// stream's state: the frame's and the reference exposure's integration
// and gain, the ratio factor, the white-balance gains (4.12) and the
// largest HR gain (4.12), the black level and the thumbnail's down-scale.
struct sICHrInputs {
  uint32_t width = 0, height = 0, xFactor = 0, yFactor = 0;
  uint32_t integration = 0, referenceIntegration = 0;
  uint16_t gain = 0, referenceGain = 0;
  float factor = 0;
  uint16_t wb[4] = {};
  uint16_t maxGain = 4096;
  uint16_t black = 0;
  bool replaying = false;
  uint16_t previousGain = 4096;  // kept while replaying
};
struct sICHrParams {
  uint16_t width = 0, height = 0, scaledHeight = 0, scaledWidth = 0;
  uint16_t gain = 0;  // 4.12
  float blend = 0, firstRatio = 0, middleRatio = 0, lastRatio = 0, ratio = 0, factor = 0;
  uint16_t constant = 0;
  float constantF = 0;
  uint16_t black = 0;
  float blackScale = 0;
};
sICHrParams ICHrThumbnailParams(sICHrInputs const& in);

class CImageCaptureWendo : public CImageCaptureOska {
 public:
  // The collection bits.
  static constexpr uint32_t kCollectImage = 1, kCollectSideBand = 2, kCollectThumbnail = 0x80,
                            kCollectNonImage = 0x100;
  // The data path's bits (the sensor data-path mask of the base).
  static constexpr uint32_t kPathSideBandPresent = 1u << 13, kPathSkipSideBandError = 1u << 14,
                            kPathImage = 1u << 15;
  // The front end's sources.
  static constexpr int kSourceAxi = 0, kSourceSifFirst = 1, kSourceSifData = 14, kSourceDone = 57,
                       kSourceMasked = 56;
  static constexpr uint32_t kRawDestination = 560;
  // Where the frame's compressed raw size goes: the host metadata's
  // section and the byte in it.
  static constexpr unsigned long kCompressedSizeSection = 1;
  static constexpr uint32_t kCompressedSizeAt = 4264;
  // The replay's memory-read input of a channel (0-5: 2, 3, 1, 2, 3, 3;
  // others 1); its data source is the input + 18.
  static unsigned ReplayInputIndex(unsigned long channel);
  static constexpr int kReplaySourceBase = 18;
  // The input's pixel format for a recorded raw format (-1: one the input
  // cannot read).
  static int ReplayPixelFormat(uint32_t rawFormat);
  // Register blocks of the devices (bank 0 / bank 1 of the front end).
  static constexpr uint64_t kFrontEnd = 0x22B800000ull, kSifBankA = 0x22B808000ull, kSifBankB = 0x22B908000ull,
                            kMipiController = 0x22BAB4000ull, kMipiWrapper = 0x22BAB8000ull;
  static constexpr uint64_t kSourceBusy = kFrontEnd + 0x348, kDestinationBusy = kFrontEnd + 0x34C;

  // `run`: spawn the filter's own task (a filter inside a wrapper has none).
  // The kernel objects are taken by `CommonInitialization` (the run flag
  // takes them at once; a wrapper takes them for its cameras).
  CImageCaptureWendo(char const* name, CObject* parent, int priority, unsigned long channel, bool run = false);
  ~CImageCaptureWendo() override;

  using CImageCaptureOska::Info;
  int Info() const override;

  // The frame's collection state (the interrupt routines write it).
  uint32_t CollectMask() const { return intCollectDMA; }
  uint32_t CollectedMask() const { return intCollectedDMA; }
  uint32_t CollectPending() const { return collectPending; }
  // The front end's index of the channel's sensor interface (0-3), and
  // the register bank its frames use (0 for channels 0 and 3, 1 for 1 and 2).
  unsigned SifIndex() const { return sifIndex; }
  unsigned Bank() const { return (channel == 1 || channel == 2) ? 1u : 0u; }
  uint32_t RvsyncProcessed() const { return rvsyncProcessed; }
  // The last side-band packet's time (output 3 keeps it in microseconds)
  // and header, and the side-band error reports made.
  uint64_t SideBandDataTime() const { return sideBandDataTime; }
  uint64_t SideBandWord() const { return sideBandWord; }
  uint32_t SideBandErrorReports() const { return sideBandErrorReports; }
  // The data-path mask's image and skip-error bits (tests and the set-up).
  void DataPathSet(uint32_t mask) { SensorDataPath() = mask; }
  uint32_t DataPath() { return SensorDataPath(); }
  uint32_t SifArms() const { return sifArms; }
  CBufferPoolProxy* RawProxy() const { return rawProxy; }
  uint32_t SifrConfigurations() const { return sifrConfigurations; }

  // The raw input source of a kind of input (1-8; 255 for any other).
  static uint32_t InputSourceGet(int kind);
  // The raw input source of reprocessed frames (255: none yet; the first
  // reprocessed frame's host metadata names it).
  static constexpr uint32_t kNoInputSource = 255;
  uint32_t RawInputSource() const { return rawInputSource; }
  // The reprocessing's windows as the last host metadata gave them: the
  // input window (section 0's four u16 at 404: x, y, width, height) and
  // the word after it (the u32 at 412), the output window and its copy,
  // and the output region (the four u16 at 508).
  struct sReprocessWindows {
    sBTRect input;
    uint32_t inputWord = 0;
    sBTRect output, outputCopy;
  };
  sReprocessWindows const& ReprocessWindows() const { return reprocessWindows; }
  sBTRect const& OutputRegion() const { return outputRegion; }
  // The raw reprocessing hooks (the base's reprocessing calls the first).
  // The input set-up writes the raw input source into the frame's record
  // (the vision inputs' data source, which later stages route from),
  // taking it first from section 0's u16 at 400 (`InputSourceGet`) while
  // it is unset. The size set-up takes the windows from section 0 of the
  // host record and copies the output window into its copy: 1 with
  // nothing changed for a record without a header or a field outside
  // section 0; a record without section 0 changes only the copy. The
  // trigger starts the raw input source in the channel's bank; the done
  // clears its destinations and starts it again (so it runs out). Neither
  // touches the front end without a raw input source.
  void RawImageProcessIOSetup(CBuffer* raw, sMetaData* meta, uint8_t const* host, uint64_t hostSize) override;
  int RawImageProcessSizeSetup(sCImageSensorConfig const* config, uint8_t const* host, uint64_t hostSize) override;
  void RawInputTrigger() override;
  void RawProcessingDone() override;

  // The secondary frame (SIFR): a second, short exposure the sensor reads
  // out below the image into the same raw buffer, its part of the buffer
  // handed on through the proxy pool "RawProxy". The stream's settings:
  //  - frameType 1: the frames may carry a secondary frame (the output
  //    DMA's region is set for it each frame);
  //  - output: the secondary frame is an output of its own, and with
  //    layout 2 it is written with the image into a buffer of the
  //    alternative raw output pool (3); otherwise the DMA leaves it out;
  //  - layout (0: none) and proxy: the secondary part is linked into the
  //    proxy pool for each frame that carries one;
  //  - sensorSkips: the sensor skips secondary frames by its skip ratio
  //    (none at all while the ratio is 0);
  //  - alternativePool: with frame type 1, the proxy pool takes pool 3's
  //    compression record in place of pool 1's.
  struct sSifrSettings {
    uint32_t frameType = 0;
    bool output = false;
    uint32_t layout = 0;
    bool proxy = false;
    bool sensorSkips = false;
    bool alternativePool = false;
  };
  static constexpr unsigned long kPoolRawAlternative = 3;
  void SifrSettingsSet(sSifrSettings const& s) { sifr = s; }
  sSifrSettings const& SifrSettings() const { return sifr; }
  // Whether this frame carries a secondary frame (the configuration reads
  // one out and the sensor's skip ratio is positive; a replay keeps the
  // last decision), and the frame's link of its secondary part.
  bool SifrFrame() const { return sifrFrame; }
  // The stream's highlight-recovery (HR) thumbnail: the request (cleared
  // when a frame cannot take one), its two further uses (with the
  // secondary frame's own output, a frame that carries a secondary frame
  // takes the thumbnail while any of the three is on), whether the
  // thumbnail comes with the sensor's non-image data instead, the values
  // its parameters are computed from (the thumbnail's size and down-scale
  // are the frame's) and the first and fourth of the four pre-gains (4.12),
  // which set the thumbnail's clip scales.
  struct sHrThumbnail {
    bool request = false;
    bool use[2] = {};
    bool fromNonImage = false;
    sICHrInputs inputs;
    uint16_t preGain[4] = {4096, 4096, 4096, 4096};
  };
  static constexpr unsigned long kPoolThumbnail = 8;
  void HrThumbnailSet(sHrThumbnail const& s) { hr = s; }
  sHrThumbnail const& HrThumbnail() const { return hr; }
  // The last thumbnail's parameters, the down-scale the sensor gave for
  // it, and the frame's thumbnail buffer (null: none).
  sICHrParams const& HrThumbnailParams() const { return hrParams; }
  uint32_t ThumbnailFactorX() const { return thumbFactor[0]; }
  uint32_t ThumbnailFactorY() const { return thumbFactor[1]; }
  CBuffer* ThumbnailBuffer() const { return thumbnail; }
  CBuffer* SifrProxyBuffer() const { return sifrProxy; }
  uint32_t SifrLinks() const { return sifrLinks; }
  // The lines the raw buffer holds for `lines` of image: twice as many
  // with a secondary frame below the image.
  uint32_t RawHeightGet(unsigned int lines) const override;
  // The output DMA leaves the secondary frame out: the sensor reads one
  // out, the frames may carry it, and it is no output of its own in the
  // alternative pool's layout.
  bool IsSifrFrameDisableInDMA() const override;
  // A compressed frame fills its plane as the pool's compression record
  // lays it out: the whole plane; else the base's lines.
  uint32_t RawPayloadGet() const override;
  // A configuration with a secondary frame: the image is the sensor's
  // image region (the secondary frame's lines follow it).
  uint16_t ImageLinesGet(sCImageSensorConfig const& c) const override;
  // Bytes of a line of `width` pixels in the front end's output format:
  // packed (format word & 0xF00FF0000 == 0x10000) 20 bytes per 16
  // pixels, else 2 bytes a pixel.
  static uint64_t RawLineBytes(uint32_t width, uint64_t formatWord);
  // The sensor interface's phase-detection pixel map of the frame
  // (`ICPdmParamsFill` over the sensor's layout of the current mode):
  // the sites of the first pass, 0 without a sensor, a layout or a
  // `params` block.
  uint32_t PDMGetParams(CSensorInterface::PDMParams* params, unsigned long copies, sBTRect const* region);
  // Whether a destination is still busy after `tries` reads one tick
  // apart (0 tries: not busy, nothing read).
  int CheckDestinations(unsigned int tries) override;

  // Interrupt context: the front end's routines (the configuration
  // driver's callbacks) and the receiver's.
  static int AxiErrorISR(void* filter, unsigned int status, eRivuInterruptSource source);
  static int SensorInterfaceISR(void* filter, unsigned int status, eRivuInterruptSource source);
  static int SrcDoneISR(void* filter, unsigned int status, eRivuInterruptSource source);
  static int SideBandOutISR(void* filter, unsigned int status, eRivuInterruptSource source);
  static int SideBandInISR(void* filter, unsigned int status, eRivuInterruptSource source);
  static void MIPIInterruptCallback(void* filter, unsigned int, unsigned int status);
  // The strobe's fault line (external interrupt 12): masks itself.
  static int RtosStrobeISR(void* filter);
  static constexpr int kStrobeLine = 12;
  // The capture option word: bit 0 a strobe fault was handled this
  // stream, bit 1 no strobe or rear-depth interrupt at all.
  static constexpr uint32_t kOptionFaultHandled = 1, kOptionNoStrobeInterrupt = 2;
  uint32_t CaptureOption() const { return captureOption; }
  void CaptureOptionSet(uint32_t option) { captureOption = option; }
  bool StrobeInterrupt() const { return strobeHandle != 0; }
  // The rear depth sensor's interrupt is armed (with a time-of-flight
  // projector, kind 12).
  bool RearDepthInterrupt() const { return rearDepthOn != 0; }
  uint32_t StrobeFaults() const { return strobeFaults; }

 protected:
  int SensorInterfaceGo(unsigned long channel) override;
  void SensorInterfaceUnArm() override;
  void InstallDevices() override;
  bool CheckBusySource() override;
  void MipiErrorReport() override;
  unsigned long SignalProcessor(long signal) override;
  int RawBufferRequest(bool allowOutputPools) override;
  // The frame's hand-off to the vision resizer on output 8: its three
  // buffers (the frame's metadata, its host metadata, the raw buffer) and
  // the frame's record (the channel's bank, the vision-resize signal to
  // raise once programmed), then up to 3 ticks' wait for that signal; a
  // time-out is logged and the frame goes on.
  void VisionResizeSetup() override;
  // The statistics unit's frame record: the raw size, the channel's own
  // bank (0 as the statistics driver counts them), the sensor interface's
  // data source (14 + its index), the ready-to-arm signal for programmed
  // and skipped, the first pixel.
  unsigned long StatFrameInfoGet(uint8_t* extra, unsigned long capacity) const override;
  void TearDownExecute() override;
  // The stream's set-up also sizes the sensor interface and its output
  // DMA for the output the base chose.
  void CaptureDataStartExecute(uint32_t argument, bool restart) override;
  // The proxy pool "RawProxy" through which the secondary frame of a raw
  // buffer is handed on: one plane of nothing, with the output pool's
  // compression record while the raw output is compressed.
  void InitSifrBuffer() override;
  // The compressed size of the frame (the output DMA's tile offset; 0 for
  // a frame written uncompressed) into the u32 at 4264 of the host metadata's
  // section 1; a buffer without that section gets nothing.
  void SifCompressedSizeProcess(CBuffer* host) override;
  void StartStreaming() override;
  // The stop empties the proxy pool (one plane of nothing) first.
  void CaptureDataStop(bool keepBinning) override;
  // The frame's buffers, its secondary part's link first.
  void BuffersRelease() override;

  // The raw input DMA "SIFDMAIn" of the channel's interface.
  void InstallInputDma();
  // The interrupts of the channel's devices, registered once they are
  // installed and removed at tear-down.
  void InterruptsRegister();
  void InterruptsUnregister();
  // which = -1: sources 0, 56 and 57; 0-3: the sensor interface's two.
  void InterruptsControl(bool mask, int which);
  // The channel's wiring (the board's record, or the filter's own: the
  // sensor interface of the channel's number, no side band, no bus).
  sConnectivity const& Connectivity() const;
  // From the record: the sensor interface, the side-band outputs and input
  // (0-3; anything else none), the sensor's bus (the board's placeholder
  // when the record names none; null without a configurator).
  struct sSideBands {
    int32_t outA, outB, in;
  };
  unsigned BoardSifIndex() const;
  sSideBands BoardSideBands() const;
  CSMBusController* BoardBus() const;
  // sideBand: the side-band (non-image) buffer of the frame: 1 when set
  // up or not needed, 0 when none was free. Otherwise the HR thumbnail of
  // the frame: a buffer of pool 8, the frame's secondary part linked, the
  // thumbnail's parameters computed and the sensor interface's thumbnail
  // and its DMA set up; 0 without pool 8, a free buffer or one that holds
  // the thumbnail's lines at its stride.
  int NonImageBufferRequest(bool sideBand);
  // The serial link's side-band DMA for the frame: its target by the
  // request mask (bit 0 the raw buffer `raw`, bit 1 none, bit 2 the
  // non-image buffer), given, enabled and started on the board's PHY, or
  // disabled without a target.
  void SideBandDmaSetup(CBuffer* raw);
  // The thumbnail path off for the frame: the sensor interface's thumbnail
  // and its DMA disabled, the stream's thumbnail request cleared.
  void ThumbnailDisable();

  unsigned sifIndex = 0;

 private:
  // Completes the frame when every expected event came (once).
  bool CollectComplete();
  void SideBandOut(unsigned k, unsigned int status);
  void SideBandIn(unsigned k, unsigned int status);
  CConfigDrv* Drv() const;

  volatile uint32_t intCollectDMA = 0, intCollectedDMA = 0;
  volatile uint32_t intCollectDMASideBand = 0, intCollectedDMASideBand = 0;
  volatile uint32_t collectPending = 0;
  volatile uint64_t sideBandDataTime = 0, sideBandFrameStartTime = 0, sourceDoneTime = 0, lateFrameTime = 0;
  volatile uint64_t sideBandWord = 0;
  volatile uint32_t sideBandOutCopy = 0;
  volatile uint64_t lastSifTimeCode = 0;
  uint32_t sideBandOut[4] = {}, sideBandIn[4] = {};
  volatile uint64_t sideBandInErrorTime[4] = {}, sideBandOutErrorTime[4] = {};
  volatile uint32_t sideBandInStatus[4] = {}, sideBandOutStatus[4] = {};
  uint32_t sifHandles[6] = {};
  uint32_t axiHandle = 0, doneHandle = 0;
  bool interruptsRegistered = false;
  volatile uint32_t sifArms = 0;
  uint32_t rvsyncProcessed = 0;
  uint64_t sifGoTime = 0;
  CBuffer* nonImage = nullptr;
  sHrThumbnail hr;
  sICHrParams hrParams;
  uint32_t thumbFactor[2] = {};
  CBuffer* thumbnail = nullptr;
  // The frame's secondary part (below the image, or the whole compressed
  // buffer) linked into the proxy pool: true when linked.
  bool SifrPartLink();
  int ThumbnailRequest();
  // What the frame's side-band packet collects: its own bit, and the
  // non-image buffer's when the packet is written there.
  volatile uint32_t sideBandCollect = kCollectSideBand;
  // The side band's debug prints (bit 0: each buffer request; no command
  // of this system sets them).
  uint32_t sideBandDebug = 0;
  CBufferPoolProxy* rawProxy = nullptr;
  uint32_t sifrConfigurations = 0;
  sSifrSettings sifr;
  // Whether the frame's raw buffer is written compressed (a compressed
  // output whose pool gave a compression record).
  bool rawCompressed = false;
  bool sifrFrame = false;
  CBuffer* sifrProxy = nullptr;
  uint32_t sifrLinks = 0;
  // Whether the raw buffer carries a secondary frame below the image.
  bool SifrCarried() const;
  // The frame's raw buffer: the raw pool's when it holds the frame
  // uncompressed, else (`allowOutputPools`) the output pool's, with that
  // pool's compression record in `record` for a compressed frame (null:
  // the frame is written uncompressed); null when none fits.
  CBuffer* RawOutputBufferGet(bool allowOutputPools, CBufferPool::sCompressBufferConfig const** record);
  // The frame's secondary part linked into the proxy pool: true when
  // linked.
  bool SifrProxyLink();
  uint32_t sideBandErrorReports = 0;
  uint32_t rawInputSource = kNoInputSource;
  sReprocessWindows reprocessWindows;
  sBTRect outputRegion;
  int strobeHandle = 0;
  uint32_t captureOption = 0, strobeFaults = 0;
  uint32_t rearDepthOn = 0;
  // The rear depth sensor's fault: the projector's, the sensor's and
  // their codes checked, the frame's error bits raised, the line's event
  // taken.
  void RearDepthFault();
  volatile uint64_t strobeFaultTime = 0;
  bool StrobeProjector() const;
  // A depth sensor's frame: its side-band packet logged (out of order
  // without a packet word) and the frame handed to the time-of-flight
  // sequencer: the raw buffer (the sensor's header first) and the
  // frame's depth record at the offset of the sensor's stream 1.
  void TofFrameDone();
  // A replayed frame instead of the sensor's: the replay's next frame set
  // up (its metadata into the frame's record, its rows into the raw
  // buffer), the memory-read input "SIFDMAIn" given the raw buffer and
  // its source (the channel's replay input + 18) gone; that source's done
  // completes the frame. 0 gone; 1 not (the replay ended, no raw buffer
  // or input, a format the input cannot read, the source not armed).
  int ReplayGo();
  bool ReplayRunning() const;
  // The source the frame armed next comes from: the replay's memory-read
  // input while a replay runs, else the sensor interface's.
  int StatDataSource() const;
  void OneFrameDone() override;
  // The replayed frame's input and whether the frame in flight is one.
  unsigned replayInput = 0;
  bool replayFrame = false;
  // The devices the filter made (deleted with it).
  CMipiCsi2* ownMipi = nullptr;
  CSensorInterface* ownSif = nullptr;
  CDMADrv* ownDmaIn = nullptr;
};

// The sensor interface's phase-detection pixel map of a sensor mode
// (`info` as the sensor's `PDAFInfoGet` gives it): `out` cleared, then one
// entry (the pattern's site words, binned) for each of the layout's
// patterns with sites inside the window, at most 16. The window is the
// mode's read-out window, or `region` of its binned output. With `copies`
// of 2 or more the entries are repeated, copy j its origin j window
// heights (binned) lower, while entries are left. Returns the sites of
// the first pass (0: no layout, nothing inside).
uint32_t ICPdmParamsFill(PDAF::Sensor const& info, unsigned long copies, sBTRect const* region,
                         CSensorInterface::PDMParams* out);
