/*
 * Runs the encoder image in a process of its own and drives it through shared memory. Launch()
 * starts the process and Boot() must succeed before commands are sent. Send() copies a record into
 * a slot, posts it on the IO ring and waits, while Poll() empties both rings into the queues that
 * Send(), Wait() and Completions() read. Waiting rests on one counter, raised by each doorbell and
 * log line under the mutex. The remaining functions place pictures and buffers in the shared
 * region, with HevcLayout computing a packing for a given picture size, and read the coded stream
 * back.
 */
#include "host/encoder/encoder_host.h"
#include "host/encoder/handshake.h"

#include <chrono>
#include <cstring>

namespace host::encoder {

namespace {
constexpr auto kPatience = std::chrono::seconds(20);  // a real-time safety net against a hung image
}

std::unique_ptr<EncoderHost> EncoderHost::Launch(std::string const& executable, std::string* error) {
  auto process = yomble::FrameworkProcess::Launch(executable, nullptr, kHeap, kHeapSize, nullptr, error);
  if (!process) return nullptr;
  return std::unique_ptr<EncoderHost>(new EncoderHost(std::move(process)));
}

EncoderHost::EncoderHost(std::unique_ptr<yomble::FrameworkProcess> process) : process_(std::move(process)) {
  // Log lines raise the same counter as doorbells, so that WaitFor() wakes for either and
  // WaitLog() needs no separate signal.
  process_->OnLine([this](std::string const& line) {
    std::lock_guard lock(mutex_);
    log_ += line + "\n";
    ++doorbells_;
    changed_.notify_all();
  });
  process_->OnDoorbell([this](uint32_t) {
    std::lock_guard lock(mutex_);
    ++doorbells_;
    changed_.notify_all();
  });
}

// The handlers above capture `this`; the destructor's body runs while the mutex, the log and the
// counter they use still exist.
EncoderHost::~EncoderHost() { process_->StopService(); }

EncoderBootLayout EncoderHost::DefaultLayout() {
  EncoderBootLayout l;
  l.region = kShared;
  // 32 MiB. HevcLayout::Plan() takes this size as its upper limit, so changing it also changes
  // which pictures fit.
  l.regionSize = 32 << 20;
  l.record = kShared + 0x1000;
  l.table = kShared + 0x10004;
  l.value = 0x25;
  l.words = {0x11, 0x22};
  return l;
}

bool EncoderHost::Boot(std::string* error) { return Boot(DefaultLayout(), error); }

bool EncoderHost::Boot(EncoderBootLayout const& layout, std::string* error) {
  auto handshake = [&](yomble::BootPort& port, HostDriver& driver, uint64_t* table, std::string* why) {
    return EncoderHandshake(port, driver, layout, table, &announce_, why);
  };
  if (!process_->Boot(handshake, error)) return false;
  // A finished handshake is not enough: Boot() succeeds only once this line has appeared in the
  // log.
  if (!WaitLog("KODO: ready")) {
    if (error) *error = "the flow controller did not start";
    return false;
  }
  return true;
}

// Searches the whole log since launch, so text printed before the call counts, and waiting again
// for text already seen returns at once. The predicate locks the mutex itself, which is why
// WaitFor() calls it unlocked.
bool EncoderHost::WaitLog(std::string const& text) {
  return WaitFor([&] {
    std::lock_guard lock(mutex_);
    return log_.find(text) != std::string::npos;
  });
}

std::string EncoderHost::Log() {
  std::lock_guard lock(mutex_);
  return log_;
}

// Moves everything waiting on both rings into completions_ and acks_, then hands out at most one
// acknowledgement, the oldest. Further ones stay queued for later calls. With a null `want` the
// result is false, whatever was collected.
bool EncoderHost::Poll(Ack* want) {
  bool found = false;
  process_->OnService([&](yomble::FrameworkLink& link) {
    yomble::SlotMessage m;
    if (auto* t2h = link.Channel("IO_T2H")) {
      while (t2h->Take(&m)) {
        Completion c;
        uint8_t* bytes = process_->Memory(m.address, m.size);
        if (bytes && DecodeCompletion(bytes, m.size, &c, nullptr)) completions_.push_back(c);
        // Each message is answered, also one that could not be decoded; such a message simply adds
        // no completion.
        t2h->Answer(m.address, m.size, 0);
        process_->driver().RingDoorbell(t2h->Row().group);
      }
    }
    if (auto* io = link.Channel("IO")) {
      while (io->Reply(&m)) {
        Ack a;
        a.address = m.address;
        a.size = m.size;
        // The reply carries only an address and a size; the command's id and tag come from the
        // book. Replies at addresses without an entry are just counted.
        if (book_.Acknowledged(m.address, &a.id, &a.tag))
          acks_.push_back(a);
        else
          ++stray_;
      }
    }
  });
  if (want && !acks_.empty()) {
    *want = acks_.front();
    acks_.pop_front();
    found = true;
  }
  return found;
}

// Runs done() again after each doorbell or log line until it holds, the process is gone or the
// deadline passes. The deadline covers the whole call and is not renewed by a wake-up.
bool EncoderHost::WaitFor(std::function<bool()> done) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // The count is read before done() runs. If it was 7 and a doorbell makes it 8 during the
    // check, the wait below sees the difference and returns at once, so the wake-up is not lost.
    uint64_t seen = doorbells_;
    lock.unlock();
    bool ok = done();
    lock.lock();
    if (ok) return true;
    // The image's end comes as a line too (FrameworkProcess::OnLine).
    if (process_->gone() || !changed_.wait_until(lock, deadline, [&] { return doorbells_ != seen; })) return false;
  }
}

