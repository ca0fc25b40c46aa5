// The camera host driver: it starts the camera image in its own process,
// boots it through the framework's start-up with the board id and boot
// arguments it is given, and then serves it as the host's camera driver
// does, over the framework host library's channels (the image's log from
// "TERMINAL" and its "SHAREDMALLOC" requests are served by that library's
// service thread):
//
//   - "IO": command records sent, each answered by exactly one reply, in
//     the order of the slots they were sent in, at the record's own
//     address; a reply out of slot order, a reply not in place, a second
//     reply in a slot already answered, or no reply within the host's
//     patience fails the run;
//   - "IO_T2H": the image's own messages, served by a T2HServer
//     (notifications, scripted answers, a fixture folder for files, held
//     and never-answered messages);
//   - "BUF_H2T" / "BUF_T2H": host buffers lent to a pool by id, and the
//     buffers the image hands back taken with their pool ids and tags;
//   - suspend (CISP_CMD_SUSPEND, then the image powers itself down) and
//     resume (the core restarted with a resume status).
//
// Every record passing is decoded by its command's name into the
// transcript ("host: ...", the image's lines as "| ...").
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/camera/camera_link.h"
#include "host/camera/io_reply_order.h"
#include "host/camera/t2h_server.h"
#include "host/neural/nuvo_session.h"
#include "host/neural/program_peer.h"
#include "host/yomble/framework_process.h"
#include "soc/arena.h"

