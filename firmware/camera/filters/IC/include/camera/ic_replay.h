// The capture's replay: recorded frames, each a metadata file and a raw
// file from the host's fixture folder (or two host buffers), pushed
// through the frame path one by one as if a sensor streamed them, looping
// when asked. The replay machine takes one request, keeps a second
// pending while the first runs, and refuses a third and any request while
// a replay loops back.
//
// Names come from the host: they are copied (bounded) when the command
// arrives, and a name that would leave the fixture folder (a ".."
// component, a leading "/"), an empty one, or one whose file name with
// its suffix does not fit the 192-byte file record is refused; file sizes
// are capped. Every end of a replay (its count reached, a stop, a failed
// read or allocation, a buffer request without its buffers) releases the
// sender that waits for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bsp/heap.h"
#include "camera/ic_metadata.h"

class CBuffer;

// What the replay asks of the filter.
class CICReplayHost {
 public:
  virtual ~CICReplayHost() = default;
  virtual char const* Name() const = 0;
  virtual int DbgLevel() const { return 0; }
  // The host's files: a file's size (false: none), and a read of `size`
  // bytes into `buffer` (the bytes read; less or 0xFFFFFFFF on failure).
  virtual bool FileSize(char const* name, uint32_t length, uint32_t* size) = 0;
  virtual uint32_t FileRead(char const* name, uint32_t length, uint8_t* buffer, uint32_t size) = 0;
  // Buffers the host can read and write (null: none).
  virtual uint8_t* Alloc(uint32_t size, uint32_t tag) = 0;
  virtual void Free(uint8_t* buffer, uint32_t tag) = 0;
  // The sender of the replay command waits until the replay ends.
  virtual void Acknowledge() {}
  // The main machine's events (25 resume, 35/32/19 the start, 34 the stop).
  virtual void MainPost(int event) { (void)event; }
  virtual bool Streaming() { return false; }
  // A boot argument of the image (false: none given).
  virtual bool BootArg(unsigned long index, uint32_t* value) {
    (void)index;
    (void)value;
    return false;
  }
};

// The replay command's parameters as the wrapper lays them out (48 bytes
// after the channel and flag): base name, frame count, loop flag, mode,
// explicit metadata name, the two host buffers.
struct sICReplayCommand {
  char const* file;
  uint64_t count;
  uint8_t loop;
  uint8_t pad[3];
  uint32_t mode;  // 0 numbered files, 1 one file pair, 2 host buffers
  char const* meta;
  CBuffer* hostMeta;
  CBuffer* raw;
};
static_assert(sizeof(sICReplayCommand) == 48, "the replay command's parameters");

class CICReplay {
 public:
  static constexpr uint32_t kNameMax = 256, kPathMax = 192;
  static constexpr uint32_t kTagMeta = 0x52504D, kTagRaw = 0x525052;
  static constexpr uint32_t kMetaMax = 32u << 20, kRawMax = 64u << 20;
  // The boot argument and its bit that have a request taken while the
  // channel does not stream read its first frame's metadata at once.
  static constexpr unsigned long kPrepareBootArg = 16;
  static constexpr uint32_t kPrepareBit = 1u << 2;
  enum eState { kIdle = 0, kActive = 1, kPending = 2 };

  explicit CICReplay(CICReplayHost* host) : host(host) {}
  ~CICReplay();

  // Command 192: 0 taken (started, or pending behind the running one),
  // 0xFFFFFFFF refused (a third request, a loop running, no command).
  uint32_t Request(sICReplayCommand const* cmd);
  // The next frame: its metadata read and converted (`sensor` for the
  // conversion), its raw bytes read; `raw`/`rawStride`/`rawRows` (when
  // given) get the rows copied. 0, or -1 when the frame could not be read
  // (the replay has ended then).
  int FrameSetup(sICHostMetaSensor const& sensor, sICHostMetaFrame* out, uint8_t* raw, uint32_t rawStride,
                 uint32_t rawRows);
  // The frame's results into the outgoing host record (`size` bytes) at
  // the frame's go: the fields skipped, or -1 without a frame read.
  long Inject(uint8_t* out, uint64_t size) const;
  // The frame finished: the index moves on (wrapping when looping); at
  // the count the replay ends and a pending request starts.
  void FrameDone();
  // The capture's stop.
  void Stop();

  eState State() const { return state; }
  uint64_t Index() const { return index; }
  uint64_t Count() const { return count; }
  bool Looping() const { return loop != 0; }
  // The file names of the current frame ("" when refused).
  char const* MetaName() const { return metaPath; }
  char const* RawName() const { return rawPath; }
  uint8_t const* Meta() const { return metaData; }
  uint32_t MetaSize() const { return metaSize; }
  uint32_t RawSize() const { return rawSize; }
  // The values the input set-up takes from the metadata.
  uint8_t RawFormat() const { return rawFormat; }
  uint16_t Pack() const { return pack; }
  uint8_t Compand() const { return compand; }
  uint8_t WideRange() const { return wideRange; }
  // Whether a name would stay inside the fixture folder.
  static bool NameSafe(char const* name, uint32_t length);

 private:
  struct sRequest {
    char base[kNameMax] = {};
    char meta[kNameMax] = {};
    uint64_t count = 0;
    uint8_t loop = 0;
    uint32_t mode = 0;
    CBuffer* hostMeta = nullptr;
    CBuffer* raw = nullptr;
    bool valid = false;
  };
  bool Take(sRequest const& r);
  void End();
  bool Names();
  // The current frame's metadata record: the host buffer (mode 2) or its
  // file, read. false when there is none to be had.
  bool MetaRecord(uint8_t** bytes, uint32_t* size);
  // A request taken while the channel does not stream: with boot argument
  // 16's bit 2 the first frame's metadata is read for its input values.
  void Prepare();
  // A file read whole (`exact` 0) or its first `exact` bytes (the file
  // must hold them), at most `max`.
  bool Read(char const* name, uint8_t*& buffer, uint32_t& capacity, uint32_t* size, uint32_t tag, uint32_t max,
            uint32_t exact);

  CICReplayHost* host;
  eState state = kIdle;
  sRequest pending;
  // The running replay.
  char base[kNameMax] = {};
  char meta[kNameMax] = {};
  uint64_t count = 0, index = 0;
  uint8_t loop = 0;
  uint32_t mode = 0;
  CBuffer* hostMeta = nullptr;
  CBuffer* raw = nullptr;
  char metaPath[kPathMax + 1] = {};
  char rawPath[kPathMax + 1] = {};
  uint8_t* metaData = nullptr;
  uint32_t metaCapacity = 0, metaSize = 0;
  uint8_t const* frameMeta = nullptr;  // the current frame's record (file or host buffer)
  uint32_t frameMetaSize = 0;
  uint8_t* rawData = nullptr;
  uint32_t rawCapacity = 0, rawSize = 0;
  uint16_t pack = 0;
  uint8_t compand = 0, wideRange = 0, rawFormat = 0;
  bool started = false;
};

// The host's files through the back channel (`CRPCClient`: file
// information and reads, over the host's remote call 0x7000), buffers
// from the memory the host shares with the image (the framework heap
// without a shared-memory manager).
class CICReplayRpcHost : public CICReplayHost {
 public:
  bool FileSize(char const* name, uint32_t length, uint32_t* size) override;
  uint32_t FileRead(char const* name, uint32_t length, uint8_t* buffer, uint32_t size) override;
  uint8_t* Alloc(uint32_t size, uint32_t tag) override;
  void Free(uint8_t* buffer, uint32_t tag) override;
  bool BootArg(unsigned long index, uint32_t* value) override;
};