// Posts a record and waits for an acknowledgement. `size` replaces the posted length when it is
// not 0, so the length announced can differ from the bytes copied. On false, LastError's text is
// in lastError_ and *ack is untouched.
bool EncoderHost::Send(const Record& record, Ack* ack, uint32_t size) {
  const bool large = record.Size() > kRecordSlot;
  if (record.Size() > kLargeRecordSize) {
    lastError_ = "the record is larger than any slot";
    return false;
  }
  // Small records rotate through kRecordSlots slots, while larger ones share a single slot, which
  // therefore holds one record at a time.
  uint64_t at = large ? kLargeRecord : kRecords + (nextRecord_++ % kRecordSlots) * kRecordSlot;
  const uint64_t slot = large ? kLargeRecordSize : kRecordSlot;
  uint8_t* bytes = process_->Memory(at, slot);
  if (!bytes) {
    lastError_ = "the record slot is not shared memory";
    return false;
  }
  // The whole slot is cleared, not just the record's length, so that a posted length above the
  // record's size covers zeros rather than an older record.
  std::memset(bytes, 0, slot);
  std::memcpy(bytes, record.bytes.data(), record.Size());
  uint32_t posted = size ? size : record.Size();
  // Entered in the book before posting, because Poll() can match a reply only to an address that
  // is already there.
  book_.Posted(at, davev::Get16(bytes, davev::kOffId), davev::Get32(bytes, davev::kOffTag));
  bool sent = false;
  process_->OnService([&](yomble::FrameworkLink& link) {
    sent = link.Send("IO", static_cast<uint32_t>(at), posted, posted);
  });
  if (!sent) {
    lastError_ = "the IO ring took no record";
    return false;
  }
  Ack got;
  bool ok = WaitFor([&] { return Poll(&got); });
  if (!ok) lastError_ = "no acknowledgement came";
  if (ok && ack) *ack = got;
  return ok;
}

// Posts without waiting and without an entry in book_; Poll() adds a reply at an address with no
// entry to stray_ instead of queueing it.
bool EncoderHost::SendOnly(const Record& record) {
  uint64_t at = kRecords + (nextRecord_++ % kRecordSlots) * kRecordSlot;
  uint8_t* bytes = process_->Memory(at, kRecordSlot);
  if (!bytes) return false;
  std::memcpy(bytes, record.bytes.data(), record.Size());
  bool sent = false;
  process_->OnService([&](yomble::FrameworkLink& link) {
    sent = link.Send("IO", static_cast<uint32_t>(at), record.Size(), record.Size());
  });
  return sent;
}

// n counts the completions queued now, including older ones not yet taken: with two left over,
// Wait(3) returns after one more. Completions() empties the queue and so restarts the count.
bool EncoderHost::Wait(size_t n) {
  return WaitFor([&] {
    Poll(nullptr);
    return completions_.size() >= n;
  });
}

std::vector<Completion> EncoderHost::Completions() {
  Poll(nullptr);
  std::vector<Completion> out(completions_.begin(), completions_.end());
  completions_.clear();
  return out;
}