namespace host::camera {

struct CameraOptions {
  uint32_t boardId = 0xC4;
  std::vector<uint32_t> bootArgs;
  // The SOC_SPMI description: the host writes the platform's SPMI blocks
  // (the CSR block's address, then controller 0's register block, each as
  // a low and a high word) into the boot area of the shared region and
  // puts its address in boot argument 15, over whatever the list holds
  // there.
  bool socSpmi = true;
  static constexpr size_t kSocSpmiArg = 15;
  static constexpr uint64_t kSpmiConfBlock = 0x22BACC000ull, kSpmiRegBlock = 0x22BAC0000ull;
  // The system-configuration block (its 36-byte header, the data's length
  // at +32, then the data): the host writes it into the boot area of the
  // shared region and puts its address in boot argument
  // `systemConfigurationArg`, over whatever the list holds there. None
  // when empty. The sensors read it from argument 17 (the IMX405) or 18
  // (the dual-camera parser's sensors, the IMX505); any other argument is
  // refused at boot.
  std::vector<uint8_t> systemConfiguration;
  static constexpr size_t kSystemConfigurationArg = 17, kDualSystemConfigurationArg = 18;
  size_t systemConfigurationArg = kSystemConfigurationArg;
  // Module descriptions of channels (the sensor id at +0, non-zero at +4
  // for a simulated sensor, the image's length at +32, the image from
  // +36): the host writes each into the boot area of the shared region,
  // after the system-configuration block, and puts its address in its
  // channel's boot argument (`kModuleDescriptionArgs`), over whatever the
  // list holds there. A channel past 7, a second description of a channel,
  // or more than the boot area holds fail the start. None by default.
  struct ModuleDescription {
    uint32_t channel = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<ModuleDescription> moduleDescriptions;
  static constexpr size_t kModuleDescriptionArgs[8] = {3, 4, 6, 7, 8, 9, 10, 11};
  std::string fixtureFolder;
  // A sensor left to the image's own discovery: a model of the chip
  // `model` (its identity word, 0x0505 for the IMX505) on the image's
  // camera bus `bus` (0-3 the ISP's buses, 4-7 the bus bridge's ports) at
  // the address its driver probes, in place of the
  // plain sensor model there, and channel `channel` without the stand-in's
  // sensor, so that the channel's capture probes its board's factory rows
  // at its first reset. None by default.
  struct DiscoverySensor {
    uint32_t channel = 0;
    uint32_t bus = 0;
    uint16_t model = 0;
    // The secure chips (0x414, 0x514, 0xD56) provisioned with their keys.
    bool provisioned = false;
    // The sensor interface (0-3) the chip's frames reach: its frames are
    // then the pattern at the output size its driver programmed (the
    // OV9762, IMX343, IMX405 and IMX505). -1: the image's own pattern.
    int32_t interface = -1;
    // Bytes written over the model's module memory (the 6,144-byte image
    // of the link sensors, the OV9762's 1,024 banked bytes, the OV77's 16)
    // from their offset, after the model's own contents; a patch past the
    // memory, or on a model without one, fails the start.
    struct MemoryPatch {
      uint32_t offset = 0;
      std::vector<uint8_t> bytes;
    };
    std::vector<MemoryPatch> memory{};
  };
  std::vector<DiscoverySensor> discoverySensors;
  // The flood and dot projector of the infrared camera (board 80's channel
  // 3 finds it on its strobe bus, 3, beside its VD56G0): the projector
  // driver chip and its capacitance companion on camera bus `bus`, its NTC
  // readings following `ntc` on the image's virtual time (25 C without
  // points). None unless `present`.
  struct Projector {
    bool present = false;
    uint32_t bus = 3;
    std::vector<NtcPoint> ntc{};
  };
  Projector projector;
  // The rear camera's LED flash chip (the two-LED kind at 0x63) on camera
  // bus `bus`, of chip revision `revision`: a module whose sensor drives a
  // flash (the IMX405 of board 196's channel 0, whose capture looks for it
  // on bus 3) finds it at its first reset; its driver takes revision 3
  // and later only. None unless `present`.
  struct LedFlash {
    bool present = false;
    uint32_t bus = 3;
    uint32_t revision = 4;
    bool hot = false;  // its thermal fault set from the start
  };
  LedFlash ledFlash;
  // Channel 0's scene seen sharp only at one lens height (FocusScene): its
  // frames blurred by the lens's distance from it. None unless
  // `focusScenePresent`.
  bool focusScenePresent = false;
  FocusScene focusScene{};
  // A second focus actuator with its lens plant (FocusPlantArg) on camera
  // bus `bus` for channel `channel`'s module. None unless `present`.
  struct FocusPlant {
    bool present = false;
    uint32_t bus = 3, channel = 1;
  };
  FocusPlant focusPlant;
  // Channel 0's scene a grey card under a light (LightScene): its frames'
  // level follows the exposure and gain the sensor on camera bus 0 holds.
  // None unless `lightScenePresent`.
  bool lightScenePresent = false;
  LightScene lightScene{};
  // The infrared camera's scene with faces the host places (FaceScene):
  // the frames of its interface. None unless `faceScenePresent`.
  bool faceScenePresent = false;
  FaceScene faceScene{};
  // What the infrared camera's dot projector falls on (DepthScene): the
  // depth engine's jobs count the depth they find on it. None (bin 0 is
  // 0) unless `depthScenePresent`.
  bool depthScenePresent = false;
  DepthScene depthScene{};
  // The raw scalers' phase-pair outputs with a disparity that follows
  // channel 0's lens (PhaseScene). In focus (phase 0) unless
  // `phaseScenePresent`.
  bool phaseScenePresent = false;
  PhaseScene phaseScene{};
  // Channel 0's stabiliser with its oscillation detection on and its stage
  // stopping at the detector's edge (kStageDetectionArg).
  bool stageDetection = false;
  // Every sensor keeps streaming between its interface's gos, as a sensor
  // does: a standby frame the capture leaves un-armed still comes, with
  // its frame start and end and nothing written (kFreeRunningSensorsArg).
  // Off by default: each frame then comes only after its go.
  bool freeRunningSensors = false;
  // The size of the picture the image's sensor interfaces take as their
  // frames (PatternArg); 0 x 0, the default, leaves the image its own
  // pattern (`kCameraPattern`, 64 x 48) and tells it nothing.
  uint32_t patternWidth = 0, patternHeight = 0;
  // How long the host waits for an answer before the run fails (real
  // time: a safety net against an image that never answers).
  std::chrono::milliseconds patience{10000};
  // The neural-accelerator image to start beside the camera image as the
  // far end of its media bus (empty: none). Both map one memory file of
  // the host's at 0x0300_0000: the endpoint's two rings and the blocks the
  // camera's media bus allocates (its 'EPSM' requests) in its first 4 MiB,
  // the camera's extra heap after them; the host carries each image's
  // doorbell to the other's media-bus read line.
  std::string neuralImage;
  // The program server's stand-in (neural::ProgramPeer) as the far end of
  // the media bus, played by the host on the image's clock, in place of a
  // neural image: the image runs on the host's clock (every wait moves it
  // on 1 ms at a time), the rings and the camera's media-bus blocks lie
  // where they lie for a neural image, and after each settle of the image
  // the stand-in reads what the camera wrote and sends the replies due at
  // the image's time, raising the camera's media-bus read line when it
  // wrote. What the two ends do, and when, is then the same in every run.
  bool programPeer = false;
  // The image on the host's clock (programPeer implies it), and with
  // neuralImage the neural image too, the two in one group: every wait
  // moves both clocks on 1 ms at a time and settles each in turn, so what
  // passes between them, and when, is the same in every run.
  bool hostClock = false;
};

struct CommandReply {
  uint32_t slot = 0;
  uint32_t size = 0;  // the reply length the image gave
  std::vector<uint8_t> record;
  uint16_t Status() const;
};

// A buffer the image handed back on "BUF_T2H": its descriptor's pool id,
// tag and first plane, whether it came in a give (a frame's buffers handed
// over together) rather than a delivery, and each plane's payload (the
// bytes the image wrote into it; 0 for a buffer given back unused), and
// the user data of the block it came in (a frame's give: the frame's
// number in its first u32).
struct ReturnedBuffer {
  uint32_t pool = 0;
  uint64_t tag = 0;
  uint32_t address = 0;
  bool give = false;
  std::vector<uint32_t> payloads;
  std::vector<uint8_t> user;
};

class CameraHost {
 public:
  using Line = std::function<void(std::string const& line)>;

