#include "host/camera/camera_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "camera/cisp_command.h"
#include "host/camera/camera_link.h"
#include "host/camera/command_text.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/records.h"
#include "host/yomble/media_bus_commands.h"
#include "host/yomble/media_bus_text.h"
#include "host/yomble/ring_host.h"
#include "host/yomble/services_text.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/buffer_exchange_format.h"

namespace host::camera {

using yomble::FrameworkLink;
using yomble::SlotMessage;

namespace {

constexpr auto kPoll = std::chrono::microseconds(200);
// A debug agent record's header: reserved word, id, status, verbose word.
constexpr uint32_t kDebugHeader = 12;
// The image's shared region: boot block, channel table, then the shared
// window; the host grants blocks from kHeapOffset on, to the region's end
// (the depth filter alone holds some 3.5 MiB of them).
constexpr uint64_t kSharedBase = 0x01000000, kHeapOffset = 0x800000, kHeapSize = 0x1800000;
// The extra heap the image asks for at boot (59 MiB), lent from host memory
// right after the shared region: without it the image's own 15 MiB hold
// only just the objects of four streaming channels.
// The SOC_SPMI description the host hands the image, in the boot area.
constexpr uint64_t kSpmiDescriptionOffset = 0x1800;
// The system-configuration block, after the SPMI description and before
// the channel table at 0x10004.
constexpr uint64_t kSystemConfigurationOffset = 0x2000, kSystemConfigurationRoom = 0xE000;
// The shared region ends at 0x03000000, which is also where the grants from kHeapOffset end
// (0x800000 + 0x1800000 = 0x2000000), so the extra heap can begin there without a gap.
constexpr uint64_t kSharedSize = 0x02000000, kExtraHeapBase = kSharedBase + kSharedSize, kExtraHeapSize = 0x03B00000;
// Shared blocks the first region cannot hold, granted from host memory
// right after the extra heap (the rest of the image's shared window): a
// start at the sensor's full size asks for some 64 MiB of scaler pyramid
// (five luma and five chroma sets of four levels for 4224 x 3184) besides
// its statistics and noise-reduction sets, and the channel's raw buffers
// (as many as it streams with locally, six by default and up to sixteen, of
// some 26 MiB each at 4224 x 3176). What fits the first region keeps the
// address it always had.
constexpr uint64_t kBeyondSize = 0x20000000;
// With a neural image the host's memory file starts with the media bus's
// memory (the neural image's shared window reaches the file's first
// 4 MiB): the two rings, then the camera's media-bus blocks; the extra heap
// follows it.
constexpr uint64_t kMediaBusSize = host::yomble::mbus::kPeerMemorySize, kMediaBusBlocks = 0x10000;
static_assert(kExtraHeapBase == host::yomble::mbus::kPeerMemoryBase, "the file lies where the neural image maps it");
// The camera's media-bus blocks' tag word ('EPSM').
constexpr uint32_t kMediaBusWord = 0x4550534D;

// Zero prints as a bare 0, since the # flag adds no prefix to it.
std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%#llx", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

// The status is the 16-bit word at offset 6, right behind the command id at offset 4. A record too
// short to hold it reads as 0xFFFF.
uint16_t CommandReply::Status() const {
  if (record.size() < 8) return 0xFFFF;
  uint16_t s;
  std::memcpy(&s, record.data() + 6, 2);
  return s;
}

CameraHost::CameraHost(Line transcript) : transcript_(std::move(transcript)) {}

// Close comes first so that the callbacks it clears, which capture this object, are gone before
// the processes they reach into.
CameraHost::~CameraHost() {
  Close();
  image_.reset();
  neural_.reset();
}

std::vector<std::string> CameraHost::Close() {
  // Each image's service relays to the other: both end before either goes.
  if (image_) image_->StopService();
  // The settle callback serves peer_ through this object, so it is dropped once the service has
  // stopped.
  if (image_) image_->OnSettled(nullptr);
  if (neural_) neural_->OnDoorbell(nullptr);
  // The result has two entries, the camera image's and then the neural image's, with an empty
  // string for one that was not started.
  return {image_ ? image_->Close() : std::string(), neural_ ? neural_->Close() : std::string()};
}

void CameraHost::Say(std::string const& line) {
  if (transcript_) transcript_(line);
}

// The result is false whatever the input, so callers can write "return Fail(...)" or "ok ||
// Fail(...)". A null error drops the text.
bool CameraHost::Fail(std::string* error, std::string const& what) {
  if (error) *error = what;
  return false;
}

// The order matters: memory first, then the neural image, the camera process, the grants and
// rings, and the boot last. A false return can leave processes running; they stay with this object
// until Close or the destructor.
bool CameraHost::Start(std::string const& executable, CameraOptions const& options, std::string* error) {
  heapBase_ = kSharedBase + kHeapOffset;
  patience_ = options.patience;
  bool const linked = !options.neuralImage.empty();
  if (linked && options.programPeer) return Fail(error, "a neural image or the program server's stand-in, not both");
  bool const bus = linked || options.programPeer;
  // The program peer implies the host clock even when the option is off: ServePeer hands it the
  // time from NowUs, which is 0 without that clock.
  bool const stepped = options.hostClock || options.programPeer;
  // With a media bus its memory takes the start of the file and pushes the extra heap and the
  // blocks beyond it up by kMediaBusSize. Without one the extra heap ends at 0x03000000 +
  // 0x03B00000 = 0x06B00000, where the blocks beyond begin.
  uint64_t const mediaBus = bus ? kMediaBusSize : 0, extraBase = kExtraHeapBase + mediaBus;
  uint64_t const beyond = extraBase + kExtraHeapSize;
  // One arena holds the media bus, the extra heap and the blocks beyond, back to back, so the
  // offsets computed above apply to a single file.
  extraHeap_ = soc::Arena::Create({{"extra heap", kExtraHeapBase, mediaBus + kExtraHeapSize + kBeyondSize, true, false}},
                                  soc::Arena::Placement::kAnywhere, error);
  if (!extraHeap_) return false;
  std::shared_ptr<yomble::BlockHandles> handles;
  // The neural image or the peer has to find a block under the handle the camera announced, so all
  // of them share this one table.
  if (bus) handles_ = handles = std::make_shared<yomble::BlockHandles>();
  if (linked) {
    // The neural image first, on the same file and handle names: it
    // remaps the blocks the camera announces by their handles.
    neural_ = std::make_unique<neural::NuvoSession>();
    std::string why;
    if (!neural_->Start(options.neuralImage, &why, extraHeap_.get(), handles, stepped))
      return Fail(error, "neural image: " + why);
  }
  // Each sensor left to the image's discovery is a word of the image's
  // command line (the image places the model before its core starts).
  std::vector<std::string> words;
  for (CameraOptions::DiscoverySensor const& d : options.discoverySensors) {
    // A sensor's memory patches follow its own word and name the same bus.
    words.push_back(DiscoverySensorArg(d.channel, d.bus, d.model, d.provisioned, d.interface));
    for (CameraOptions::DiscoverySensor::MemoryPatch const& m : d.memory)
      words.push_back(DiscoveryMemoryArg(d.bus, m.offset, m.bytes));
  }
  if (options.projector.present) words.push_back(ProjectorArg(options.projector.bus, options.projector.ntc));
  if (options.ledFlash.present) words.push_back(LedFlashArg(options.ledFlash.bus, options.ledFlash.revision, options.ledFlash.hot));
  if (options.focusScenePresent) words.push_back(FocusSceneArg(options.focusScene));
  if (options.focusPlant.present) words.push_back(FocusPlantArg(options.focusPlant.bus, options.focusPlant.channel));
  if (options.lightScenePresent) words.push_back(LightSceneArg(options.lightScene));
  if (options.faceScenePresent) words.push_back(FaceSceneArg(options.faceScene));
  if (options.depthScenePresent) words.push_back(DepthSceneArg(options.depthScene));
  if (options.phaseScenePresent) words.push_back(PhaseSceneArg(options.phaseScene));
  if (options.stageDetection) words.push_back(kStageDetectionArg);
  if (options.freeRunningSensors) words.push_back(kFreeRunningSensorsArg);
  if (options.phaseScenePresent && options.phaseScene.tiltUm != 0) words.push_back(PhaseTiltArg(options.phaseScene.tiltUm));
  if (options.patternWidth || options.patternHeight)
    words.push_back(PatternArg(options.patternWidth, options.patternHeight));
  // Both forms get the same memory, handles and words; only the source of the clock differs.
  image_ = stepped
               ? yomble::FrameworkProcess::LaunchOnHostClock(executable, extraHeap_.get(), heapBase_, kHeapSize,
                                                             handles, error, words)
               : yomble::FrameworkProcess::Launch(executable, extraHeap_.get(), heapBase_, kHeapSize, handles, error,
                                                  words);
  if (!image_) return false;
  // The address is captured by value because the callback must not depend on a local of Start.
  image_->OnService([beyond](FrameworkLink& link) { link.GrantBeyond(beyond, kBeyondSize); });
  if (bus) {
    image_->OnService([](FrameworkLink& link) {
      // Blocks asked for under this tag come from the media bus's memory, past its first 0x10000
      // bytes, which are kept for the two rings.
      link.GrantWordFrom(kMediaBusWord, kExtraHeapBase + kMediaBusBlocks, kMediaBusSize - kMediaBusBlocks);
    });
  }
  if (options.programPeer) {
    // "from" is the ring the camera writes and the peer reads, "to" the other way round. Both are
    // initialised before the image boots and before the peer is built on them.
    uint8_t* const from = image_->Memory(CameraWriteRing(), kRingSize);
    uint8_t* const to = image_->Memory(CameraReadRing(), kRingSize);
    if (!from || !to || !yomble::RingInitialise(from, kRingSize) || !yomble::RingInitialise(to, kRingSize))
      return Fail(error, "no room for the media bus's rings");
    // A handle resolves to the block the host granted under it, inside
    // the image's shared memory.
    peer_ = std::make_unique<neural::ProgramPeer>(from, kRingSize, to, kRingSize, [this](uint32_t h, uint64_t* size) {
      uint64_t address = 0;
      // The cast gives both returns the type uint8_t*; a bare nullptr would leave the lambda
      // without one deduced return type.
      if (!handles_->Find(h, &address, size)) return static_cast<uint8_t*>(nullptr);
      return image_->Memory(address, *size);
    });
    image_->OnSettled([this] { return ServePeer(); });
  }
  if (linked && stepped) {
    // Each process is given the same list of both, as two images on stepped clocks have to be run
    // together.
    std::vector<yomble::FrameworkProcess*> const group = {image_.get(), &neural_->process()};
    image_->Group(group);
    neural_->process().Group(group);
  }
  if (linked) {
    // A store to either image's doorbell register raises the other's
    // media-bus read line.
    image_->OnDoorbell([this](uint32_t doorbell) {
      // Only the register of the camera's own doorbell is passed on; a store to another doorbell
      // register has no effect here.
      if (doorbell == yomble::mbus::kRegisterDoorbell + kCameraDoorbell && neural_)
        neural_->Ring(yomble::mbus::kLineDoorbell + neural::NuvoPeer::kNuvoReadLine);
    });
    neural_->OnDoorbell([this](uint32_t doorbell) {
      if (doorbell == yomble::mbus::kRegisterDoorbell + kNeuralDoorbell && image_)
        image_->Ring(yomble::mbus::kLineDoorbell + yomble::mbus::kReadLine);
    });
  }
  // The addresses above come from constants, so an image whose shared region lies elsewhere or has
  // another size is turned away before anything is written for the boot.
  soc::ArenaRegion const* shared = image_->driver().arena().FirstHostShared();
  if (shared == nullptr || shared->physical != kSharedBase || shared->size != kSharedSize)
    return Fail(error, "the image's shared region is not the camera image's");
  // DMA addresses are 32-bit: everything the host shares stays below 4 GiB.
  uint64_t const base = shared->physical, size = beyond + kBeyondSize - base;
  // base + size is the end of the last block area, 0x26B00000 without a media bus. The methods
  // below cut block addresses to 32 bits and rely on this limit.
  if (base + size > (uint64_t{1} << 32)) return Fail(error, "the image's shared memory is not below 4 GiB");
  image_->OnLine([this](std::string const& line) { Say("| " + line); });
  yomble::BootLayout l;
  // Offsets in the boot area: boot block 0x1000, SPMI description 0x1800, configuration and module
  // descriptions 0x2000 to 0xFFFF, channel table 0x10004. Moving one means checking its
  // neighbours.
  l.block = base + 0x1000;
  l.table = base + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  // The boot block and the table lie in the shared memory the host
  // declares: the whole region, the extra heap and the blocks after it.
  l.sharedBase = base;
  l.sharedSize = size;
  l.extraBase = extraBase;
  l.extraSize = kExtraHeapSize;
  l.boardId = options.boardId;
  l.args = options.bootArgs;
  if (options.socSpmi) {
    // After the boot block, well before the channel table.
    uint64_t const at = base + kSpmiDescriptionOffset;
    uint8_t* description = image_->Memory(at, 16);
    if (!description) return Fail(error, "no room for the SPMI description");
    uint64_t const blocks[2] = {CameraOptions::kSpmiConfBlock, CameraOptions::kSpmiRegBlock};
    for (size_t k = 0; k < 2; ++k) {
      // Each 64-bit address is stored as its low word and then its high word.
      uint32_t const words[2] = {static_cast<uint32_t>(blocks[k]), static_cast<uint32_t>(blocks[k] >> 32)};
      std::memcpy(description + 8 * k, words, sizeof words);
    }
    // The list only grows, with zeros in the gap, so arguments the caller gave stay in place. The
    // slot itself is then overwritten.
    if (l.args.size() <= CameraOptions::kSocSpmiArg) l.args.resize(CameraOptions::kSocSpmiArg + 1, 0);
    l.args[CameraOptions::kSocSpmiArg] = static_cast<uint32_t>(at);
  }
  // The boot area's next free byte (16-byte steps).
  uint64_t bootArea = kSystemConfigurationOffset;
  if (!options.systemConfiguration.empty()) {
    size_t const arg = options.systemConfigurationArg;
    if (arg != CameraOptions::kSystemConfigurationArg && arg != CameraOptions::kDualSystemConfigurationArg)
      return Fail(error, "the system-configuration block goes in boot argument 17 or 18, not " + std::to_string(arg));
    uint64_t const at = base + kSystemConfigurationOffset;
    size_t const n = options.systemConfiguration.size();
    // A block larger than the room yields a null pointer and so shares the error path of memory
    // that cannot be reached.
    uint8_t* block = n <= kSystemConfigurationRoom ? image_->Memory(at, n) : nullptr;
    if (!block) return Fail(error, "no room for the system-configuration block");
    std::memcpy(block, options.systemConfiguration.data(), n);
    if (l.args.size() <= arg) l.args.resize(arg + 1, 0);
    l.args[arg] = static_cast<uint32_t>(at);
    // Rounding up to 16 keeps the next block aligned: 20 bytes advance the position by 32.
    bootArea += (n + 15) / 16 * 16;
  }
  bool described[8] = {};
  for (CameraOptions::ModuleDescription const& d : options.moduleDescriptions) {
    // The range test comes first, so described is not indexed past its eight entries. A second
    // description for a channel is refused rather than replacing the first.
    if (d.channel >= 8 || described[d.channel])
      return Fail(error, "no module description for channel " + std::to_string(d.channel) +
                             (d.channel < 8 ? ": it has one" : ": channels 0-7 take one"));
    described[d.channel] = true;
    size_t const n = d.bytes.size();
    uint64_t const end = kSystemConfigurationOffset + kSystemConfigurationRoom;
    // An empty description is refused. bootArea moves in steps of 16 and the room is a multiple of
    // 16, so it cannot pass end and the subtraction cannot wrap.
    uint8_t* block = n && n <= end - bootArea ? image_->Memory(base + bootArea, n) : nullptr;
    if (!block) return Fail(error, "no room for channel " + std::to_string(d.channel) + "'s module description");
    std::memcpy(block, d.bytes.data(), n);
    size_t const arg = CameraOptions::kModuleDescriptionArgs[d.channel];
    if (l.args.size() <= arg) l.args.resize(arg + 1, 0);
    l.args[arg] = static_cast<uint32_t>(base + bootArea);
    bootArea += (n + 15) / 16 * 16;
  }
  std::string args;
  for (size_t k = 0; k < l.args.size(); ++k) args += (k ? ", " : "") + Hex(l.args[k]);
  // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole name is printed.
  Say("host: boots " + executable.substr(executable.rfind('/') + 1) + " with board id " + Hex(options.boardId) +
      " and boot arguments [" + args + "]\n");
  for (CameraOptions::DiscoverySensor const& d : options.discoverySensors)
    Say("host: channel " + std::to_string(d.channel) + " left to the image's discovery, sensor model " + Hex(d.model) +
        " on bus " + std::to_string(d.bus) + (d.provisioned ? ", provisioned" : "") + "\n");
  if (options.projector.present)
    Say("host: the infrared camera's projector on bus " + std::to_string(options.projector.bus) + ", " +
        std::to_string(options.projector.ntc.size()) + " NTC point(s)\n");
  if (options.ledFlash.present)
    Say("host: the LED flash chip on bus " + std::to_string(options.ledFlash.bus) + ", revision " +
        std::to_string(options.ledFlash.revision) + "\n");
  // The server is made before the boot so that it is there for the first pass over IO_T2H. It
  // reaches the image's memory through the lambda, which looks up image_ at each call.
  t2h_ = std::make_unique<T2HServer>([this](uint64_t a, uint64_t s) { return image_->Memory(a, s); },
                                     options.fixtureFolder);
  return image_->Boot(l, error);
}

// Copies the record into a shared block and posts it in an IO slot without waiting. Once sent, the
// block stays with the image until Collect sees the reply. With ring false the record is queued
// without a doorbell, so several can go out on a later one.
bool CameraHost::Send(std::vector<uint8_t> const& record, uint32_t replyLength, std::string* error, bool ring) {
  std::string const text = DescribeCommand(record.data(), static_cast<uint32_t>(record.size()), false);
  bool sent = false;
  uint32_t slot = 0, at = 0;
  image_->OnService([&](FrameworkLink& link) {
    // An empty record still takes a block of one byte, since address 0 stands for a failed
    // allocation.
    at = static_cast<uint32_t>(link.Allocate(record.size() ? record.size() : 1));
    uint8_t* bytes = at ? image_->Memory(at, record.size()) : nullptr;
    if (!bytes) return;
    if (!record.empty()) std::memcpy(bytes, record.data(), record.size());
    yomble::HostChannel* io = link.Channel("IO");
    // The reply order is kept across commands and can only be built once the IO channel exists, so
    // the first Send that finds it does so.
    if (!order_ && io) order_ = std::make_unique<IoReplyOrder>([this](uint64_t a, uint64_t n) { return image_->Memory(a, n); }, *io);
    sent = io && io->Send(at, static_cast<uint32_t>(record.size()), replyLength, &slot);
    if (sent) {
      // The slot is noted before the doorbell rings, so a reply cannot come before its record is
      // known.
      order_->Sent(slot, at, static_cast<uint32_t>(record.size()));
      if (ring) image_->Ring(io->Row().group);
    } else {
      // A record that found no channel or free slot was not handed over, so its block goes back
      // here.
      link.Release(at);
    }
  });
  if (!sent) return Fail(error, "IO: no free slot or host block for " + text);
  // Only records that were sent are listed, so Collect waits for one reply per entry.
  texts_.push_back(text);
  Say("host: IO slot " + std::to_string(slot) + " <- " + text + " (" + std::to_string(record.size()) +
      " bytes, reply " + std::to_string(replyLength) + ")\n");
  return true;
}

// Waits for a reply to each command still listed, oldest first, and appends it to replies. On a
// timeout or fault it stops: replies already gathered stay in the list, and commands not yet
// reached stay in texts_ for a later call.
bool CameraHost::Collect(std::vector<CommandReply>* replies, std::string* error, bool serveT2H) {
  while (!texts_.empty()) {
    std::string fault;
    SlotMessage reply;
    uint32_t address = 0, size = 0;
    IoReplyOrder::Step step = IoReplyOrder::Step::kWaiting;
    bool const got = Until([&](FrameworkLink& link) {
      // The image may hold back its reply until its own messages are answered, so these can be
      // served within the same wait. Their outcomes are dropped.
      if (serveT2H) PumpT2H(link, nullptr);
      step = order_->Poll(&reply, &address, &size, &fault);
      return step != IoReplyOrder::Step::kWaiting;
    });
    if (!got) return Fail(error, "IO: no reply to " + texts_.front());
    texts_.pop_front();
    CommandReply r{reply.slot, reply.size, {}};
    image_->OnService([&](FrameworkLink& link) {
      // The reported length is not taken at its word: a reply of 80 bytes in a block of 64 is
      // copied as 64.
      uint32_t const n = reply.size < size ? reply.size : size;
      uint8_t const* bytes = image_->Memory(address, size);
      if (bytes) r.record.assign(bytes, bytes + n);
      // A record answered somewhere else stays the image's: it may still
      // be written.
      if (step == IoReplyOrder::Step::kReply) link.Release(address);
    });
    // The fault is reported only now, after the block has been read, and this reply is not added
    // to the list.
    if (step == IoReplyOrder::Step::kFault) return Fail(error, fault);
    // A record handed back with reply length 0 carries no reply.
    std::string const text = reply.size ? DescribeCommand(r.record.data(), static_cast<uint32_t>(r.record.size())) +
                                              " (" + std::to_string(reply.size) + " bytes)"
                                        : "handed back with no reply (reply length 0)";
    Say("host: IO slot " + std::to_string(reply.slot) + " -> " + text + "\n");
    if (replies) replies->push_back(std::move(r));
  }
  return true;
}

// Sends one record and overwrites it with its reply. The record keeps its size: a longer reply is
// cut, and a shorter one leaves the tail as it was sent.
bool CameraHost::Command(std::vector<uint8_t>* record, uint32_t replyLength, std::string* error, bool serveT2H) {
  std::vector<CommandReply> replies;
  if (!Send(*record, replyLength, error) || !Collect(&replies, error, serveT2H)) return false;
  // Collect also drains commands sent earlier, so the reply to this record is the last one. The
  // list is not empty, since Send has just added an entry.
  std::vector<uint8_t> const& reply = replies.back().record;
  std::copy_n(reply.begin(), std::min(record->size(), reply.size()), record->begin());
  return true;
}

// Works like Command but on the DEBUG channel, one record at a time and without reply order. The
// record is replaced by what the image left in the same block.
bool CameraHost::Debug(std::vector<uint8_t>* record, std::string* error) {
  uint32_t const size = static_cast<uint32_t>(record->size());
  if (size < kDebugHeader) return Fail(error, "DEBUG: a record of " + std::to_string(size) + " bytes has no header");
  uint64_t at = 0;
  bool sent = false;
  image_->OnService([&](FrameworkLink& link) {
    at = link.Allocate(size);
    uint8_t* bytes = at ? image_->Memory(at, size) : nullptr;
    if (!bytes) return;
    std::memcpy(bytes, record->data(), size);
    sent = link.Send("DEBUG", static_cast<uint32_t>(at), size, 0);
    // The block is released here only if it was not sent; after that it must wait for the answer.
    if (!sent) link.Release(at);
  });
  if (!sent) return Fail(error, "DEBUG: no free slot or host block");
  SlotMessage reply;
  // A channel that is not there counts as no answer yet, so the wait runs on to its limit.
  bool const back = Until([&](FrameworkLink& link) {
    yomble::HostChannel* ch = link.Channel("DEBUG");
    return ch && ch->Reply(&reply);
  });
  if (!back) return Fail(error, "DEBUG: no answer");
  // An answer of another record leaves this one the image's.
  if (reply.address != at || reply.size != size) return Fail(error, "DEBUG: the answer is not the record sent");
  image_->OnService([&](FrameworkLink& link) {
    if (uint8_t const* bytes = image_->Memory(at, size)) std::memcpy(record->data(), bytes, size);
    link.Release(at);
  });
  return true;
}

// Returns 0 as long as the image has no IO channel.
uint32_t CameraHost::IoSlots() {
  uint32_t slots = 0;
  image_->OnService([&](FrameworkLink& link) {
    if (yomble::HostChannel* io = link.Channel("IO")) slots = io->Row().slots;
  });
  return slots;
}

// Repeats step, each time inside a service call, until it returns true. It can run many times, so
// it must bear repetition. On the host clock the process does the waiting and patience_ plays no
// part.
bool CameraHost::Until(std::function<bool(FrameworkLink&)> const& step) {
  if (image_->driver().host_clock())
    return image_->WaitUntil([&] {
      bool done = false;
      image_->OnService([&](FrameworkLink& link) { done = step(link); });
      return done;
    });
  auto const deadline = std::chrono::steady_clock::now() + patience_;
  for (;;) {
    bool done = false;
    image_->OnService([&](FrameworkLink& link) { done = step(link); });
    // Success is tested before the deadline, so step runs at least once and a result on the last
    // pass still counts.
    if (done) return true;
    if (image_->gone() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

namespace {

// The host's account of a BUF_H2T answer: its argument when it is not the
// plain answer, and how many of the buffers the image refused (the
// answer's size word), also handed to `refused` when asked for.
std::string Answered(SlotMessage const& reply, uint32_t* refused) {
  // The caller gets the raw size word, so a block refused unread shows as kBlockUnread and not as
  // a count of buffers.
  if (refused) *refused = reply.size;
  std::string const refusal = reply.size == bufexchange::kBlockUnread ? ", the block refused unread"
                              : reply.size                             ? ", " + std::to_string(reply.size) + " refused"
                                                                       : "";
  return " -> answered" + (reply.argument == bufexchange::kAnswer ? "" : " with argument " + Hex(reply.argument)) +
         refusal;
}

}  // namespace

// Lends one buffer in the plain form, with the tag in the size word and the pool as the argument.
// True means that the image answered, not that it took the buffer; refused tells that. The
// buffer's memory is not released here.
bool CameraHost::Lend(uint32_t pool, uint32_t tag, uint32_t size, uint32_t* address, std::string* error,
                      uint32_t* refused) {
  uint64_t at = 0;
  image_->OnService([&](FrameworkLink& link) { at = link.Allocate(size); });
  if (!at) return Fail(error, "no host memory for a buffer of " + std::to_string(size) + " bytes");
  *address = static_cast<uint32_t>(at);
  SlotMessage reply;
  if (!image_->Request("BUF_H2T", *address, tag, pool, &reply)) return Fail(error, "BUF_H2T: no answer");
  Say("host: BUF_H2T buffer " + Hex(*address) + " (" + std::to_string(size) + " bytes), tag " + Hex(tag) +
      ", pool " + std::to_string(pool) + Answered(reply, refused) + "\n");
  return true;
}

// Posts a buffer that already has its memory, in the same plain form as Lend. This form has room
// for 32 bits of the tag only; LendPlanes carries all 64.
bool CameraHost::LendAgain(uint32_t pool, uint64_t tag, uint32_t address, std::string* error) {
  SlotMessage reply;
  return image_->Request("BUF_H2T", address, static_cast<uint32_t>(tag), pool, &reply) || Fail(error, "BUF_H2T: no answer");
}

// The case of one plane a buffer: LendPlanesBlock does the work, and the first address of each
// buffer is appended to the caller's list.
bool CameraHost::LendBlock(uint32_t pool, std::vector<uint64_t> const& tags, uint32_t size,
                           std::vector<uint32_t>* addresses, std::string* error, uint32_t* refused) {
  std::vector<std::vector<uint32_t>> planes;
  if (!LendPlanesBlock(pool, tags, {size}, &planes, error, refused)) return false;
  for (std::vector<uint32_t> const& p : planes) addresses->push_back(p[0]);
  return true;
}

// Allocates one buffer per tag, describes them all in one block and waits for the answer. As with
// Lend, true does not mean that the image took each buffer, so refused has to be looked at.
bool CameraHost::LendPlanesBlock(uint32_t pool, std::vector<uint64_t> const& tags,
                                 std::vector<uint32_t> const& planeSizes, std::vector<std::vector<uint32_t>>* planes,
                                 std::string* error, uint32_t* refused) {
  if (tags.empty() || tags.size() > bufexchange::kMaxDescriptors)
    return Fail(error, "a block lends 1 to 8 buffers, not " + std::to_string(tags.size()));
  if (planeSizes.empty() || planeSizes.size() > 4)
    return Fail(error, "a buffer has 1 to 4 planes, not " + std::to_string(planeSizes.size()));
  // The sum is 64-bit because four plane sizes can pass 32 bits: four of 0x40000000 would
  // otherwise add up to 0 and be taken for an empty buffer.
  uint64_t total = 0;
  for (uint32_t size : planeSizes) total += size;
  if (total == 0 || total > UINT32_MAX) return Fail(error, "a buffer of " + std::to_string(total) + " bytes");
  yombleInterProcBlock block{};
  block.message.count = static_cast<uint32_t>(tags.size());
  uint64_t at = 0;
  std::vector<std::vector<uint32_t>> made;
  image_->OnService([&](FrameworkLink& link) {
    at = link.Allocate(bufexchange::kBlockSize);
    // Each buffer one block of host memory, its planes one after the other.
    for (size_t k = 0; k < tags.size(); ++k) {
      uint64_t const b = at ? link.Allocate(static_cast<uint32_t>(total)) : 0;
      if (!b) {
        // Clearing the block's address marks the whole request as failed, so a block with only
        // some of its buffers is not sent.
        at = 0;
        return;
      }
      yombleInterProcBuffDescr& d = block.message.descriptors[k];
      std::vector<uint32_t> addresses;
      uint64_t offset = 0;
      for (size_t p = 0; p < planeSizes.size(); ++p) {
        // With plane sizes 4096 and 2048 the planes lie at b and b + 4096, inside one allocation
        // of 6144 bytes.
        d.address[p] = static_cast<uint32_t>(b + offset);
        addresses.push_back(d.address[p]);
        offset += planeSizes[p];
      }
      d.planes = static_cast<uint32_t>(planeSizes.size());
      d.poolId = pool;
      d.tag = tags[k];
      made.push_back(std::move(addresses));
    }
  });
  uint8_t* bytes = at ? image_->Memory(at, bufexchange::kBlockSize) : nullptr;
  if (!bytes) return Fail(error, "no host memory for a block of " + std::to_string(tags.size()) + " buffers");
  // The caller's list is touched only once all allocations have worked. After this point a failed
  // request still leaves the addresses in it.
  for (std::vector<uint32_t>& p : made) planes->push_back(std::move(p));
  std::memcpy(bytes, &block, sizeof block);
  SlotMessage reply;
  if (!image_->Request("BUF_H2T", static_cast<uint32_t>(at), bufexchange::kBlockSize, bufexchange::kBlockForm, &reply))
    return Fail(error, "BUF_H2T: no answer");
  Say("host: BUF_H2T block " + Hex(at) + ": " +
      yomble::DescribeExchangeBlock(bytes, bufexchange::kBlockSize, bufexchange::kBlockForm) + Answered(reply, refused) + "\n");
  // Only the descriptor block goes back, and only after the line above has read it; the buffers
  // stay lent.
  image_->OnService([&](FrameworkLink& link) { link.Release(at); });
  return true;
}

// Returns 0 when no block is granted. The block then belongs to the caller, and nothing in this
// method takes it back.
uint32_t CameraHost::Allocate(uint32_t size) {
  uint64_t at = 0;
  image_->OnService([&](FrameworkLink& link) { at = link.Allocate(size); });
  return static_cast<uint32_t>(at);
}

// Lends one buffer whose planes the caller has already placed, for instance through Allocate or an
// earlier loan. Only the block that describes it is allocated and released here.
bool CameraHost::LendPlanes(uint32_t pool, uint64_t tag, std::vector<uint32_t> const& planes, std::string* error,
                            bool quiet, uint32_t* refused) {
  if (planes.empty() || planes.size() > 4) return Fail(error, "a buffer has 1 to 4 planes, not " + std::to_string(planes.size()));
  yombleInterProcBlock block{};
  block.message.count = 1;
  yombleInterProcBuffDescr& d = block.message.descriptors[0];
  for (size_t k = 0; k < planes.size(); ++k) d.address[k] = planes[k];
  d.planes = static_cast<uint32_t>(planes.size());
  d.poolId = pool;
  d.tag = tag;
  uint64_t at = 0;
  image_->OnService([&](FrameworkLink& link) { at = link.Allocate(bufexchange::kBlockSize); });
  uint8_t* bytes = at ? image_->Memory(at, bufexchange::kBlockSize) : nullptr;
  if (!bytes) return Fail(error, "no host memory for a block");
  std::memcpy(bytes, &block, sizeof block);
  SlotMessage reply;
  if (!image_->Request("BUF_H2T", static_cast<uint32_t>(at), bufexchange::kBlockSize, bufexchange::kBlockForm, &reply))
    return Fail(error, "BUF_H2T: no answer");
  // Called even when quiet, because it also fills refused.
  std::string const answered = Answered(reply, refused);
  if (!quiet)
    Say("host: BUF_H2T block " + Hex(at) + ": " +
        yomble::DescribeExchangeBlock(bytes, bufexchange::kBlockSize, bufexchange::kBlockForm) + answered + "\n");
  image_->OnService([&](FrameworkLink& link) { link.Release(at); });
  return true;
}

// Waits for count messages, not count buffers: a block can carry several buffers or none, so out
// may grow by another number. The messages are answered together once all of them have come.
bool CameraHost::TakeReturned(size_t count, std::vector<ReturnedBuffer>* out, std::string* error, bool quiet) {
  std::vector<SlotMessage> taken;
  for (size_t k = 0; k < count; ++k) {
    SlotMessage m;
    if (!image_->Take("BUF_T2H", &m)) return Fail(error, "BUF_T2H: nothing came back");
    taken.push_back(m);
    // Only a message of exactly the block's size is read. Others are logged and answered but give
    // no buffers.
    uint8_t const* bytes = m.size == bufexchange::kBlockSize ? image_->Memory(m.address, m.size) : nullptr;
    if (!quiet) Say("host: BUF_T2H " + yomble::DescribeExchangeBlock(bytes, bytes ? m.size : 0, m.argument) + "\n");
    if (!bytes) continue;
    yombleInterProcBlock block;
    // The image shares this memory, so the block is copied once and the lengths that are checked
    // are the ones used.
    std::memcpy(&block, bytes, sizeof block);
    // A count above the limit is treated as 0, not cut to the limit, so no descriptor of such a
    // block is used. The user length follows the same rule.
    uint32_t const n = block.message.count <= bufexchange::kMaxDescriptors ? block.message.count : 0;
    uint32_t const user = block.message.userLength <= bufexchange::kMaxUser ? block.message.userLength : 0;
    for (uint32_t d = 0; d < n; ++d) {
      yombleInterProcBuffDescr const& e = block.message.descriptors[d];
      if (!e.planes) continue;
      ReturnedBuffer r{e.poolId, e.tag, e.address[0], block.kind == bufexchange::kKindGive, {},
                       {block.message.user, block.message.user + user}};
      for (uint32_t p = 0; p < e.planes && p < bufexchange::kMaxPlanes; ++p)
        r.payloads.push_back(e.planeWord[p] & bufexchange::kPayloadMask);
      out->push_back(r);
    }
  }
  // Every block goes back in its own slot, on one doorbell.
  bool answered = true;
  image_->OnService([&](FrameworkLink& link) {
    yomble::HostChannel* ch = link.Channel("BUF_T2H");
    // Answer is called before the earlier result is looked at, so one failure does not keep the
    // remaining blocks from being answered, and it still shows in the end.
    for (SlotMessage const& m : taken) answered = ch && ch->Answer(m.address, 0, 0) && answered;
    if (ch && !taken.empty()) image_->Ring(ch->Row().group);
  });
  return answered || Fail(error, "BUF_T2H could not be answered");
}

namespace {

// The start-up's port with the camera image's power-on: a suspended core
// is woken where it waits, never replaced by a fresh one.
class PowerPort : public yomble::LinkPort {
 public:
  explicit PowerPort(HostDriver& driver) : LinkPort(driver, nullptr), driver_(driver) {}
  void PowerOn() override { driver_.RingDoorbell(kPowerOnDoorbell); }

 private:
  HostDriver& driver_;
};

}  // namespace

// Sends the suspend command as a bare header and then waits for the core to go down. A reply alone
// is not enough for success: WaitSuspended must confirm it too.
bool CameraHost::Suspend(std::string* error) {
  std::vector<uint8_t> record(kCIspCmdHeaderSize, 0);
  uint16_t const id = CISP_CMD_SUSPEND;
  std::memcpy(record.data() + 4, &id, 2);
  // Before it answers, the image sends the trace events it still holds
  // and waits for their answer: IO_T2H is served while the reply is due.
  if (!Command(&record, kCIspCmdHeaderSize, error, true)) return false;
  // The port and the start-up object live only for this call; nothing of them is kept for Resume,
  // which makes its own.
  PowerPort port(image_->driver());
  yomble::FrameworkBoot boot(port);
  if (!boot.WaitSuspended()) return Fail(error, "the image did not suspend");
  Say("host: the image suspended (shared register 0 holds the handshake word)\n");
  return true;
}

// Meant for an image that Suspend has put to sleep. The power-on of PowerPort only rings a
// doorbell, so the image goes on with the memory it had.
bool CameraHost::Resume(std::string* error) {
  PowerPort port(image_->driver());
  yomble::FrameworkBoot boot(port);
  Say("host: powers the core on with resume status 1\n");
  if (!boot.Resume(1)) return Fail(error, "the image did not resume");
  Say("host: the image resumed\n");
  return true;
}

uint32_t CameraHost::Register(unsigned index) {
  yomble::LinkPort port(image_->driver(), nullptr);
  return port.ReadRegister(index);
}

// Makes one pass over the image's messages, from inside a service call. False means that the
// channel is not there; a pass that finds no message returns true. One doorbell covers all the
// answers.
bool CameraHost::PumpT2H(FrameworkLink& link, std::vector<T2HServer::Outcome>* outcomes) {
  yomble::HostChannel* ch = link.Channel("IO_T2H");
  if (!ch) return false;
  size_t answered = 0;
  for (T2HServer::Outcome& o : t2h_->Pump(*ch, &answered))
    if (outcomes) outcomes->push_back(std::move(o));
  if (answered) image_->Ring(ch->Row().group);
  return true;
}

// Messages are counted from this call on. With atLeast 0 a single pass is enough, so whatever is
// already waiting gets served.
bool CameraHost::ServeT2H(std::string* error, size_t atLeast, bool quiet) {
  return ServeT2HWhile(error, quiet, [atLeast](std::vector<T2HServer::Outcome> const& outcomes) {
    return outcomes.size() >= atLeast;
  }, std::to_string(atLeast));
}

// Messages with other ids are served and logged along the way. One that came before this call does
// not count.
bool CameraHost::ServeT2HUntil(uint16_t id, std::string* error, bool quiet) {
  char name[16];
  std::snprintf(name, sizeof name, "%#06x", id);
  return ServeT2HWhile(error, quiet, [id](std::vector<T2HServer::Outcome> const& outcomes) {
    for (T2HServer::Outcome const& o : outcomes)
      if (o.id == id) return true;
    return false;
  }, std::string("one of ") + name);
}

bool CameraHost::ServeT2HWhile(std::string* error, bool quiet,
                               std::function<bool(std::vector<T2HServer::Outcome> const&)> const& enough,
                               std::string const& wanted) {
  std::vector<T2HServer::Outcome> outcomes;
  bool open = false;
  auto pass = [&](FrameworkLink& link) {
    // Ends the wait at once when the channel is not there, rather than using up the patience; open
    // then tells this case from success.
    if (!PumpT2H(link, &outcomes)) return true;
    open = true;
    return enough(outcomes);
  };
  bool const came = Until(pass);
  // The outcomes are logged before the result is judged, so a failed wait still shows what came.
  if (!quiet)
    for (T2HServer::Outcome const& o : outcomes) Say("host: " + o.text + "\n");
  if (!open) return Fail(error, "IO_T2H is not open");
  return came || Fail(error, "IO_T2H: " + std::to_string(outcomes.size()) + " message(s) came, not " + wanted);
}

// Answers the messages the server had kept back and returns how many there were. The doorbell
// rings only if there was one, and then ch is known not to be null.
size_t CameraHost::ReleaseHeld() {
  size_t n = 0;
  image_->OnService([&](FrameworkLink& link) {
    yomble::HostChannel* ch = link.Channel("IO_T2H");
    if (ch) n = t2h_->ReleaseHeld(*ch);
    if (n) image_->Ring(ch->Row().group);
  });
  return n;
}

// Moves the image's clock on by ms in steps no longer than kServeStep, so a long span is not
// jumped over in one go. If a step fails, the time of the earlier ones has already passed.
bool CameraHost::PassTime(uint64_t ms, std::string* error) {
  constexpr uint64_t kTicksPerMs = HostDriver::kClockStep, kStepMs = HostDriver::kServeStep / kTicksPerMs;
  for (uint64_t step = 0; ms > 0; ms -= step) {
    step = std::min(ms, kStepMs);
    Reply const moved = image_->driver().AdvanceClock(step * kTicksPerMs);
    if (!moved.ok()) return Fail(error, "the image's clock did not move: " + moved.error());
  }
  return true;
}

// The camera's write ring is the first thing in the media bus's memory, so its address is the
// file's base, 0x03000000.
uint32_t CameraHost::CameraWriteRing() const { return static_cast<uint32_t>(kExtraHeapBase); }

uint64_t CameraHost::NowUs() {
  if (!image_ || !image_->driver().host_clock()) return 0;
  // An advance by 0 ticks moves nothing and only brings back the current count in the first 8
  // bytes. kClockStep ticks are one millisecond, as in PassTime, hence the division by a
  // thousandth of it.
  Reply const r = image_->driver().AdvanceClock(0);
  uint64_t ticks = 0;
  if (r.ok() && r.data.size() >= 8) std::memcpy(&ticks, r.data.data(), 8);
  return ticks / (HostDriver::kClockStep / 1000);
}

// Gives the peer one turn at the current image time. The camera's read line is raised only if the
// peer reports something done, and the result tells the process the same.
bool CameraHost::ServePeer() {
  if (!peer_->Poll(NowUs())) return false;
  image_->Ring(yomble::mbus::kLineDoorbell + yomble::mbus::kReadLine);
  return true;
}

// The counterpart of Until for conditions that need no link: done runs outside a service call. It
// is tested before the deadline, so it is asked at least once.
bool CameraHost::WaitFor(std::function<bool()> const& done) {
  if (image_->driver().host_clock()) return image_->WaitUntil(done);
  auto const deadline = std::chrono::steady_clock::now() + patience_;
  while (!done()) {
    if (image_->gone() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Tells the neural image where the rings are and then has it install its programs. The second
// command is sent only after the first has been accepted, which takes both an answer and status 0.
bool CameraHost::NeuralEndpointSet(std::string* error) {
  if (!neural_) return Fail(error, "no neural image");
  // The program server reads what the camera writes.
  auto set = neural::Command(CDURLO_CMD_IPC_ENDPOINT_SET, 36);
  neural::SetWord(set, 8, 0);
  // Seen from the neural image the rings swap roles: the camera's write ring comes first, as the
  // one to read. EndpointRecord gives the camera the opposite order.
  neural::SetWord(set, 12, CameraWriteRing());
  neural::SetWord(set, 16, static_cast<uint32_t>(kRingSize));
  neural::SetWord(set, 20, CameraReadRing());
  neural::SetWord(set, 24, static_cast<uint32_t>(kRingSize));
  // The doorbell is given as a byte offset, four bytes a doorbell, not as its number.
  neural::SetWord(set, 28, 4 * kNeuralDoorbell);
  Say("host: neural image IPC_ENDPOINT_SET of endpoint 0\n");
  if (!neural_->Command(set) || neural::Status(set) != 0)
    return Fail(error, "the neural image refused its endpoint: " + neural::DescribeReply(set, 36));
  auto programs = neural::Command(CDURLO_CMD_CH_PROPERTY_WRITE, 20);
  neural::SetWord(programs, 12, 1);
  Say("host: neural image CH_PROPERTY_WRITE 0x0001 (its built-in programs)\n");
  if (!neural_->Command(programs) || neural::Status(programs) != 0)
    return Fail(error, "the neural image did not install its programs: " + neural::DescribeReply(programs, 20));
  return true;
}

std::vector<uint8_t> CameraHost::EndpointRecord(bool set) const {
  // The unset record needs no more than the command and endpoint 0.
  std::vector<uint8_t> r = Record(set ? CISP_CMD_IPC_ENDPOINT_SET : CISP_CMD_IPC_ENDPOINT_UNSET, 36);
  if (!set) return r;
  // The words fill offsets 12 to 35: read ring and its size, write ring and its size, doorbell,
  // and a final 1. MalformedEndpointRecords changes them by these offsets, so the two must be kept
  // in step.
  uint32_t const words[] = {CameraReadRing(), static_cast<uint32_t>(kRingSize), CameraWriteRing(),
                            static_cast<uint32_t>(kRingSize), 4 * kCameraDoorbell, 1};
  std::memcpy(r.data() + 12, words, sizeof words);
  return r;
}

std::vector<CameraHost::NamedRecord> CameraHost::MalformedEndpointRecords() const {
  struct Fault {
    char const* what;
    bool set;
    uint32_t offset, value;
  } const faults[] = {
      {"IPC_ENDPOINT_SET, read ring below shared memory", true, 12, 0x00F00000},
      {"IPC_ENDPOINT_SET, a write ring of 128 bytes", true, 24, 128},
      {"IPC_ENDPOINT_SET, doorbell past the doorbell block", true, 28, 4 * 1024},
      {"IPC_ENDPOINT_SET, a misaligned doorbell", true, 28, 6},
      {"IPC_ENDPOINT_UNSET of endpoint 4", false, 8, 4},
  };
  std::vector<NamedRecord> out;
  // Each record starts out well formed and has one word replaced, so a refusal can be put down to
  // that word. A doorbell of 6, for instance, is not a multiple of 4.
  for (Fault const& f : faults) {
    std::vector<uint8_t> r = EndpointRecord(f.set);
    Put<uint32_t>(&r, f.offset, f.value);
    out.push_back({f.what, std::move(r)});
  }
  return out;
}

std::vector<std::string> CameraHost::MediaBusTraffic() {
  std::vector<std::string> out;
  uint32_t const rings[2] = {CameraWriteRing(), CameraReadRing()};
  char const* const who[2] = {"camera: ", "neural: "};
  // followed_ keeps the place reached in each ring, so a call returns only what is new since the
  // last one. The lines come ring by ring, the camera's first, and not in the order of time
  // between the two.
  for (int k = 0; k < 2 && (neural_ || peer_); ++k) {
    yomble::HostRing ring(Memory(rings[k], kRingSize), kRingSize);
    yomble::RingMessage m;
    while (ring.Follow(&followed_[k], &m))
      out.push_back(who[k] + yomble::DescribeMediaBusMessage(m.payload.data(), m.payload.size()));
    if (!ring.Error().empty()) out.push_back(who[k] + ("ring " + ring.Error()));
  }
  return out;
}

// --- The motion hub's rings --------------------------------------------------------

bool CameraHost::MotionHubRings(std::string* error) {
  // The six rings are allocated once and their address is kept, so a second call writes the same
  // layout again without taking more memory.
  if (motionRings_ == 0) {
    image_->OnService([&](FrameworkLink& link) { motionRings_ = static_cast<uint32_t>(link.Allocate(6 * kMotionRingSize)); });
    if (motionRings_ == 0) return Fail(error, "no host block for the motion hub's rings");
  }
  // Endpoint e: the hub's ring, then the camera's.
  for (uint32_t e = 0; e < 3; ++e) {
    // Endpoint 1, for example, has its hub ring at 2 ring sizes past the start and its camera ring
    // at 3. MotionEndpointRecord repeats this sum, and both must agree.
    uint32_t const to = motionRings_ + 2 * e * kMotionRingSize, from = to + kMotionRingSize;
    uint32_t const words[4] = {to, kMotionRingSize, from, kMotionRingSize};
    for (uint32_t k = 0; k < 4; ++k)
      if (!MotionHubSet(MotionHubBlock::kRings + 0x10 * e + 4 * k, words[k]))
        return Fail(error, "the motion hub's block is not there");
  }
  return MotionHubLayOut(error);
}

bool CameraHost::MotionHubLayOut(std::string* error) {
  // The request is written to the control word and the word read back; anything but 0 counts as a
  // refusal.
  if (!MotionHubSet(MotionHubBlock::kControl, MotionHubBlock::kLayOut) || MotionHub(MotionHubBlock::kControl) != 0)
    return Fail(error, "the motion hub refused its rings");
  Say("host: the motion hub's rings laid out at " + Hex(motionRings_) + "\n");
  return true;
}

// Depends on MotionHubRings having run, since the ring addresses are built on motionRings_.
std::vector<uint8_t> CameraHost::MotionEndpointRecord(uint32_t e) const {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 44);
  // The remainder only picks rings that exist, while the endpoint number is stored as given:
  // endpoint 3 gets endpoint 0's rings, so its number is the only thing wrong with it.
  uint32_t const to = motionRings_ + 2 * (e % 3) * kMotionRingSize;
  Put<uint32_t>(&r, 8, e);
  uint32_t const words[] = {to, kMotionRingSize, to + kMotionRingSize, kMotionRingSize, 4 * MotionHubBlock::kDoorbell, 1};
  std::memcpy(r.data() + 20, words, sizeof words);
  return r;
}

// Builds one record for each fault, and like the good ones they need the rings to be allocated.
// The second set-up of endpoint 0 is well formed in itself; it is wrong only if that endpoint is
// already live.
std::vector<CameraHost::NamedRecord> CameraHost::MalformedMotionEndpointRecords() const {
  uint32_t const one = motionRings_ + 2 * kMotionRingSize;  // endpoint 1's rings
  struct Fault {
    char const* what;
    uint32_t endpoint, offset, value;
  } const faults[] = {
      {"endpoint 3", 3, 8, 3},
      {"endpoint 0xFFFFFFFF", 1, 8, 0xFFFFFFFFu},
      {"a second set-up of live endpoint 0", 0, 8, 0},
      {"reader below the shared window", 1, 20, 0x00F00000},
      {"reader at 0", 1, 20, 0},
      {"writer past the shared window", 1, 28, 0xFFFFF000u},
      {"reader of 192 bytes", 1, 24, 192},
      {"reader not whole 64-byte lines", 1, 24, kMotionRingSize - 4},
      {"writer of 128 bytes", 1, 32, 128},
      {"reader over endpoint 0's writer", 1, 20, motionRings_ + kMotionRingSize},
      {"writer over its own reader", 1, 28, one},
      {"writer half over its own reader", 1, 28, one + kMotionRingSize / 2},
      {"writer on endpoint 0's reader", 1, 28, motionRings_},
      {"no doorbell", 1, 36, 0},
      {"doorbell past the doorbell block", 1, 36, 4 * 1024},
      {"doorbell misaligned", 1, 36, 4 * MotionHubBlock::kDoorbell + 2},
  };
  std::vector<NamedRecord> out;
  for (Fault const& f : faults) {
    std::vector<uint8_t> r = MotionEndpointRecord(f.endpoint);
    Put<uint32_t>(&r, f.offset, f.value);
    out.push_back({std::string("MC_LUMBRE_ISP_ENDPOINT_INFO_SET, ") + f.what, std::move(r)});
  }
  return out;
}

uint32_t CameraHost::MotionHub(uint32_t offset) { return ModelWord(MotionHubBlock::kBase + offset); }

uint32_t CameraHost::ProjectorModel(uint32_t offset) { return ModelWord(ProjectorModelBlock::kBase + offset); }
uint32_t CameraHost::LedFlashModel(uint32_t offset) { return ModelWord(LedFlashModelBlock::kBase + offset); }

uint32_t CameraHost::FocusSceneModel(uint32_t offset) { return ModelWord(FocusSceneBlock::kBase + offset); }
bool CameraHost::FocusSceneMove(double inFocusUm) {
  // Written as a negated range so that NaN is refused as well.
  if (!(inFocusUm >= -500.0 && inFocusUm <= 500.0)) return false;
  // The distance goes out in whole nanometres as a signed value in an unsigned register: -12.5
  // becomes -12500, stored as 0xFFFFCF2C.
  int32_t const nm = static_cast<int32_t>(std::lround(inFocusUm * 1000.0));
  return image_->driver().WriteRegister(FocusSceneBlock::kBase + FocusSceneBlock::kInFocusNm, static_cast<uint32_t>(nm)).ok();
}
uint32_t CameraHost::LightSceneModel(uint32_t offset) { return ModelWord(LightSceneBlock::kBase + offset); }
uint32_t CameraHost::PhaseSceneModel(uint32_t offset) { return ModelWord(PhaseSceneBlock::kBase + offset); }
bool CameraHost::LightLevelSet(uint32_t level) {
  return image_->driver().WriteRegister(LightSceneBlock::kBase + LightSceneBlock::kLevel, level).ok();
}
bool CameraHost::LightColourSet(double red, double blue) {
  auto word = [](double share) {
    double const v = share * LightSceneBlock::kUnitShare;
    // A share that is negative, too large or NaN is sent as 0 and not clamped to the nearest
    // limit.
    return v >= 0 && v <= LightSceneBlock::kMostShare ? static_cast<uint32_t>(std::lround(v)) : 0u;
  };
  // Red is written first, and blue is not written if that fails, so a false result can leave one
  // colour changed.
  return image_->driver().WriteRegister(LightSceneBlock::kBase + LightSceneBlock::kRedShare, word(red)).ok() &&
         image_->driver().WriteRegister(LightSceneBlock::kBase + LightSceneBlock::kBlueShare, word(blue)).ok();
}
uint32_t CameraHost::DepthSceneModel(uint32_t offset) { return ModelWord(DepthSceneBlock::kBase + offset); }
bool CameraHost::DepthSceneSet(uint32_t offset, uint32_t value) {
  return image_->driver().WriteRegister(DepthSceneBlock::kBase + offset, value).ok();
}

uint32_t CameraHost::IspModel(uint32_t offset) { return ModelWord(IspModelBlock::kBase + offset); }
bool CameraHost::SensorFramesHold(uint32_t interfaces) {
  return image_->driver().WriteRegister(IspModelBlock::kBase + IspModelBlock::kHeldInterfaces, interfaces).ok();
}

uint32_t CameraHost::ActuatorModel(uint32_t offset) { return ModelWord(ActuatorModelBlock::kBase + offset); }
bool CameraHost::StageOscillationSet(uint32_t amplitudeUm, uint32_t hz) {
  // The frequency takes the upper 16 bits and the amplitude the lower: 50 um at 3 Hz gives
  // 0x00030032.
  uint32_t const word = amplitudeUm == 0 && hz == 0 ? 0 : (hz << 16 | (amplitudeUm & 0xFFFF));
  return image_->driver().WriteRegister(ActuatorModelBlock::kBase + ActuatorModelBlock::kOscillation, word).ok();
}
bool CameraHost::ActuatorShutdownSet(bool on) {
  return image_->driver()
      .WriteRegister(ActuatorModelBlock::kBase + ActuatorModelBlock::kShutdown, on ? 1u : 0u)
      .ok();
}

// Reads one 32-bit word of a model's register block. A failed or short read gives 0, which the
// callers cannot tell from a register that holds 0.
uint32_t CameraHost::ModelWord(uint64_t address) {
  Reply const r = image_->driver().ReadRegister(address);
  uint32_t value = 0;
  if (r.ok() && r.data.size() >= 4) std::memcpy(&value, r.data.data(), 4);
  return value;
}

bool CameraHost::MotionHubSet(uint32_t offset, uint32_t value) {
  // True says only that the write went through. Whether the hub agrees with the value has to be
  // read back, as MotionHubLayOut does.
  return image_->driver().WriteRegister(MotionHubBlock::kBase + offset, value).ok();
}

}  // namespace host::camera