bool EncoderHost::HoldStages(bool on) {
  return process_->driver().WriteRegister(kHoldRegister, on ? 1 : 0).status == LinkStatus::kOk;
}

bool EncoderHost::FailNextDma() {
  return process_->driver().WriteRegister(kDmaFaultRegister, 1).status == LinkStatus::kOk;
}

// *us is written only when the read succeeded and returned at least four bytes.
bool EncoderHost::ModelMicroseconds(uint32_t* us) {
  const Reply r = process_->driver().ReadRegister(kModelTimeRegister);
  if (r.status != LinkStatus::kOk || r.data.size() < 4) return false;
  std::memcpy(us, r.data.data(), 4);
  return true;
}

// Slots repeat every kCodedHeaderSlots, so i and i + kCodedHeaderSlots share an address and the
// earlier header must be read first. Clearing matters because CodedSlices() stops at the first
// slice record of size zero.
uint32_t EncoderHost::CodedHeader(uint32_t i) {
  uint64_t at = kCodedHeaders + (i % kCodedHeaderSlots) * kCodedHeaderSlot;
  if (uint8_t* b = process_->Memory(at, davev::kCodedHeaderSize)) std::memset(b, 0, davev::kCodedHeaderSize);
  return static_cast<uint32_t>(at);
}

uint32_t EncoderHost::HeaderBuffer() {
  if (uint8_t* b = process_->Memory(kHeaderBuffer, kHeaderBufferSize)) std::memset(b, 0, kHeaderBufferSize);
  return static_cast<uint32_t>(kHeaderBuffer);
}

std::vector<uint8_t> EncoderHost::ReadMemory(uint64_t address, uint32_t size) {
  const uint8_t* b = process_->Memory(address, size);
  return b ? std::vector<uint8_t>(b, b + size) : std::vector<uint8_t>();
}

// Converts planar 4:2:0 to a luma plane followed by one plane of interleaved U and V, and
// describes both in *buffers. `room` is the output buffer's size, and it must also be at least the
// size of the raw picture. On false, nothing has been written.
bool EncoderHost::PutPicture(const uint8_t* yuv, uint32_t width, uint32_t height, uint64_t source, uint64_t output,
                             uint32_t room, AvcFrameBuffers* buffers) {
  const uint64_t luma = uint64_t(width) * height, chroma = luma / 2;
  uint8_t* to = process_->Memory(source, luma + chroma);
  uint8_t* out = process_->Memory(output, room);
  if (!to || !out || luma + chroma > room) return false;
  std::memcpy(to, yuv, luma);
  // For 64x32 the luma is 2048 bytes, U starts at 2048 and V at 2560, 512 bytes each. A chroma row
  // is 32 pairs, which is why its stride equals the width.
  const uint8_t* u = yuv + luma;
  const uint8_t* v = u + luma / 4;
  for (uint64_t i = 0; i < luma / 4; ++i) {
    to[luma + 2 * i] = u[i];
    to[luma + 2 * i + 1] = v[i];
  }
  std::memset(out, 0, room);
  buffers->luma = static_cast<uint32_t>(source);
  buffers->lumaStride = width;
  buffers->chroma = static_cast<uint32_t>(source + luma);
  buffers->chromaStride = width;
  buffers->output = static_cast<uint32_t>(output);
  buffers->outputSize = room;
  return true;
}

bool EncoderHost::PutSource(const uint8_t* yuv, uint32_t width, uint32_t height, AvcFrameBuffers* buffers) {
  return PutPicture(yuv, width, height, kSourceBuffer, kCodedBuffer, kFrameBufferSize, buffers);
}

std::vector<uint8_t> EncoderHost::CodedSlices(uint32_t codedHeader, const AvcFrameBuffers& buffers) {
  // Slice data only from the frame's output buffer.
  const HostBytes memory = [&](uint64_t address, uint32_t size) -> const uint8_t* {
    // The first test keeps the subtraction from wrapping. With output 0x1000 and outputSize 0x100,
    // a slice at 0x10F0 of 0x20 bytes ends at 0x110 and is refused, which makes the whole result
    // empty.
    const bool data = address >= buffers.output && address - buffers.output + size <= buffers.outputSize;
    return address == codedHeader || data ? process_->Memory(address, size) : nullptr;
  };
  return host::encoder::CodedSlices(memory, codedHeader, buffers.output, false);
}