  explicit CameraHost(Line transcript);
  ~CameraHost();

  bool Start(std::string const& executable, CameraOptions const& options, std::string* error);

  // "IO": the record is copied into a host block and sent with the reply
  // length the host wants back. The channel's doorbell is rung unless
  // `ring` is false (a batch rings once, after its last record, so that
  // the image finds every record of it on one doorbell).
  bool Send(std::vector<uint8_t> const& record, uint32_t replyLength, std::string* error, bool ring = true);
  // The replies of every record sent and not yet collected, in slot order.
  // With `serveT2H`, "IO_T2H" is served while they are due, its messages
  // left out of the transcript (the server keeps what they carried): for a
  // record the image answers only after an exchange with the host.
  bool Collect(std::vector<CommandReply>* replies, std::string* error, bool serveT2H = false);
  // Send and Collect of one record; the reply replaces it.
  bool Command(std::vector<uint8_t>* record, uint32_t replyLength, std::string* error, bool serveT2H = false);
  size_t Outstanding() const { return texts_.size(); }
  // How many slots the "IO" ring has (0 before the image opens it): a host
  // that sends a multiple of it leaves the next record in the same slot.
  uint32_t IoSlots();
  void SetPatience(std::chrono::milliseconds patience) { patience_ = patience; }

  // Lends a host buffer of `size` bytes to pool `pool` with `tag`. The
  // image's answer counts the buffers it refused (a pool that holds its
  // limit already, a pool id with no pool, a buffer outside the shared
  // window): given `refused`, the count is written there; a refused buffer
  // stays the host's.
  bool Lend(uint32_t pool, uint32_t tag, uint32_t size, uint32_t* address, std::string* error,
            uint32_t* refused = nullptr);
  // Lends one buffer of `size` bytes per tag (at most 8) to `pool` in one
  // exchange block, on one doorbell; their addresses in tag order.
  bool LendBlock(uint32_t pool, std::vector<uint64_t> const& tags, uint32_t size, std::vector<uint32_t>* addresses,
                 std::string* error, uint32_t* refused = nullptr);
  // Lends one buffer per tag (at most 8) of planes of `planeSizes` bytes
  // (1 to 4, one after the other in one block of host memory) to `pool` in
  // one exchange block; each buffer's plane addresses in tag order.
  bool LendPlanesBlock(uint32_t pool, std::vector<uint64_t> const& tags, std::vector<uint32_t> const& planeSizes,
                       std::vector<std::vector<uint32_t>>* planes, std::string* error, uint32_t* refused = nullptr);
  // Lends one buffer of several planes (their addresses, 1 to 4) to
  // `pool` with `tag` in one exchange block, as a pool of several planes
  // takes its buffers; `quiet` leaves it out of the transcript (a buffer
  // lent again).
  bool LendPlanes(uint32_t pool, uint64_t tag, std::vector<uint32_t> const& planes, std::string* error,
                  bool quiet = false, uint32_t* refused = nullptr);
  // Host memory of `size` bytes, lent to nobody yet (0 when there is none).
  uint32_t Allocate(uint32_t size);
  // Lends a buffer the host lent before and got back (its address and
  // tag), left out of the transcript: how often a host gives its buffers
  // again is its own pace.
  bool LendAgain(uint32_t pool, uint64_t tag, uint32_t address, std::string* error);
  // Takes `count` deliveries from "BUF_T2H", answering each; `quiet` leaves
  // them out of the transcript.
  bool TakeReturned(size_t count, std::vector<ReturnedBuffer>* out, std::string* error, bool quiet = false);

  // "DEBUG": a debug agent record, copied into a host block and sent; its
  // answer (the agent writes it in place) replaces it.
  bool Debug(std::vector<uint8_t>* record, std::string* error);

  // CISP_CMD_SUSPEND, "IO_T2H" served until it is answered (the image
  // sends the trace events it holds first), then the wait for the suspend.
  bool Suspend(std::string* error);
  bool Resume(std::string* error);
  // One of the shared registers the image writes its progress into (6:
  // how far a suspend or a resume got).
  uint32_t Register(unsigned index);

  // Serves "IO_T2H": answers what the server answers and holds the rest;
  // waits until at least `atLeast` messages came (0: one pass). Release
  // lets held messages go (oldest first). `quiet` leaves the messages out
  // of the transcript (the server keeps what they carried).
  bool ServeT2H(std::string* error, size_t atLeast = 0, bool quiet = false);
  // Serves "IO_T2H" as ServeT2H does until a message of `id` came: every
  // other message that comes first or with it (trace batches,
  // notifications) is served and kept too, in whatever order they came.
  bool ServeT2HUntil(uint16_t id, std::string* error, bool quiet = false);
  size_t ReleaseHeld();
  // Moves the image's clock on by `ms` milliseconds, in steps of
  // HostDriver::kServeStep (its kernel counts each tick's interrupt): what
  // the host does when it lets the image's time-outs run while it holds an
  // answer. The image ends each step only once its core has settled at
  // the step's end, however long a loaded machine takes over the frames in
  // it: short steps keep each answer well inside the host's patience.
  bool PassTime(uint64_t ms, std::string* error);
  T2HServer& t2h() { return *t2h_; }

  yomble::FrameworkProcess& image() { return *image_; }
  // True once the launched image has ended (FrameworkProcess::gone).
  bool gone() const { return image_ && image_->gone(); }
  // Ends both images' services and closes their links: how the camera
  // image, then the neural image, ended (FrameworkProcess::Close; empty
  // for a clean exit or an image never started). The host serves neither
  // afterwards.
  std::vector<std::string> Close();