// Unlike the H.264 form, this one also allows reads from the slice header buffers, because the
// joined stream takes each slice's header from there.
std::vector<uint8_t> EncoderHost::HevcCodedSlices(uint32_t codedHeader, const HevcFrameBuffers& buffers) {
  const HostBytes memory = [&](uint64_t address, uint32_t size) -> const uint8_t* {
    const bool data = address >= buffers.output && address - buffers.output + size <= buffers.outputSize;
    const bool header = address >= buffers.headerBuffers &&
                        address - buffers.headerBuffers + size <= uint64_t(davev::kSliceRecords) * buffers.headerBufferSize;
    return address == codedHeader || data || header ? process_->Memory(address, size) : nullptr;
  };
  return host::encoder::CodedSlices(memory, codedHeader, buffers.output, true);
}

bool EncoderHost::PutHevcSource(const uint8_t* yuv, uint32_t width, uint32_t height, HevcFrameBuffers* buffers) {
  if (!PutSource(yuv, width, height, buffers)) return false;
  // PutSource() has just set outputSize to the full frame buffer, so this smaller value has to
  // come after it.
  buffers->outputSize = 2 * kHevcTemporarySize;
  buffers->temporary[0] = static_cast<uint32_t>(kHevcTemporary);
  buffers->temporary[1] = static_cast<uint32_t>(kHevcTemporary + kHevcTemporarySize);
  buffers->temporarySize = kHevcTemporarySize;
  buffers->headerBuffers = static_cast<uint32_t>(kHevcSliceHeaders);
  buffers->headerBufferSize = kHevcSliceHeaderSize;
  return true;
}

// Slot i: a quarter of the source buffer, and a quarter of the coded
// buffer for its output (half of the quarter) and the engines' temporary
// buffers (a quarter of it each); its slice headers in a quarter of theirs.
bool EncoderHost::PutHevcSource(const uint8_t* yuv, uint32_t width, uint32_t height, uint32_t slot,
                                HevcFrameBuffers* buffers) {
  constexpr uint32_t kSlot = kFrameBufferSize / kHevcFrameSlots;
  if (slot >= kHevcFrameSlots ||
      !PutPicture(yuv, width, height, kSourceBuffer + slot * kSlot, kCodedBuffer + slot * kSlot, kSlot / 2, buffers))
    return false;
  const uint64_t temporary = kCodedBuffer + slot * kSlot + kSlot / 2;
  buffers->temporary[0] = static_cast<uint32_t>(temporary);
  buffers->temporary[1] = static_cast<uint32_t>(temporary + kSlot / 4);
  buffers->temporarySize = kSlot / 4;
  constexpr uint32_t kHeaders = kHevcTemporary - kHevcSliceHeaders;
  buffers->headerBuffers = static_cast<uint32_t>(kHevcSliceHeaders + slot * (kHeaders / kHevcFrameSlots));
  buffers->headerBufferSize = kHevcSliceHeaderSize;
  return true;
}

namespace {
// Rounds up to 4 KiB: 1 becomes 4096, 4096 stays and 0 stays 0.
uint64_t Pages(uint64_t bytes) { return (bytes + 0xFFF) & ~uint64_t(0xFFF); }
constexpr uint32_t kCtuBytes = 1600;  // a PCM CTU's samples (1,536) and its syntax
constexpr uint32_t kSegmentHeaders = 64;
}  // namespace

// Room for half of the CTU rows, with an odd row rounded up. 1920x1080 has 60 columns and 34 rows,
// so 17 * 60 * 1600 = 1,632,000 bytes.
uint64_t HevcEngineBytes(uint32_t width, uint32_t height) {
  const uint64_t columns = (uint64_t(width) + 31) / 32, rows = (uint64_t(height) + 31) / 32;
  return (rows + 1) / 2 * columns * kCtuBytes;
}

uint64_t HevcOutputBytes(uint32_t width, uint32_t height) { return 2 * HevcEngineBytes(width, height) + 64; }