  // With a neural image: its endpoint 0 set over the two rings and its
  // built-in programs installed (the program server's side of the link);
  // false with *error when it refuses.
  bool NeuralEndpointSet(std::string* error);
  // The camera's global endpoint command (0x300a, or 0x300b when `set` is
  // false) for endpoint 0 over the same rings, ringing the camera's
  // doorbell register kCameraDoorbell.
  static constexpr uint32_t kCameraDoorbell = 2, kNeuralDoorbell = 1;
  std::vector<uint8_t> EndpointRecord(bool set) const;
  // Endpoint commands the camera must refuse (status 1, nothing on the
  // rings), each with what is wrong with it: rings outside shared memory
  // or too short, doorbells outside the block or misaligned, endpoint 4.
  struct NamedRecord {
    std::string what;
    std::vector<uint8_t> record;
  };
  std::vector<NamedRecord> MalformedEndpointRecords() const;
  // What either image wrote on the rings since the last call, decoded one
  // message a line ("camera: ..." or "neural: ..."; "ring ..." when a ring
  // reads as corrupt).
  std::vector<std::string> MediaBusTraffic();
  // The neural image's session (null without one).
  neural::NuvoSession* neural() { return neural_.get(); }
  // The program server's stand-in (null without CameraOptions::programPeer):
  // scripts and faults are set on it between the host's waits.
  neural::ProgramPeer* peer() { return peer_.get(); }
  // The image's clock in microseconds (on the host's clock; 0 otherwise).
  uint64_t NowUs();
  // Waits until `done` holds: on the host's clock each step moves the
  // image's clock on 1 ms (the stand-in served after each), bounded by 10 s
  // of it; on real time polled, bounded by the host's patience.
  bool WaitFor(std::function<bool()> const& done);
  // The rings in the memory both images map: the camera writes the first.
  static constexpr uint64_t kRingSize = 0x4000;
  uint32_t CameraWriteRing() const;
  uint32_t CameraReadRing() const { return CameraWriteRing() + static_cast<uint32_t>(kRingSize); }
  uint8_t* Memory(uint64_t address, uint64_t size) { return image_->Memory(address, size); }

  // The sensor hub's model inside the camera image (MotionHubBlock): two
  // rings of kMotionRingSize for each of its three endpoints, in one host
  // block of the shared memory, placed and laid out by the model; false
  // with *error when there is no block or the model refuses them.
  static constexpr uint32_t kMotionRingSize = 0x1000;
  bool MotionHubRings(std::string* error);
  // Lays the rings out again (after a resume: the camera dropped them).
  bool MotionHubLayOut(std::string* error);
  // The announcement (0x4603) of endpoint `e`'s rings: the hub's ring as
  // the camera's reader, the camera's ring as its writer, rung on the
  // hub's doorbell register.
  std::vector<uint8_t> MotionEndpointRecord(uint32_t e) const;
  // Announcements the camera must refuse (status 1, no ring made), each
  // with what is wrong with it: rings outside the shared window, rings
  // overlapping each other or another endpoint's, wrong sizes, unknown
  // endpoints, no doorbell. Endpoint 0 is live when they are sent.
  std::vector<NamedRecord> MalformedMotionEndpointRecords() const;
  // A register of the hub's block (MotionHubBlock offsets).
  uint32_t MotionHub(uint32_t offset);
  bool MotionHubSet(uint32_t offset, uint32_t value);
  // A word of the projector chip model's block (ProjectorModelBlock
  // offsets); 0 without a projector.
  uint32_t ProjectorModel(uint32_t offset);
  // A word of the LED flash chip model's block (LedFlashModelBlock
  // offsets); 0 without the chip.
  uint32_t LedFlashModel(uint32_t offset);
  // A word of the focus scene's block (FocusSceneBlock offsets).
  uint32_t FocusSceneModel(uint32_t offset);
  // Moves the focus scene's in-focus height (micrometres from the plant's
  // neutral height) for the frames taken from now on; false without a
  // scene or for a height outside -500..500 um.
  bool FocusSceneMove(double inFocusUm);
  // A word of the lit scene's block (LightSceneBlock offsets).
  uint32_t LightSceneModel(uint32_t offset);
  // A word of the phase scene's block (PhaseSceneBlock offsets).
  uint32_t PhaseSceneModel(uint32_t offset);
  // The lit scene's light level (8.8 of the radiance placed); false when
  // the image refuses it.
  bool LightLevelSet(uint32_t level);
  // The lit scene's light colour: its red and blue shares against its
  // green (1.0 the green's) for the frames taken from now on; false when
  // the image refuses either (each is written in turn, the red first).
  bool LightColourSet(double red, double blue);
  // A word of the depth scene's block (DepthSceneBlock offsets), and a
  // write of one (its distance or coverage; false when the image refuses
  // it).
  uint32_t DepthSceneModel(uint32_t offset);
  bool DepthSceneSet(uint32_t offset, uint32_t value);
  // A word of the ISP model's block (IspModelBlock offsets).
  uint32_t IspModel(uint32_t offset);
  // The sensor interfaces whose frames stop (IspModelBlock::kHeldInterfaces;
  // false when the image refuses the mask).
  bool SensorFramesHold(uint32_t interfaces);
  // A word of channel 0's actuator block (ActuatorModelBlock offsets), and
  // its thermal shutdown set or cleared (false when the image refuses it).
  uint32_t ActuatorModel(uint32_t offset);
  bool ActuatorShutdownSet(bool on);
  // The stage's scripted oscillation (ActuatorModelBlock::kOscillation).
  bool StageOscillationSet(uint32_t amplitudeUm, uint32_t hz);

 private:
  // A word of a model block of the image (READ_REGISTER; 0 when refused).
  uint32_t ModelWord(uint64_t address);
  void Say(std::string const& line);
  bool Fail(std::string* error, std::string const& what);
  // Runs `step` on the link until it returns true; false past the host's
  // patience (a real-time safety net against a hung image).
  bool Until(std::function<bool(yomble::FrameworkLink&)> const& step);
  // Serves "IO_T2H" until `enough` holds for the messages served so far;
  // `wanted` names what was waited for in the failure.
  bool ServeT2HWhile(std::string* error, bool quiet,
                     std::function<bool(std::vector<T2HServer::Outcome> const&)> const& enough,
                     std::string const& wanted);
  // One pass over "IO_T2H": what came served and answered, the outcomes
  // added to `outcomes` when given; false when the channel is not open.
  bool PumpT2H(yomble::FrameworkLink& link, std::vector<T2HServer::Outcome>* outcomes);
  // The stand-in's turn after the image settled: true when it wrote onto
  // the camera's ring (the read line is then raised).
  bool ServePeer();

  Line transcript_;
  // The memory the host lends the image as its extra heap, mapped in the
  // image right after its shared region; it outlives the image.
  std::unique_ptr<soc::Arena> extraHeap_;
  std::unique_ptr<neural::NuvoSession> neural_;
  // The block handles the host names for the camera's media-bus blocks,
  // which the stand-in resolves.
  std::shared_ptr<yomble::BlockHandles> handles_;
  std::unique_ptr<neural::ProgramPeer> peer_;
  std::unique_ptr<yomble::FrameworkProcess> image_;
  std::unique_ptr<T2HServer> t2h_;
  std::unique_ptr<IoReplyOrder> order_;  // once the channels are open
  std::deque<std::string> texts_;        // of the records awaiting their reply
  uint64_t heapBase_ = 0;
  uint32_t followed_[2] = {};  // how far MediaBusTraffic read each ring
  uint32_t motionRings_ = 0;   // the hub's rings' block (six rings)
  std::chrono::milliseconds patience_{10000};
};

}  // namespace host::camera