// Packs n frame slots, then five reconstruction pictures, eight entropy buffers and the
// low-resolution pictures, starting right after the coded headers. Returns whether n is not 0 and
// all of it ends within the shared region. The fields are filled either way, so use them only
// after true.
bool HevcLayout::Plan(uint32_t w, uint32_t h, uint32_t n) {
  width = w, height = h, slots = n;
  const uint64_t w32 = (w + 31) & ~31u, h32 = (h + 31) & ~31u, columns = w32 / 32, rows = h32 / 32;
  sourceSize = uint32_t(uint64_t(w) * h * 3 / 2);
  temporarySize = uint32_t(HevcEngineBytes(w, h) + 64);
  outputSize = uint32_t(HevcOutputBytes(w, h));
  // For a width of 1920, 7804 is cut to 7680, then 7872 to 7680 again. With a height of 1080 the
  // row count is (68 + 3) / 4 = 17, so one picture takes 130,560 bytes.
  const uint64_t lowResStride = ((((4 * uint64_t(w) + 124) & ~127u) + 192) & ~255u);
  lowResSize = uint32_t(lowResStride * (((((h + 31) >> 4) & ~1u) + 3) / 4));
  slotBase = EncoderHost::kCodedHeaders + uint64_t(EncoderHost::kCodedHeaderSlots) * EncoderHost::kCodedHeaderSlot;
  slotSize = Pages(sourceSize) + Pages(outputSize) + 2 * Pages(temporarySize) +
             Pages(kSegmentHeaders * EncoderHost::kHevcSliceHeaderSize);
  reconSize = uint32_t(Pages(w32 * h32 * 3 / 2));
  entropySize = uint32_t(Pages(32 + columns * rows));
  recon = slotBase + n * slotSize;
  entropy = recon + 5 * uint64_t(reconSize);
  lowRes = entropy + 8 * uint64_t(entropySize);
  return n > 0 && lowRes + kLowResPictures * Pages(lowResSize) <=
                      EncoderHost::kShared + EncoderHost::DefaultLayout().regionSize;
}

void HevcLayout::Into(InitParams* p) const {
  p->reconBuffers = uint32_t(recon);
  p->reconStep = reconSize;
  p->entropyBuffers = uint32_t(entropy);
  p->entropySize = entropySize;
}

// Walks through the slot in the order Plan() summed it: source, output, two temporary buffers,
// slice headers. Both places must round with Pages() alike, or a slot would run into the next. For
// 1920x1080 the output starts 3,112,960 bytes into the slot.
bool EncoderHost::PutHevcSource(const uint8_t* yuv, const HevcLayout& l, uint32_t slot, HevcFrameBuffers* buffers) {
  if (slot >= l.slots) return false;
  uint64_t at = l.slotBase + slot * l.slotSize;
  const uint64_t source = at, output = at + Pages(l.sourceSize);
  if (!PutPicture(yuv, l.width, l.height, source, output, l.outputSize, buffers)) return false;
  at = output + Pages(l.outputSize);
  for (uint32_t k = 0; k < 2; ++k, at += Pages(l.temporarySize)) buffers->temporary[k] = uint32_t(at);
  buffers->temporarySize = l.temporarySize;
  buffers->headerBuffers = uint32_t(at);
  buffers->headerBufferSize = kHevcSliceHeaderSize;
  return true;
}

// Frames kLowResPictures apart share a buffer, so a picture is overwritten once that many newer
// ones have been placed.
uint32_t HevcLayout::LowRes(uint32_t frame) const {
  return uint32_t(lowRes + (frame % kLowResPictures) * Pages(lowResSize));
}

// The fixed-address counterpart of HevcLayout::Into(): both fill the fields from which Init()
// derives its buffer lists.
void EncoderHost::HevcBuffers(InitParams* p) {
  p->reconBuffers = static_cast<uint32_t>(kHevcRecon);
  p->reconStep = kHevcReconStep;
  p->entropyBuffers = static_cast<uint32_t>(kHevcEntropy);
  p->entropySize = kHevcEntropySize;
}

// Gives zeros when the address is not shared memory, which a caller cannot tell from a header that
// really holds zeros.
void EncoderHost::ReadCodedHeader(uint32_t address, uint32_t* frame, uint32_t* type) {
  const uint8_t* b = process_->Memory(address, davev::kCodedHeaderSize);
  *frame = b ? davev::Get32(b, davev::kCodedFrameNumber) : 0;
  *type = b ? davev::Get32(b, davev::kCodedFrameType) : 0;
}

}  // namespace host::encoder
