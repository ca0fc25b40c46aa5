#include "scenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <atomic>
#include <mutex>
#include <set>
#include <optional>
#include <thread>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/pattern.h"
#include "host/camera/preview_png.h"
#include "host/camera/records.h"

namespace isphost {

namespace {

using host::camera::CameraHost;
using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;

// A global command with one u32 parameter at offset 8.
std::vector<uint8_t> Global(uint16_t id, uint32_t word, uint32_t size = 12) {
  return host::camera::Word(id, word, size);
}

// The image's start-up report names a host address and the time the image
// was linked: neither goes into the transcript.
std::string Stable(std::string line) {
  if (line.find("Linked on :") != std::string::npos) return "| [print]   Linked on : (the image's link time)\n";
  // The host's shared-memory grants: the host's own record blocks come
  // from the same allocator in real time, so where a grant lands depends
  // on when the host's records come and go; its size and tag do not.
  size_t const granted = line.find("SHAREDMALLOC");
  size_t const arrow = line.find(" -> 0x");
  if (granted != std::string::npos && arrow != std::string::npos && arrow > granted)
    return line.substr(0, arrow) + " -> granted\n";
  size_t const tlb = line.find("[TLB base ");
  if (tlb != std::string::npos) line = line.substr(0, tlb) + "[TLB base: a host address]\n";
  // The controller stamps each command with the ISP time code, whose
  // clock runs on while the image waits for the host: the host's pace.
  size_t const stamp = line.find("[ISP: "), stampEnd = line.find(']', stamp);
  if (stamp != std::string::npos && stampEnd != std::string::npos)
    line = line.substr(0, stamp) + "[ISP: its time]" + line.substr(stampEnd + 1);
  // A capture stopped from standby gets no frame and ends its stop on its
  // frame-done time-out, which logs the sensor's last events and the
  // time-out on the image's clock: when the channel started on it is the
  // host's pace.
  for (std::string const& mark : {std::string("ts: ["), std::string("Aborting @")}) {
    size_t const at = line.find(mark);
    size_t const end = at == std::string::npos ? at : line.find_first_not_of("0123456789.", at + mark.size());
    if (at != std::string::npos && end != std::string::npos)
      line = line.substr(0, at + mark.size()) + "its time" + line.substr(end);
  }
  if (size_t const at = line.find("Frame done timeout! rvsync"), time = line.find(" @", at);
      at != std::string::npos && time != std::string::npos && line.find(" uS", time) != std::string::npos)
    line = line.substr(0, time) + " @its time" + line.substr(line.find(" uS", time));
  // The time profile's entries on the same clock: their times since the
  // profile's start are the image's, their time codes are not (nor the
  // first entry's step from the ring slot before it).
  if (line.find("  Profiling: start #") != std::string::npos) {
    size_t const open = line.find(" ("), end = line.find(" end #");
    size_t const open2 = line.find(" (", end), close2 = line.find(')', open2);
    if (open != std::string::npos && end != std::string::npos && open2 != std::string::npos && close2 != std::string::npos)
      line = line.substr(0, open) + line.substr(end, open2 - end) + line.substr(close2 + 1);
  }
  size_t const entry = line.find("EVT#"), at = line.find(" @ 0x", entry), diff = line.find(", diff:", at);
  if (entry != std::string::npos && at != std::string::npos && diff != std::string::npos) {
    line = line.substr(0, at) + line.substr(diff);
    size_t const delta = line.find(", delta:");
    if (line.compare(entry, 6, "EVT#0:") == 0 && delta != std::string::npos) line = line.substr(0, delta) + "\n";
  }
  return line;
}

// The image's lines, shown only up to a line the scenario waits for, so
// that where they fall among the host's lines never depends on timing.
// The host library's own lines about the image (its shared-memory grants,
// protocol errors) come from its service, whose timing against the image's
// log records varies: they are shown at the end of the step they were
// served in. Each step ends on an image line that follows all of the
// step's requests, and the next step's requests wait for the host's next
// records.
class ImageLog {
 public:
  void Add(std::string const& line) {
    // A doorbell the host rang for an answer the image had already taken
    // by spinning on its ring: when one falls so depends on the host's
    // timing, and it says nothing about the image's work.
    if (line.find("doorbell with nothing in the ring") != std::string::npos) return;
    // The exposure engine's note that a frame came without the exposure it
    // was taken with (no decision has reached the sensor yet): where its
    // filter's task gets to the frame against the host's next command is the
    // host's pace.
    if (line.find("input meta is invalid!") != std::string::npos) return;
    // How many exposure decisions a camera still has queued when it is
    // stopped right after its start is the host's pace too: the exposure
    // filter's task posts them against the host's stop.
    if (line.find(" pending AE Updates at stop") != std::string::npos) return;
    // Whether the exposure filter still takes a frame at the stop whose
    // metadata is a decision behind its own count is the host's pace as
    // well: the stop comes in against the frames in flight.
    if (line.find("No AE Update! curCounter ") != std::string::npos) return;
    // At a channel's stop the exposure filter may still get the statistics
    // of a frame the stop caught, which it refuses once the channel's tiles
    // are gone, and the lens driver may still move the lens for a frame it
    // had, with no processing window left to take the rows from: whether a
    // frame was caught is the host's pace.
    if (line.find("statistics of 0x0 tiles at ") != std::string::npos) return;
    if (line.find("Image height is reported 0!") != std::string::npos) return;
    // A stream's first frame resumes its lens (out of the standby of the
    // last stop's park) a frame after that frame's readout, which the lens
    // driver notes: whether a camera stopped right after its start got as
    // far as that frame on the lens controller's task is the host's pace.
    if (line.find("deltaTimeFromStartOfFrame > usPerFrame") != std::string::npos) return;
    // The noise model says once that it has no table for the simulated
    // sensor, when the first frame asks for one: which frame that is, and
    // so in which step, is the host's pace.
    if (line.find("No matched sensor found for ID=") != std::string::npos) return;
    // A camera streaming while the host lends it no metadata buffer has no
    // statistics memory for its frames: each is dropped by the statistics
    // filter, and the exposure filter may refuse the empty statistics of
    // one in flight. How many frames run between two host commands is the
    // host's pace.
    if (unlent_ && (line.find("frame dropped: statistics memory of 0 bytes") != std::string::npos ||
                    line.find(" tiles at ") != std::string::npos))
      return;
    std::lock_guard lock(mutex_);
    // While channels stream, how many of the host's buffers a channel still
    // holds when it is told to return them is the host's pace.
    size_t const returned = line.find(" host buffer(s) returned");
    size_t const colon = line.rfind(": ", returned);
    if (maskReturns_ && returned != std::string::npos && colon != std::string::npos) {
      lines_.push_back(line.substr(0, colon) + ": the host buffers it held returned\n");
      changed_.notify_all();
      return;
    }
    // A camera stopped soon after its start says so, with the time it ran
    // and its frames: whether it was soon enough is the host's pace.
    if (line.find("very short start-stop") != std::string::npos) return;
    if (line.rfind("| [host]", 0) == 0 || line.rfind("| protocol:", 0) == 0)
      served_.push_back(Stable(line));
    else
      lines_.push_back(Stable(line));
    changed_.notify_all();
  }
  // Waits for the next line holding `marker` and shows every line up to
  // it; false when it does not come within the host's patience or the
  // image has ended (`gone`, looked at as each line comes: the image's
  // end comes as a line too).
  bool ShowThrough(std::string const& marker, Say const& say, std::function<bool()> const& gone) {
    std::unique_lock lock(mutex_);
    auto const found = [&] {
      for (size_t k = 0; k < lines_.size(); ++k)
        if (lines_[k].find(marker) != std::string::npos) return k + 1;
      return size_t{0};
    };
    size_t n = 0;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return (n = found()) != 0 || gone(); });
    if (n == 0) return false;
    for (size_t k = 0; k < n; ++k) say(lines_[k]);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(n));
    return true;
  }
  // The host's service lines of the step that ends.
  // Frames without host metadata buffers from now on (above).
  void Unlent(bool on) { unlent_ = on; }
  void MaskReturns(bool on) {
    std::lock_guard lock(mutex_);
    maskReturns_ = on;
  }
  void ShowServed(Say const& say) {
    std::lock_guard lock(mutex_);
    for (std::string const& line : served_) say(line);
    served_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_, served_;
  bool maskReturns_ = false;
  std::atomic<bool> unlent_{false};
};

CommandReply Reply(std::vector<uint8_t> const& record) {
  CommandReply r;
  r.record = record;
  return r;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The steps of the two sessions, in the order they run.
constexpr Step kScenarioSteps[] = {
    {"1", "start-up: board id and boot arguments, the camera powered on"},
    {"2", "queries and settings before CISP_CMD_START"},
    {"2a", "the host's I2C on camera bus 0: the sensor's register written and read back, its identity"},
    {"3", "channel commands before CISP_CMD_START: rejected, not ready, or run early"},
    {"4", "CISP_CMD_START mode 1, channels 0 and 1: each channel's lens shading and tone curve made and set up"},
    {"5", "channel 0 through its states, one reply per record"},
    {"6", "host buffers lent to channel 0's pool, handed back by CISP_CMD_CH_BUFFER_RETURN"},
    {"7", "a frame through the flow graph: the host's metadata back on BUF_T2H, the preview at the buffer return, twice"},
    {"7b", "channel 0's camera streams 30 frames of the pattern on virtual time: each frame's host metadata, preview and raw image back on BUF_T2H, the host lending them again"},
    {"7c", "channels 0 and 1 stream at once and stop wherever their frames are: no buffer lost"},
    {"7a", "channel commands on channel 0: configuration, exposure, white balance, sensor, keys and registers"},
    {"8", "global commands: replies in place, short records refused"},
    {"9", "CISP_CMD_STOP mode 0, then a start of all four channels on the workers, and a stop"},
    {"10", "the image's back-channel requests on IO_T2H"},
    {"10a", "the sensor hub's motion rings: announced for endpoints 0-2, malformed ones refused, the rate read and set while the samples come every 5 ms"},
    {"11", "suspend and resume: the progress codes in shared register 6"},
    {"12", "the controller's command log through the debug agent on DEBUG"},
};
constexpr Step kPairSteps[] = {
    {"1", "start-up, then CISP_CMD_START mode 1 with channels 0 and 1, the controller's own lines on"},
    {"2", "each channel's configuration chosen, channel 0's output and its front end's output size"},
    {"3", "channels 0 and 1 started, channel 0's exposure loop on"},
    {"4", "channel 0's zoom, exposure window 0, focus window weights and a focus now for the pair"},
    {"5", "an exposure bracket of -1, 0 and +1 EV on channel 0 with two frames kept by the frame history"},
    {"6", "a general-processing session on channel 0: a request's buffers back to the host, the session closed"},
    {"7", "channel 0 stopped, then channel 1, then CISP_CMD_STOP"},
};

class Run {
 public:
  // `only`: the one step whose transcript is shown (empty: every step's);
  // the session stops after it.
  template <size_t N>
  Run(Say const& say, std::string* why, isphost::Step const (&steps)[N], std::string const& only)
      : say_([this, &say](std::string const& line) {
          if (showing_) say(line);
        }),
        why_(why),
        steps_(steps),
        stepCount_(N),
        only_(only),
        showing_(only.empty()),
        host_([this](std::string const& line) {
          if (line.rfind("| ", 0) == 0)
            log_.Add(line);
          else if (!quiet_)
            say_(line);
        }) {}

  // Ends the step before with the host's service lines, then names the
  // next; false (stopped, not failed) past the one step shown.
  bool Step(std::string const& name) {
    log_.ShowServed(say_);
    if (!only_.empty()) {
      stopped_ = showing_;
      showing_ = name == only_;
      if (stopped_) return false;
    }
    for (size_t k = 0; k < stepCount_; ++k)
      if (name == steps_[k].name) say_("host: --- " + name + ". " + steps_[k].title + " ---\n");
    return true;
  }
  // What a session that returned `ok` did: true when it passed, or when it
  // stopped after the one step shown.
  bool Ended(bool ok) const { return ok || stopped_; }
  bool Fail(std::string const& what) {
    *why_ = what;
    return false;
  }
  bool Shown(std::string const& marker) { return ShowThrough(marker, say_); }
  bool ShowThrough(std::string const& marker, Say const& say) {
    return log_.ShowThrough(marker, say, [this] { return host_.gone(); }) || Fail("no line \"" + marker + "\"");
  }
  bool Status(CommandReply const& r, uint16_t want) {
    return r.Status() == want || Fail("a reply came with status " + std::to_string(r.Status()) + ", not " +
                                      std::to_string(want));
  }
  // Sends the records as one batch and checks their statuses in slot order
  // (and the image's line about each).
  bool Batch(std::vector<std::pair<std::vector<uint8_t>, uint16_t>> const& records) {
    for (size_t k = 0; k < records.size(); ++k)
      if (!host_.Send(records[k].first, static_cast<uint32_t>(records[k].first.size()), why_,
                      k + 1 == records.size()))
        return false;
    std::vector<CommandReply> replies;
    if (!host_.Collect(&replies, why_)) return false;
    for (size_t k = 0; k < records.size(); ++k) {
      if (!Status(replies[k], records[k].second)) return false;
      if (records[k].first.size() >= 8 && !Shown("-> status")) return false;
    }
    return true;
  }

  // Sends one record and takes its reply (status 0) without showing
  // either or the image's lines about it: for polls, whose count is the
  // host's pace.
  bool Quietly(std::vector<uint8_t>* record) {
    quiet_ = true;
    bool const sent = host_.Command(record, static_cast<uint32_t>(record->size()), why_);
    quiet_ = false;
    if (!sent || !Status(Reply(*record), 0)) return false;
    return ShowThrough("-> status", [](std::string const&) {});
  }

  // The status a record gets on the image's controller: `standIn` on the
  // stand-in channel controller, `newest` on the newest generation's.
  uint16_t On(uint16_t standIn, uint16_t newest) const { return standIn_ ? standIn : newest; }

  Say const say_;
  std::string* why_;
  isphost::Step const* steps_;
  size_t stepCount_;
  std::string const only_;
  bool showing_ = true, stopped_ = false;
  bool standIn_ = false;
  std::atomic<bool> quiet_{false};
  ImageLog log_;
  CameraHost host_;
};


// The host metadata buffers the stream's frames fill: the layout the
// capture makes (header and sections 0-10 and 29) fits in 20 KiB.
constexpr uint32_t kMetaSize = 0x5000, kPreviewSize = 4096;
// The processed previews: scaler 0's output of the pattern's size, two
// planes (luma, then Cb/Cr pairs at half height), rows of its width.
constexpr uint32_t kPreviewWidth = 64, kPreviewHeight = 48, kLumaSize = kPreviewWidth * kPreviewHeight,
                   kProcessedSize = kLumaSize * 3 / 2;
// The raw buffers the front end writes the image's 64 x 48 pattern into,
// 16 bits a pixel, lines 128 bytes apart (pool index 3).
constexpr camdev::PatternGeometry kPattern = host::camera::kCameraPattern;
constexpr uint32_t kRawStride = 128, kRawSize = kRawStride * 48, kRawIndex = 3;
// The pattern counts every frame its sensor drew since the image started,
// the capture a stream's starts of frame from 1: how far the pattern's
// number may run ahead of the metadata's in this scenario.
constexpr uint32_t kPatternAhead = 256;

// Lends `count` buffers of `size` to the pool, eight to an exchange block;
// their addresses by tag.
bool LendMany(Run& run, uint32_t pool, uint64_t firstTag, uint32_t count, uint32_t size,
              std::map<uint64_t, uint32_t>* lent) {
  for (uint32_t k = 0; k < count; k += 8) {
    std::vector<uint64_t> tags;
    for (uint32_t j = k; j < count && j < k + 8; ++j) tags.push_back(firstTag + j);
    std::vector<uint32_t> addresses;
    if (!run.host_.LendBlock(pool, tags, size, &addresses, run.why_)) return false;
    for (size_t j = 0; j < tags.size(); ++j) {
      (*lent)[tags[j]] = addresses[j];
      // Lent cleared: what the image leaves unwritten reads the same in
      // every run (the host's memory is reused in its own time).
      if (uint8_t* bytes = run.host_.Memory(addresses[j], size)) std::memset(bytes, 0, size);
    }
  }
  return true;
}

// Lends `count` two-plane previews (luma, chroma) to the pool, eight to
// an exchange block, each cleared; their luma addresses by tag. The
// stand-in controller processes no previews: one plane each there.
bool LendPreviews(Run& run, uint32_t pool, uint64_t firstTag, uint32_t count, std::map<uint64_t, uint32_t>* lent) {
  if (run.standIn_) return LendMany(run, pool, firstTag, count, kPreviewSize, lent);
  for (uint32_t k = 0; k < count; k += 8) {
    std::vector<uint64_t> tags;
    for (uint32_t j = k; j < count && j < k + 8; ++j) tags.push_back(firstTag + j);
    std::vector<std::vector<uint32_t>> planes;
    if (!run.host_.LendPlanesBlock(pool, tags, {kLumaSize, kProcessedSize - kLumaSize}, &planes, run.why_))
      return false;
    for (size_t j = 0; j < tags.size(); ++j) {
      (*lent)[tags[j]] = planes[j][0];
      if (uint8_t* bytes = run.host_.Memory(planes[j][0], kProcessedSize)) std::memset(bytes, 0, kProcessedSize);
    }
  }
  return true;
}

// A preview back lent again, cleared (so that a picture the image did not
// write is not taken for its next frame), with both its planes.
bool PreviewLentAgain(Run& run, host::camera::ReturnedBuffer const& b) {
  if (run.standIn_) return run.host_.LendAgain(b.pool, b.tag, b.address, run.why_);
  if (uint8_t* bytes = run.host_.Memory(b.address, kProcessedSize)) std::memset(bytes, 0, kProcessedSize);
  return run.host_.LendPlanes(b.pool, b.tag, {b.address, b.address + kLumaSize}, run.why_, true);
}

// What came back of a channel's stream: each host metadata buffer read,
// the previews and the buffers counted.
struct StreamBack {
  std::map<uint32_t, host::camera::HostMeta> frames;  // by frame number
  std::map<uint32_t, uint32_t> checksums;             // by frame number
  size_t previews = 0, unread = 0, buffers = 0;
  // The raw images, by the frame number the pattern carries: whether every
  // pixel is the pattern's, and the pixels.
  std::map<uint32_t, bool> raws;
  std::map<uint32_t, std::vector<uint16_t>> rawPixels;
  size_t rawsBack = 0;
  // The processed previews (when the channel's output is on), by the
  // frame number of the metadata that came back with them: the pattern
  // frame each is the processed picture of, and its bytes. A preview that
  // is no processed frame of the pattern is counted as wrong.
  bool processed = false;
  std::map<uint32_t, uint32_t> previewFrames;
  std::map<uint32_t, std::vector<uint8_t>> previewBytes;
  size_t previewsRight = 0, previewsWrong = 0;
  std::set<uint32_t> previewsExact;  // frames whose preview is their raw image's frame processed
  uint32_t lastMeta = 0;
};

// The raw image of a returned raw buffer checked against the pattern.
camdev::PatternCheck RawChecked(Run& run, uint32_t address, StreamBack* s) {
  ++s->rawsBack;
  uint8_t const* bytes = run.host_.Memory(address, kRawSize);
  if (!bytes) return {};
  std::vector<uint16_t> pixels(size_t{kPattern.width} * kPattern.height);
  for (uint32_t y = 0; y < kPattern.height; ++y)
    std::memcpy(&pixels[size_t{y} * kPattern.width], bytes + size_t{y} * kRawStride, kPattern.width * 2);
  camdev::PatternCheck const c = camdev::CheckPattern(kPattern, pixels.data(), pixels.size());
  s->raws[c.frame] = c.ok;
  s->rawPixels[c.frame] = std::move(pixels);
  return c;
}

// Takes one delivery: each buffer must be one the host lent, at its
// address; it goes to its channel's record (pool ids are channel x 31 +
// index: index 0 the metadata, 1 the preview). `back` receives what came.
bool TakeOne(Run& run, std::map<uint64_t, uint32_t> const& lent, StreamBack* streams, size_t channels,
             std::vector<host::camera::ReturnedBuffer>* back = nullptr) {
  std::vector<host::camera::ReturnedBuffer> got;
  if (!run.host_.TakeReturned(1, &got, run.why_, true)) return false;
  // A delivery carries a frame's metadata and its preview: the preview's
  // picture goes with the metadata's frame number.
  std::map<uint32_t, std::vector<uint8_t>> previews;  // by channel
  std::map<uint32_t, uint32_t> metaFrames;            // by channel
  std::map<uint32_t, uint32_t> rawFrames;             // by channel, a whole raw image's
  for (auto const& b : got) {
    auto const it = lent.find(b.tag);
    uint32_t const c = b.pool / 31, index = b.pool % 31;
    if (it == lent.end() || it->second != b.address || c >= channels || (index > 1 && index != kRawIndex))
      return run.Fail("a buffer came back that the host did not lend there");
    if (back) back->push_back(b);
    StreamBack& s = streams[c];
    ++s.buffers;
    if (index == 1) {
      ++s.previews;
      if (!s.processed) continue;
      uint8_t const* bytes = run.host_.Memory(b.address, kProcessedSize);
      if (!bytes) return run.Fail("a preview outside the host's memory");
      // A preview all zero is one lent again that no frame wrote (a frame
      // in flight at a stop): not a picture.
      std::vector<uint8_t> picture(bytes, bytes + kProcessedSize);
      if (std::any_of(picture.begin(), picture.end(), [](uint8_t v) { return v != 0; }))
        previews[c] = std::move(picture);
      continue;
    }
    if (index == kRawIndex) {
      if (camdev::PatternCheck const c = RawChecked(run, b.address, &s); c.ok) rawFrames[b.pool / 31] = c.frame;
      continue;
    }
    uint8_t* bytes = run.host_.Memory(b.address, kMetaSize);
    host::camera::HostMeta m;
    if (!bytes || !host::camera::ReadHostMeta(bytes, kMetaSize, &m) || !m.sections) {
      ++s.unread;  // lent, never filled
      continue;
    }
    // The checksum of the buffer without its time stamp, which depends on
    // when the channel started, and without the words the algorithm
    // control copies from the frame's record past the frame history's part
    // (the timing words of section 4, the processing words of section 7,
    // the report index of section 8): the capture's record is not laid out
    // as the algorithm control reads it, so these carry whatever the
    // capture keeps there, which follows the 3A filters' pace.
    std::vector<uint8_t> copy(bytes, bytes + kMetaSize);
    std::memset(copy.data() + 4, 0, 8);
    auto clear = [&copy](uint32_t section, uint32_t at, uint32_t length) {
      uint32_t offset = 0;
      std::memcpy(&offset, copy.data() + 20 + 4 * section, 4);
      if (offset && offset <= kMetaSize && at + length <= kMetaSize - offset) std::memset(copy.data() + offset + at, 0, length);
    };
    clear(4, 148, 8);
    clear(7, 312, 16);
    clear(7, 348, 48);
    clear(8, 568, 1);
    s.frames[m.frame] = m;
    s.checksums[m.frame] = host::camera::Crc32(copy.data(), copy.size());
    metaFrames[c] = m.frame;
    s.lastMeta = std::max(s.lastMeta, m.frame);
    // Cleared for its next frame.
    std::memset(bytes, 0, kMetaSize);
  }
  for (auto& [c, picture] : previews) {
    StreamBack& s = streams[c];
    auto const meta = metaFrames.find(c);
    // With its raw image in the delivery, the preview is that frame of the
    // pattern processed, byte for byte. Without (the frame took a raw
    // buffer of the channel's own, or no raw buffer was lent), a frame the
    // sensor drew so far: the processed picture carries the frame number
    // only to eight frames (its 10 bits to 8, its two greens averaged).
    auto const raw = rawFrames.find(c);
    std::optional<uint32_t> const frame =
        raw != rawFrames.end()
            ? host::camera::ProcessedPatternFrame(picture.data(), picture.size(), kPreviewWidth, kPreviewHeight,
                                                  raw->second, raw->second)
            : host::camera::ProcessedPatternFrame(picture.data(), picture.size(), kPreviewWidth, kPreviewHeight,
                                                  0, s.lastMeta + kPatternAhead);
    if (!frame) {
      ++s.previewsWrong;
      continue;
    }
    if (raw != rawFrames.end() && meta != metaFrames.end()) s.previewsExact.insert(meta->second);
    ++s.previewsRight;
    if (meta == metaFrames.end()) continue;
    s.previewFrames[meta->second] = *frame;
    s.previewBytes[meta->second] = std::move(picture);
  }
  return true;
}

// A raw image of the pattern as a grey RGB picture (its 10 bits to 8).
std::vector<uint8_t> RawToRgb(std::vector<uint16_t> const& pixels) {
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  for (uint16_t p : pixels) {
    uint8_t const v = static_cast<uint8_t>(std::min<uint32_t>(p >> (kPattern.bits - 8), 255));
    rgb.insert(rgb.end(), {v, v, v});
  }
  return rgb;
}

// A processed preview as an RGB picture.
std::vector<uint8_t> PreviewRgb(std::vector<uint8_t> const& bytes) {
  return host::camera::PreviewToRgb(bytes.data(), kPreviewWidth, bytes.data() + kLumaSize, kPreviewWidth,
                                    kPreviewWidth, kPreviewHeight);
}

bool WritePng(std::string const& path, std::vector<uint8_t> const& rgb, uint32_t width, uint32_t height) {
  std::vector<uint8_t> const png = host::camera::EncodePng(rgb, width, height);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool const ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

// The first and last of a stream's RGB pictures of `w` x `h` and a contact
// sheet of all of them in frame order (four a row, two grey pixels
// between), into `folder` as <prefix>first.png, <prefix>last.png and
// <prefix>contact-sheet.png.
bool PngsWrite(std::string const& folder, std::string const& prefix,
               std::map<uint32_t, std::vector<uint8_t>> const& pictures, uint32_t w, uint32_t h) {
  if (pictures.empty()) return false;
  if (!WritePng(folder + "/" + prefix + "first.png", pictures.begin()->second, w, h) ||
      !WritePng(folder + "/" + prefix + "last.png", pictures.rbegin()->second, w, h))
    return false;
  constexpr uint32_t kPerRow = 4, kGap = 2;
  uint32_t const n = static_cast<uint32_t>(pictures.size()), rows = (n + kPerRow - 1) / kPerRow;
  uint32_t const sheetW = kPerRow * w + (kPerRow + 1) * kGap, sheetH = rows * h + (rows + 1) * kGap;
  std::vector<uint8_t> sheet(size_t{sheetW} * sheetH * 3, 128);
  uint32_t k = 0;
  for (auto const& [frame, rgb] : pictures) {
    uint32_t const x0 = kGap + (k % kPerRow) * (w + kGap), y0 = kGap + (k / kPerRow) * (h + kGap);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&sheet[(size_t{y0 + y} * sheetW + x0) * 3], &rgb[size_t{y} * w * 3], size_t{w} * 3);
    ++k;
  }
  return WritePng(folder + "/" + prefix + "contact-sheet.png", sheet, sheetW, sheetH);
}

// Frames numbered one after the other from the first, each once, on the
// channel (the stand-in numbers a stream's frames from 0, the camera counts
// its starts of frame from 1).
bool Consecutive(StreamBack const& s) {
  return !s.frames.empty() && s.frames.begin()->first <= 1 &&
         s.frames.rbegin()->first - s.frames.begin()->first + 1 == s.frames.size();
}

// The host sizes a channel's metadata (index 0), preview (index 1) and
// raw (index 3) pools for the stream.
bool PoolsSized(Run& run, uint16_t channel) {
  struct Sized {
    uint16_t index;
    uint32_t size, stride;
  };
  for (Sized const& p : {Sized{0, kMetaSize, 0}, Sized{1, kPreviewSize, 1024}, Sized{kRawIndex, kRawSize, kRawStride}}) {
    std::vector<uint8_t> sized = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel);
    Put<uint16_t>(&sized, 12, p.index);
    Put<uint32_t>(&sized, 16, p.size);
    Put<uint32_t>(&sized, 20, p.stride);
    Put<uint32_t>(&sized, 144, 64);
    Put<uint16_t>(&sized, 148, 1);
    if (!run.Batch({{sized, kCIspCmdStatusDone}})) return false;
  }
  return true;
}

// Scaler 0's output configured on the channel: the processed preview of
// the pattern's size, format 0 (two planes), rows of its width, buffers of
// its height. The preview pool takes the output's planes; from the next
// start every frame's preview is the pattern processed.
bool ProcessedPreviewsSetUp(Run& run, uint16_t channel) {
  if (run.standIn_) return true;  // no back-end output on the stand-in
  std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel);
  Put<uint32_t>(&output, 12, kPreviewWidth);
  Put<uint32_t>(&output, 16, kPreviewHeight);
  Put<uint32_t>(&output, 24, 0);
  for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kPreviewWidth);
  Put<uint32_t>(&output, 44, kPreviewHeight);
  return run.Batch({{output, kCIspCmdStatusDone}});
}

// The ISP time code counts 6 a microsecond.
constexpr uint64_t kTimeCodePerUs = 6;

// The checksum of a processed preview without its first two rows and its
// chroma plane's first row, which carry the pattern's frame number: the
// pattern counts every frame its sensor drew since the image started,
// those of the earlier steps' streams too, whose count before each stop is
// the host's pace.
uint32_t PreviewChecksum(std::vector<uint8_t> copy) {
  if (copy.size() != kProcessedSize) return 0;
  std::memset(copy.data(), 0, 2 * kPreviewWidth);
  std::memset(copy.data() + kLumaSize, 0, kPreviewWidth);
  return host::camera::Crc32(copy.data(), copy.size());
}

bool StreamThirtyFrames(Run& run, std::string const& frames) {
  if (!run.Step("7b")) return false;
  // The channel's pools hold 16 buffers each: the host lends 16 metadata
  // and preview buffers and 8 raw ones and gives every one back as it
  // returns, until 30 frames are in. The camera does not wait for the
  // host: a frame that finds no metadata buffer goes without one, so which
  // frames after the 16th find one again is the host's pace. The first 16
  // are shown, each in a buffer lent before the start.
  constexpr uint32_t kLent = 16, kRawLent = 8, kFrames = 30, kShown = kLent;
  std::map<uint64_t, uint32_t> lent;
  // Scaler 0's output on before the start: each preview the host lends is
  // two planes, and each comes back the pattern's frame processed.
  if (!ProcessedPreviewsSetUp(run, 0)) return false;
  if (!LendMany(run, 0, 0x400, kLent, kMetaSize, &lent) || !LendPreviews(run, 1, 0x500, kLent, &lent) ||
      !LendMany(run, kRawIndex, 0x580, kRawLent, kRawSize, &lent))
    return false;
  // The channel's configuration chosen first (it stores the start's
  // exposure, which the first frames carry), then the start.
  if (!run.Batch({{Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START), kCIspCmdStatusDone}}))
    return false;
  StreamBack back;
  back.processed = !run.standIn_;
  while (back.frames.size() < kFrames) {
    std::vector<host::camera::ReturnedBuffer> got;
    if (!TakeOne(run, lent, &back, 1, &got)) return false;
    for (auto const& b : got)
      if (!(b.pool == 1 ? PreviewLentAgain(run, b) : run.host_.LendAgain(b.pool, b.tag, b.address, run.why_)))
        return false;
  }
  // The stop; what the channel holds comes back with
  // CISP_CMD_CH_BUFFER_RETURN (frames past the 30th are not shown: how
  // many the sensor gave before the stop is the host's pace).
  if (!run.Batch({{Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}}))
    return false;
  // Every buffer the host lent is out once more: all of them come back.
  StreamBack rest;
  while (rest.buffers < 2 * kLent + kRawLent)
    if (!TakeOne(run, lent, &rest, 1)) return false;
  StreamBack shownBack;
  for (auto const& [frame, m] : back.frames)
    if (shownBack.frames.size() < kShown) shownBack.frames[frame] = m;
  // A buffer that comes back unfilled went with a frame the camera took
  // while the host held every buffer (the frame goes with one the host lent
  // again by then): the host's pace, as which later frames are filled.
  if (!Consecutive(shownBack) || back.frames.size() < kFrames)
    return run.Fail("the stream did not give its first 16 frames back in order, or fewer than 30");
  // The camera's frames: the front end starts each 3 ms after its go and
  // reads it out in 30 ms; the frames start one period apart.
  auto const firstFrame = back.frames.begin();
  uint64_t const first = firstFrame->second.timeStamp;
  uint64_t const period = std::next(firstFrame)->second.timeStamp - first;
  // Every preview written is a frame of the pattern processed; each of
  // the first 16 frames brought one in a buffer lent before the start, and
  // those of the first 8, which brought their raw images in the host's
  // buffers too, are their raw image's frame processed, byte for byte.
  if (back.previewsWrong)
    return run.Fail(std::to_string(back.previewsWrong) + " preview(s) came back that are no frame of the pattern processed");
  uint32_t shown = 0;
  for (auto const& [frame, m] : back.frames) {
    if (shown++ == kShown) break;
    if (back.processed && (!back.previewFrames.count(frame) || (shown <= kRawLent && !back.previewsExact.count(frame))))
      return run.Fail("frame " + std::to_string(frame) + " came back without the preview of its raw image's frame");
    char checksum[40] = "";
    if (back.processed)
      std::snprintf(checksum, sizeof checksum, ", preview checksum %08x", PreviewChecksum(back.previewBytes[frame]));
    char text[320];
    std::snprintf(text, sizeof text, "host: %s, start of frame %s, metadata checksum %08x%s\n",
                  host::camera::DescribeHostMeta(m).c_str(),
                  period && (m.timeStamp - first) % period == 0 ? "on the stream's grid" : "OFF the stream's grid",
                  back.checksums[frame], checksum);
    run.say_(text);
  }
  // Each raw image carries the sensor's frame number in its first pixels.
  // The camera takes the host's raw buffers first, its channel's own when
  // none of the host's is free (how many of the host's it had again is the
  // host's pace): the first frames' raw images are the host's, each one
  // back is a whole frame of the pattern, and they follow one another.
  bool whole = !back.raws.empty();
  for (auto const& [frame, ok] : back.raws) whole = whole && ok;
  auto const firstRaw = back.raws.begin();
  bool const inOrder =
      back.raws.size() >= kRawLent && std::next(firstRaw, kRawLent - 1)->first == firstRaw->first + kRawLent - 1;
  if (!whole || !inOrder) return run.Fail("a raw image came back that is not the pattern's next frame");
  char processed[200] = "";
  if (back.processed)
    std::snprintf(processed, sizeof processed,
                  "every preview back a frame of the pattern processed (%u x %u, two planes: each 2 x 2 quad one "
                  "colour, BT.601 video range), the first %u their raw images' frames; ",
                  kPreviewWidth, kPreviewHeight, kRawLent);
  char text[480];
  std::snprintf(text, sizeof text,
                "host: frames %u to %u back with their previews, %.1f ms apart, and %u frames in all; %s"
                "the raw images of the first %u back in the host's raw buffers, whole frames of the pattern (%u x "
                "%u, %u bits) one after the other; after the stop every buffer the host lent is back\n",
                firstFrame->first, firstFrame->first + kShown - 1, static_cast<double>(period) / kTimeCodePerUs / 1000,
                kFrames, processed, kRawLent, kPattern.width, kPattern.height, kPattern.bits);
  run.say_(text);
  if (!frames.empty()) {
    std::map<uint32_t, std::vector<uint8_t>> raws, previews;
    for (auto const& [frame, pixels] : back.rawPixels) raws[frame] = RawToRgb(pixels);
    for (auto const& [frame, bytes] : back.previewBytes) previews[frame] = PreviewRgb(bytes);
    if (!PngsWrite(frames, "raw-", raws, kPattern.width, kPattern.height) ||
        (back.processed && !PngsWrite(frames, "preview-", previews, kPreviewWidth, kPreviewHeight)))
      return run.Fail("the pictures could not be written to " + frames);
    // How many came back in the host's buffers is the host's pace: not said.
    run.say_(back.processed ? "host: the first and the last processed preview and raw image back and a contact sheet "
                              "of each written as PNG pictures\n"
                            : "host: the first and the last raw image back and a contact sheet of them all written as "
                              "PNG pictures\n");
  }
  return true;
}

bool StreamTwoChannelsAndStop(Run& run) {
  if (!run.Step("7c")) return false;
  // Channel 0's output stays on from 7b; channel 1's is configured the
  // same: both channels' previews are two planes, the pattern processed.
  if (!PoolsSized(run, 1) || !ProcessedPreviewsSetUp(run, 1)) return false;
  constexpr uint32_t kLent = 6;
  std::map<uint64_t, uint32_t> lent;
  for (uint32_t c = 0; c < 2; ++c)
    if (!LendMany(run, 31 * c, 0x600 + 0x20 * c, kLent, kMetaSize, &lent) ||
        !LendPreviews(run, 31 * c + 1, 0x610 + 0x20 * c, kLent, &lent))
      return false;
  if (!run.Batch({{Record(CISP_CMD_CH_START, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START, 12, 1), kCIspCmdStatusDone}}))
    return false;
  // Three frames of each back, then both stop where their sensors are (how
  // many frames ran by then depends on the host's pace, not shown); what
  // the channels still hold comes back with CISP_CMD_CH_BUFFER_RETURN.
  StreamBack back[2];
  back[0].processed = back[1].processed = !run.standIn_;
  while (back[0].frames.size() < 3 || back[1].frames.size() < 3)
    if (!TakeOne(run, lent, back, 2)) return false;
  // What the stop and the buffer return give back is not lent again, nor
  // looked at: a preview in flight at the stop may be partly written.
  back[0].processed = back[1].processed = false;
  if (!run.Batch({{Record(CISP_CMD_CH_STOP, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_STOP, 12, 1), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), kCIspCmdStatusDone}}))
    return false;
  while (back[0].buffers + back[1].buffers < lent.size())
    if (!TakeOne(run, lent, back, 2)) return false;
  for (uint32_t c = 0; c < 2; ++c) {
    if (!Consecutive(back[c]) || back[c].buffers != 2 * kLent)
      return run.Fail("channel " + std::to_string(c) + " lost a buffer or a frame");
    bool same = true;
    for (auto const& [frame, m] : back[c].frames) same = same && m.channel == c && m.exposure;
    if (!same) return run.Fail("channel " + std::to_string(c) + "'s metadata names another channel");
    if (back[c].previewsWrong || (!run.standIn_ && back[c].previewFrames.size() < 3))
      return run.Fail("channel " + std::to_string(c) + "'s previews are not the pattern processed");
    run.say_("host: channel " + std::to_string(c) + ": its frames numbered one after the other, each with its "
             "preview" + (run.standIn_ ? "" : " (the pattern processed)") + " and its channel; all " +
             std::to_string(2 * kLent) +
             " buffers it was lent back\n");
  }
  return true;
}

}  // namespace

namespace {

bool MainSession(Run& run, std::string const& executable, Say const& say, std::string* why, std::string const& frames,
                 bool newest) {
  run.standIn_ = !newest;
  CameraHost& host = run.host_;
  if (!run.Step("1")) return false;
  host::camera::CameraOptions options;
  options.boardId = 0xC4;
  options.bootArgs = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3};
  options.fixtureFolder = ISPHOST_FIXTURES;
  if (!host.Start(executable, options, why) || !run.Shown("ISP: ready")) return false;

  if (!run.Step("2")) return false;
  std::vector<uint8_t> config = Record(CISP_CMD_CONFIG_GET, 28);
  if (!host.Command(&config, 28, why) || !run.Status(Reply(config), 0) || !run.Shown("-> status")) return false;
  say("host: CISP_CMD_CONFIG_GET: frequency " + std::to_string(Get<uint32_t>(config, 8)) + ", " +
      std::to_string(Get<uint32_t>(config, 12)) + " channels, " + std::to_string(Get<uint32_t>(config, 16)) + ", " +
      std::to_string(Get<uint32_t>(config, 20)) + ", " + std::to_string(Get<uint32_t>(config, 24)) + "\n");
  if (!run.Batch({{Record(CISP_CMD_BUILDINFO, 168), kCIspCmdStatusDone},
                  {Global(CISP_CMD_PRINT_ENABLE, 1), kCIspCmdStatusDone},
                  {Global(CISP_CMD_PRINT_ENABLE, 0), kCIspCmdStatusDone},
                  {Global(CISP_CMD_RPC_ENABLE, 1), kCIspCmdStatusDone}}))
    return false;
  // Host commands traced (category 9): the three records after the mask
  // go to the host as one batch once the controller is idle.
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x200), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CONFIG_GET, 28), kCIspCmdStatusDone},
                  {Record(CISP_CMD_GET_BES_PARA, 16), kCIspCmdStatusDone},
                  {Record(CISP_CMD_PLATFORM_INFO, 48), kCIspCmdStatusDone}}) ||
      !host.ServeT2H(why, 1) || !run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}) ||
      !host.ServeT2H(why, 1))
    return false;

  if (!run.Step("2a")) return false;
  // Device 0x10, a 2-byte sub-address; values left-aligned, most
  // significant byte first.
  auto i2c = [](uint16_t id, uint16_t bus, uint32_t sub, uint32_t data, uint32_t dataLen) {
    std::vector<uint8_t> r = Record(id, 32, bus);
    Put<uint32_t>(&r, 12, 0x10);
    Put<uint32_t>(&r, 16, sub);
    Put<uint32_t>(&r, 20, 2);
    Put<uint32_t>(&r, 24, data);
    Put<uint32_t>(&r, 28, dataLen);
    return r;
  };
  if (!run.Batch({{i2c(CISP_CMD_CH_I2C_WRITE, 0, 0x0100, 0xABCD, 2), kCIspCmdStatusDone}})) return false;
  for (auto const& [sub, length] : {std::pair<uint32_t, uint32_t>{0x0100, 2}, {0x0000, 3}}) {
    std::vector<uint8_t> r = i2c(CISP_CMD_CH_I2C_READ, 0, sub, 0, length);
    if (!host.Command(&r, 32, why) || !run.Status(Reply(r), 0) || !run.Shown("-> status")) return false;
    char text[96];
    std::snprintf(text, sizeof text, "host: I2C read of 0x%04x (%u bytes): 0x%08x\n", sub, length,
                  Get<uint32_t>(r, 24));
    say(text);
  }
  // Bus 4 is not a camera bus, a sub-address of 5 bytes cannot be sent.
  std::vector<uint8_t> longSub = i2c(CISP_CMD_CH_I2C_READ, 0, 0, 0, 1);
  Put<uint32_t>(&longSub, 20, 5);
  if (!run.Batch({{i2c(CISP_CMD_CH_I2C_READ, 4, 0, 0, 1), kCIspCmdStatusFailed},
                  {longSub, kCIspCmdStatusFailed}}))
    return false;

  if (!run.Step("3")) return false;
  if (!run.Batch({{Record(CISP_CMD_CH_START), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_SENSOR_INSTALL, 16), kCIspCmdStatusDone},
                  {Record(0x5555), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_POWER_CONTROL), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_BACK_CHANNEL_RPC), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_RESET), kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("4")) return false;
  // The image's trace events (class 8) on while the channels are set up:
  // each channel's tone curve traces its making (288) before the channel's
  // flow is initialised (410, the last event of the start). The batches
  // they come in are cut by the image's flush timer, so the host shows the
  // events, not the batches.
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone},
                  {Global(CISP_CMD_START, 0x31), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  {
    auto const count = [&](uint32_t event) {
      size_t n = 0;
      for (auto const& t : host.t2h().Traces()) n += t.category == 8 && t.event == event;
      return n;
    };
    size_t const before = host.t2h().Traces().size();
    while (count(410) < 2)
      if (!host.ServeT2H(why, 1, true)) return false;
    std::string events;
    auto const& traces = host.t2h().Traces();
    for (size_t k = before; k < traces.size(); ++k)
      if (traces[k].category == 8) events += " " + std::to_string(traces[k].event);
    say("host: IO_T2H trace events of class 8 while the channels were set up:" + events + "\n");
    if (count(288) != 2) return run.Fail("trace 288 did not come once for each channel's tone curve");
    say("host: trace 288 (the tone curve made) came for channels 0 and 1\n");
  }

  if (!run.Step("5")) return false;
  // Channel 0 streams on the DMA path (its flow type 1). On the newest
  // generation's controller the standby stops stream 0 into standby, where
  // the stream machine takes a normal start but no DMA start: the standby's
  // resume fails (1) and the stop from standby is taken. The stand-in
  // controller resumes it.
  std::vector<uint8_t> standbyOn = Record(CISP_CMD_CH_STANDBY, 16), standbyOff = Record(CISP_CMD_CH_STANDBY, 16);
  Put<uint32_t>(&standbyOn, 12, 1);
  if (!run.Batch({{Record(CISP_CMD_CH_AE_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_FOCUS_POSITION_SET, 20), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_SENSOR_NVM_GET), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CH_FOCUS_POSITION_SET, 20), kCIspCmdStatusDone},
                  {standbyOn, kCIspCmdStatusDone},
                  {standbyOff, run.On(kCIspCmdStatusDone, kCIspCmdStatusFailed)},
                  {Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}}))
    return false;
  if (!run.standIn_)
    say("host: channel 0 on the DMA path: the standby left stream 0 in standby, where no DMA start is taken, so "
        "the resume failed; the stop from standby was taken\n");
  // Records on channels that do not run and records too short. Without the
  // master/slave synchronisation the newest generation's controller runs a
  // group record on its own channel alone (a member mask past the last
  // channel clipped, with a warning); the stand-in runs it on the members
  // the mask names.
  if (!run.Batch({{Record(0x5555), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 2), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 7), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_START, 12, 0, 0x8003), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AE_START, 12, 0, 0x8070), run.On(kCIspCmdStatusRejected, kCIspCmdStatusDone)},
                  {Record(CISP_CMD_CH_AE_START, 12, 1, 0x8005), run.On(kCIspCmdStatusFailed, kCIspCmdStatusDone)},
                  {Record(CISP_CMD_CH_CROP_SET, 10), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_STANDBY, 12), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_RESET), kCIspCmdStatusRejected}}))
    return false;
  // The stand-in controller's own test commands (the newest generation's
  // controller has none of them).
  if (run.standIn_) {
  // Channel 0's filters report a frame-done time-out and a focus-driver
  // failure (the stand-in channel controller posts them on its pipe when
  // the ids come as commands, which themselves fail): the controller
  // notifies the host on IO_T2H.
  if (!run.Batch({{Record(CISP_CMD_CH_FRAMEDONE_TIMEOUT), kCIspCmdStatusFailed}}) || !host.ServeT2H(why, 1) ||
      !run.Shown("Notification (0) sent back") ||
      !run.Batch({{Record(CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED, 12, 1), kCIspCmdStatusFailed}}) ||
      !host.ServeT2H(why, 1) || !run.Shown("NotificationAckProcess(1, 2)"))
    return false;
  // A file from the host's fixture folder, read through the back channel
  // while the command waits.
  std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, 48);
  std::string const path = "tuning/ae.txt";
  Put<uint32_t>(&load, 12, static_cast<uint32_t>(path.size()));
  std::memcpy(load.data() + 16, path.data(), path.size());
  std::vector<CommandReply> loaded;
  if (!host.Send(load, 48, why) || !host.ServeT2H(why, 1) || !host.Collect(&loaded, why) ||
      !run.Status(loaded[0], kCIspCmdStatusDone) || !run.Shown("-> status"))
    return false;
  // Cache partitions: the host's answers land in the board's cache table
  // (CISP_CMD_DMAINFO_SHOW lists it): 4 ways (more than the entry holds)
  // fail the request, a short grant of 3 ways is taken with a warning, a
  // grant of 0 fails, a release leaves the default ways.
  auto cache = [&](uint16_t id, uint32_t number, uint32_t size) {
    std::vector<uint8_t> r = Record(id, 20);
    Put<uint32_t>(&r, 12, number);
    Put<uint32_t>(&r, 16, size);
    return run.Batch({{r, kCIspCmdStatusFailed}}) && host.ServeT2H(why, 1) && run.Shown("table entry done") &&
           run.Batch({{Record(CISP_CMD_DMAINFO_SHOW, 8), kCIspCmdStatusDone}});
  };
  if (!cache(CISP_CMD_MCACHE_REQUEST, 1, 0x100000)) return false;
  host.t2h().ScriptCacheGrant(0x80000, 3);
  if (!cache(CISP_CMD_MCACHE_REQUEST, 1, 0x100000)) return false;
  host.t2h().ScriptCacheGrant(0, 0);
  if (!cache(CISP_CMD_MCACHE_REQUEST, 2, 0x1000) || !cache(CISP_CMD_MCACHE_RELEASE, 1, 0)) return false;
  // Bursts of firmware events (category 8): the 65th of 65 switches
  // buffers and sends the full one (the 65th waits for the next flush);
  // 130 more fill both buffers before the host has answered, so the last
  // three are dropped with an error, and both full buffers still go.
  auto burst = [&](uint32_t count, size_t batches) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_SIGNPOST_NOTIFICATION, 16);
    Put<uint32_t>(&r, 12, count);
    return run.Batch({{r, kCIspCmdStatusFailed}}) && host.ServeT2H(why, batches);
  };
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone}}) || !burst(65, 1) ||
      !burst(130, 2) || !run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  } else {
  // Data files in the host's memory: the record names the file's type,
  // its address in the shared window and its size (after the channel).
  // The host lends a buffer to channel 0's metadata pool for the file and
  // takes it back with CISP_CMD_CH_BUFFER_RETURN. Types 1 to 4 are taken
  // and not read; type 18 is kept for the channel. Refused: a file outside
  // the shared window, one of no size, a type the controller does not
  // know, a record too short for its size, a channel past the last.
  uint32_t file = 0;
  if (!host.Lend(0, 0xF0, 4096, &file, why)) return false;
  if (uint8_t* bytes = host.Memory(file, 64)) std::memset(bytes, 0x5A, 64);
  auto load = [](uint16_t channel, uint32_t type, uint32_t address, uint32_t size, uint32_t length = 24) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24, channel);
    Put<uint32_t>(&r, 12, type);
    Put<uint32_t>(&r, 16, address);
    Put<uint32_t>(&r, 20, size);
    r.resize(length);
    return r;
  };
  if (!run.Batch({{load(0, 2, file, 64), kCIspCmdStatusDone},
                  {load(0, 18, file, 64), kCIspCmdStatusDone},
                  {load(0, 18, 0x10, 64), kCIspCmdStatusFailed},
                  {load(0, 18, file, 0), kCIspCmdStatusFailed},
                  {load(0, 0x99, file, 64), kCIspCmdStatusFailed},
                  {load(0, 18, file, 64, 20), kCIspCmdStatusFailed},
                  {load(7, 18, file, 64), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}}))
    return false;
  std::vector<host::camera::ReturnedBuffer> fileBack;
  if (!host.TakeReturned(1, &fileBack, why)) return false;
  if (fileBack.size() != 1 || fileBack[0].tag != 0xF0 || fileBack[0].address != file)
    return run.Fail("the data file's buffer did not come back");
  bool same = true;
  if (uint8_t const* bytes = host.Memory(file, 64))
    for (uint32_t k = 0; k < 64; ++k) same = same && bytes[k] == 0x5A;
  say(std::string("host: the data files' buffer back with its tag, ") + (same ? "unchanged" : "CHANGED") + "\n");
  // The controller's DMA listing.
  if (!run.Batch({{Record(CISP_CMD_DMAINFO_SHOW, 8), kCIspCmdStatusDone}})) return false;
  }
  // A record too short for its header comes back as it went, with no reply.
  std::vector<uint8_t> tiny = {1, 2, 3, 4};
  if (!host.Command(&tiny, 4, why) || !run.Shown("shorter than its header")) return false;
  if (tiny != std::vector<uint8_t>{1, 2, 3, 4}) return run.Fail("the short record came back changed");

  if (!run.Step("6")) return false;
  // Three buffers in one exchange block, on one doorbell.
  std::vector<uint32_t> addresses;
  if (!host.LendBlock(0, {0x100, 0x101, 0x102}, 4096, &addresses, why)) return false;
  if (!run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}})) return false;
  std::vector<host::camera::ReturnedBuffer> back;
  if (!host.TakeReturned(3, &back, why)) return false;
  for (uint32_t k = 0; k < 3; ++k)
    if (back.size() != 3 || back[k].pool != 0 || back[k].tag != 0x100 + k || back[k].address != addresses[k])
      return run.Fail("the buffers did not come back with their pool ids and tags");
  say("host: all 3 buffers back, each with pool id 0 and its tag\n");

  if (!run.Step("7")) return false;
  // Channel 0's metadata, preview and raw pools sized by the host: the
  // capture fills no metadata buffer shorter than its layout.
  if (!PoolsSized(run, 0)) return false;
  for (uint32_t cycle = 0; cycle < 2; ++cycle) {
    uint32_t meta = 0, preview = 0;
    if (!host.Lend(0, 0x300 + cycle, kMetaSize, &meta, why) || !host.Lend(1, 0x310 + cycle, 4096, &preview, why))
      return false;
    // The start binds nothing new: the graph was bound at the set-up; the
    // capture's frame goes capture -> frame history -> algorithm control
    // (the frame's engine request, the flow's set-up and start) -> video
    // flow (the frame's job on the ISP engine) -> sink, which hands the
    // metadata back once the others have let it go. No scaler output is
    // configured, so the job writes no preview and the preview buffer
    // stays lent until the host asks for its buffers back.
    if (!run.Batch({{Record(CISP_CMD_CH_START), kCIspCmdStatusDone}})) return false;
    std::vector<host::camera::ReturnedBuffer> frame;
    if (!host.TakeReturned(1, &frame, why)) return false;
    if (frame.size() != 1 || frame[0].pool != 0 || frame[0].tag != 0x300 + cycle || frame[0].address != meta)
      return run.Fail("the frame's metadata did not come back with its pool and tag");
    say("host: BUF_T2H: the frame's metadata (pool 0, tag " + Hex(0x300 + cycle) + ")\n");
    if (!run.Batch({{Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}})) return false;
    if (!run.Batch({{Record(CISP_CMD_CH_BUFFER_RETURN), kCIspCmdStatusDone}})) return false;
    std::vector<host::camera::ReturnedBuffer> lent;
    if (!host.TakeReturned(1, &lent, why)) return false;
    if (lent.size() != 1 || lent[0].pool != 1 || lent[0].tag != 0x310 + cycle || lent[0].address != preview)
      return run.Fail("the preview did not come back with its pool and tag");
    say("host: BUF_T2H: the preview (pool 1, tag " + Hex(0x310 + cycle) + ") at the buffer return\n");
  }

  run.log_.MaskReturns(true);
  if (!StreamThirtyFrames(run, frames) || !StreamTwoChannelsAndStop(run)) return false;
  run.log_.MaskReturns(false);

  if (!run.Step("7a")) return false;
  {
  // Traced by the channel controller while PRINT_ENABLE is on.
  if (!run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 1), kCIspCmdStatusDone}})) return false;
  auto word = [](uint16_t id, uint32_t size, uint32_t at, uint32_t v, uint16_t channel = 0, uint16_t group = 0) {
    std::vector<uint8_t> r = Record(id, size, channel, group);
    if (at) Put<uint32_t>(&r, at, v);
    return r;
  };
  // The configuration: the pools' ids (channel x 31 + index) and the
  // capture's configuration 0.
  std::vector<uint8_t> current = word(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, 12, 0);
  if (!host.Command(&current, 172, why) || !run.Status(Reply(current), 0) || !run.Shown("-> status")) return false;
  {
    char text[200];
    std::snprintf(text, sizeof text,
                  "host: configuration 0: raw %ux%u, rates 0x%04x..0x%04x, frame %u us; pools Preview %u, SensorRaw %u, "
                  "RawProc %u, CaptureOutput %u, VisionResizeRaw %u\n",
                  Get<uint16_t>(current, 16), Get<uint16_t>(current, 18), Get<uint16_t>(current, 30),
                  Get<uint16_t>(current, 28), Get<uint32_t>(current, 116), Get<uint32_t>(current, 32),
                  Get<uint32_t>(current, 60), Get<uint32_t>(current, 72), Get<uint32_t>(current, 100),
                  Get<uint32_t>(current, 132));
    say(text);
  }
  // The channel's exposure started again on the graph's exposure filter
  // (the channel's stops stopped it there).
  if (!run.Batch({{word(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AE_START), kCIspCmdStatusDone}}))
    return false;
  // The tone curve: its updates resumed, its parameters read back (the
  // channel's own filter: the Initialize(0) values), suspended again.
  {
    std::vector<uint8_t> curve = Record(CISP_CMD_VELMOR_CH_TONE_CURVE_PARAM_GET, 22);
    if (!run.Batch({{Record(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_RESUME), kCIspCmdStatusDone}}) ||
        !host.Command(&curve, 22, why) || !run.Status(Reply(curve), 0) || !run.Shown("-> status") ||
        !run.Batch({{Record(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_SUSPEND), kCIspCmdStatusDone}}))
      return false;
    char text[160];
    std::snprintf(text, sizeof text,
                  "host: tone curve of channel 0: black %d, white weight %d, linearity white %d, max adjustment %d, "
                  "linearity black %d\n",
                  Get<int16_t>(curve, 12), Get<int16_t>(curve, 14), Get<int16_t>(curve, 16), Get<int16_t>(curve, 18),
                  Get<int16_t>(curve, 20));
    say(text);
  }
  // The lens shading's adaptive mode: 2, then 3, which the channel command
  // turns into 0; both served by the channel's own filter. The newest
  // generation's controller then gives the mode to the Bayer processor too,
  // whose status is the command's: the channel's adaptive lens-shading
  // engine in the algorithm control takes it.
  {
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_ALS_MODE_SET, 13);
    mode[12] = 2;
    std::vector<uint8_t> odd = mode;
    odd[12] = 3;
    if (!run.Batch({{mode, kCIspCmdStatusDone}, {odd, kCIspCmdStatusDone}})) return false;
  }
  // Exposure: the maximum rate to the frame-length arithmetic and the
  // capture; manual exposure refused while the exposure filter runs, taken
  // once its updates are suspended; its updates resumed (a converge and
  // save of a suspended filter would wait for frames that never come here).
  std::vector<uint8_t> manual = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32);
  Put<uint32_t>(&manual, 12, 10000);
  Put<uint16_t>(&manual, 16, 0x200);
  Put<uint16_t>(&manual, 18, 0x100);
  Put<uint16_t>(&manual, 20, 0x100);
  Put<uint32_t>(&manual, 24, 7);
  Put<uint32_t>(&manual, 28, 0x1E00);
  if (!run.Batch({{word(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 12, 0x1E00), kCIspCmdStatusDone},
                  {manual, kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_UPDATE_SUSPEND), kCIspCmdStatusDone},
                  {manual, kCIspCmdStatusDone},
                  {word(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 24, 12, 10000), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_AE_UPDATE_RESUME), kCIspCmdStatusDone}}))
    return false;
  // The exposure table: set (type 4, three entries), read back.
  std::vector<uint8_t> table = word(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, 12, 4);
  Put<uint16_t>(&table, 16, 3);
  table[18] = 1;
  for (uint32_t k = 0; k < 3; ++k) {
    Put<uint32_t>(&table, 20 + 12 * k, 5000000 * (k + 1));
    Put<uint32_t>(&table, 28 + 12 * k, 0x100 << k);
  }
  std::vector<uint8_t> back = word(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 212, 12, 4);
  if (!run.Batch({{table, kCIspCmdStatusDone}, {word(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, 12, 9), kCIspCmdStatusFailed}}) ||
      !host.Command(&back, 212, why) || !run.Status(Reply(back), 0) || !run.Shown("-> status"))
    return false;
  {
    std::string text = "host: table type 4 read back: " + std::to_string(Get<uint16_t>(back, 16)) + " entries";
    for (uint32_t k = 0; k < Get<uint16_t>(back, 16); ++k)
      text += ", " + std::to_string(Get<uint32_t>(back, 20 + 12 * k)) + " ns " + Hex(Get<uint32_t>(back, 28 + 12 * k));
    say(text + "\n");
  }
  // Synchronisation, flicker to the exposure and white-balance filters;
  // the flash request of the group (on the stand-in channels 0 and 1:
  // channel 1 is not streaming, and says so in the status; the newest
  // generation's controller takes it on the group's master, channel 0),
  // white balance; the bias of the synchronised group.
  std::vector<uint8_t> flicker = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44);
  flicker[12] = 2;
  flicker[13] = 1;
  Put<uint16_t>(&flicker, 14, 1);
  Put<uint32_t>(&flicker, 16, 100u << 16);
  std::vector<uint8_t> strobe = Record(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, 0, 0x8003);
  Put<uint16_t>(&strobe, 12, 1);
  Put<uint32_t>(&strobe, 16, 30000);
  Put<uint32_t>(&strobe, 36, 0x5A);
  std::vector<uint8_t> bias = word(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, 12, 3, 0, 0x8000);
  if (!run.Batch({{word(CISP_CMD_CH_MS_SYNC_SET, 16, 12, 1), kCIspCmdStatusDone},
                  {flicker, kCIspCmdStatusDone},
                  {strobe, run.On(kCIspCmdStatusFailed, kCIspCmdStatusDone)},
                  {word(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13, 0, 0), kCIspCmdStatusDone},
                  {bias, kCIspCmdStatusDone},
                  {Record(0x0950), kCIspCmdStatusFailed}}))
    return false;
  // Focus: the channel's commands reach the graph's contrast focus filter.
  // Its early-out parameters and focus mode set and read back, three search
  // positions taken and read back; while the firmware drives the focus
  // hints (the filter's property read by the search-position set) a new
  // list is left alone; focus tracking writes the filter's two tracking
  // properties; a one-shot runs at once. A record one byte short, a
  // channel past the last and more positions than the record holds fail.
  {
    std::vector<uint8_t> early = Record(CISP_CMD_CH_AF_EARLYOUT_SET, 16);
    for (uint32_t k = 0; k < 4; ++k) early[12 + k] = static_cast<uint8_t>(3 * k + 1);
    std::vector<uint8_t> mode = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, 14);
    Put<uint16_t>(&mode, 12, 2);
    std::vector<uint8_t> positions = Record(CISP_CMD_CH_AF_SEARCH_POS_SET, 19);
    Put<uint32_t>(&positions, 12, 3);
    positions[16] = 40, positions[17] = 120, positions[18] = 200;
    std::vector<uint8_t> tooMany = positions;
    Put<uint32_t>(&tooMany, 12, 4);
    std::vector<uint8_t> tracking = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 13);
    tracking[12] = 1;
    if (!run.Batch({{early, kCIspCmdStatusDone},
                    {mode, kCIspCmdStatusDone},
                    {positions, kCIspCmdStatusDone},
                    {tracking, kCIspCmdStatusDone},
                    {Record(CISP_CMD_CH_AF_ONE_SHOT), kCIspCmdStatusDone},
                    {Record(CISP_CMD_CH_AF_EARLYOUT_SET, 15), kCIspCmdStatusFailed},
                    {Record(CISP_CMD_CH_AF_EARLYOUT_GET, 16, 5), kCIspCmdStatusFailed},
                    {tooMany, kCIspCmdStatusFailed}}))
      return false;
    auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
      *r = Record(id, size);
      return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
    };
    std::vector<uint8_t> earlyBack, modeBack, positionsBack;
    if (!read(CISP_CMD_CH_AF_EARLYOUT_GET, 16, &earlyBack) || !read(CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 14, &modeBack) ||
        !read(CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 8, &positionsBack))
      return false;
    auto list = [](std::vector<uint8_t> const& r, uint32_t at, uint32_t n) {
      std::string text;
      for (uint32_t k = 0; k < n && at + k < r.size(); ++k) text += (k ? " " : "") + std::to_string(r[at + k]);
      return text;
    };
    say("host: focus early-out read back " + list(earlyBack, 12, 4) + ", focus mode " +
        std::to_string(Get<uint16_t>(modeBack, 12)) + ", " + std::to_string(Get<uint32_t>(positionsBack, 12)) +
        " search positions " + list(positionsBack, 16, Get<uint32_t>(positionsBack, 12)) + "\n");
    // The firmware's own hints on: the host's list is left alone.
    std::vector<uint8_t> hints = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13);
    hints[12] = 1;
    std::vector<uint8_t> other = positions;
    other[16] = 1;
    std::vector<uint8_t> hintsOff = hints;
    hintsOff[12] = 0;
    if (!run.Batch({{hints, kCIspCmdStatusDone}, {other, kCIspCmdStatusDone}}) ||
        !read(CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 8, &positionsBack) ||
        !run.Batch({{hintsOff, kCIspCmdStatusDone}}))
      return false;
    say("host: with the firmware's focus hints on, the search positions stay " +
        list(positionsBack, 16, Get<uint32_t>(positionsBack, 12)) + "\n");
  }
  // The lens: the channel's lens commands reach the graph's lens
  // controller. Channel 0's module (the AD5844) senses the lens height and
  // carries its position calibration, so its focus servo runs on the lens
  // controller's 1 ms tick: the position-system commands (run mode 3 by
  // distance, a target, a raw drive) are taken, the run modes read back
  // the request and the raw drive's mode (the servo's closed loop and the
  // module's temperature are shown after the white balance, below).
  // Refused: run mode 10 (the capture reports the module's position
  // sensing, so modes 0 to 9 are taken), a run-mode record one byte short,
  // a run mode on channel 1 (no position sensing there). The offset
  // estimation's calibration record is read back from channel 0's servo; a
  // record one byte short is refused.
  {
    auto word = [](uint16_t id, uint32_t size, int32_t v, uint16_t channel = 0) {
      std::vector<uint8_t> r = Record(id, size, channel);
      Put<int32_t>(&r, 12, v);
      return r;
    };
    std::vector<uint8_t> raw = Record(CISP_CMD_CH_APS_ACTUATOR_SET, 14);
    Put<int16_t>(&raw, 12, -100);
    if (!run.Batch({{word(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 3), kCIspCmdStatusDone},
                    {word(CISP_CMD_CH_APS_DISTANCE_SET, 16, 25600), kCIspCmdStatusDone},
                    {word(CISP_CMD_CH_APS_POSITION_SET, 16, 2560), kCIspCmdStatusDone},
                    {raw, kCIspCmdStatusDone},
                    {word(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 10), kCIspCmdStatusFailed},
                    {Record(CISP_CMD_CH_APS_RUN_MODE_SET, 15), kCIspCmdStatusFailed},
                    {word(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 3, 1), kCIspCmdStatusFailed}}) ||
        !run.Batch({{Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56), kCIspCmdStatusDone},
                    {Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 55), kCIspCmdStatusFailed}}))
      return false;
    auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
      *r = Record(id, size);
      return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
    };
    std::vector<uint8_t> requested, inUse;
    if (!read(CISP_CMD_CH_APS_RUN_MODE_GET, 16, &requested) || !read(CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, &inUse))
      return false;
    say("host: channel 0's lens controller: run mode requested " + std::to_string(Get<uint32_t>(requested, 12)) +
        ", in use " + std::to_string(Get<uint32_t>(inUse, 12)) + " (the raw drive's)\n");
  }
  // Exposure: the channel's commands reach the graph's exposure filter
  // ("AE00", channels 0 and 1) and read back from it: the target, the clip
  // count, metering mode 3, the face-metering tuning, the panorama
  // exposure adjustment (a property of the filter) and the filter's
  // summary; the two-way speed is taken but has no read-back in the filter;
  // 8 x 8 tile weights taken from the record. Refused: a target record one
  // byte short, a channel past the last, a table of 17 entries, the speed
  // read, 16 x 16 tile weights from a record of 64, 33 tile columns; the
  // reads after them show the values set before.
  {
    auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
      *r = Record(id, size);
      return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
    };
    std::vector<uint8_t> speed = Record(CISP_CMD_CH_AE_2WAYSPEED_SET, 14);
    speed[12] = 3, speed[13] = 9;
    std::vector<uint8_t> metering = Record(CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 13);
    metering[12] = 3;
    std::vector<uint8_t> face = Record(CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36);
    for (uint32_t k = 0; k < 12; ++k) Put<uint16_t>(&face, 12 + 2 * k, static_cast<uint16_t>(100 + k));
    // Tile weights: 8 x 8 from the record; 16 x 16 from a record of 64
    // weights and 33 columns are refused.
    std::vector<uint8_t> tiles = Record(CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64);
    Put<uint32_t>(&tiles, 16, 8);
    Put<uint32_t>(&tiles, 20, 8);
    for (uint32_t k = 0; k < 64; ++k) tiles[24 + k] = static_cast<uint8_t>(k % 4 + 1);
    std::vector<uint8_t> tilesShort = tiles, tilesWide = tiles;
    Put<uint32_t>(&tilesShort, 16, 16);
    Put<uint32_t>(&tilesShort, 20, 16);
    Put<uint32_t>(&tilesWide, 16, 33);
    Put<uint32_t>(&tilesWide, 20, 1);
    std::vector<uint8_t> longTable = word(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, 12, 4);
    Put<uint16_t>(&longTable, 16, 17);
    if (!run.Batch({{word(CISP_CMD_CH_AE_TARGET_SET, 16, 12, 150), kCIspCmdStatusDone},
                    {word(CISP_CMD_CH_AE_CLIP_SET, 16, 12, 7), kCIspCmdStatusDone},
                    {speed, kCIspCmdStatusDone},
                    {metering, kCIspCmdStatusDone},
                    {face, kCIspCmdStatusDone}}) ||
        !run.Batch({{word(CISP_CMD_CH_AE_TARGET_SET, 15, 12, 90), kCIspCmdStatusFailed},
                    {word(CISP_CMD_CH_AE_TARGET_SET, 16, 12, 90, 5), kCIspCmdStatusFailed},
                    {longTable, kCIspCmdStatusFailed},
                    {Record(CISP_CMD_CH_AE_2WAYSPEED_GET, 13), kCIspCmdStatusFailed},
                    {tiles, kCIspCmdStatusDone},
                    {tilesShort, kCIspCmdStatusFailed},
                    {tilesWide, kCIspCmdStatusFailed},
                    {word(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, 16, 12, 5), kCIspCmdStatusDone}}))
      return false;
    std::vector<uint8_t> target, clip, meteringBack, faceBack, pano, param;
    if (!read(CISP_CMD_CH_AE_TARGET_GET, 16, &target) || !read(CISP_CMD_CH_AE_CLIP_GET, 16, &clip) ||
        !read(CISP_CMD_VELMOR_CH_AE_METERING_MODE_GET, 13, &meteringBack) ||
        !read(CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36, &faceBack) ||
        !read(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, 16, &pano) ||
        !read(CISP_CMD_CH_AE_PARAM_GET, 36, &param))
      return false;
    std::string faceText;
    for (uint32_t k = 0; k < 12; ++k) faceText += (k ? " " : "") + std::to_string(Get<uint16_t>(faceBack, 12 + 2 * k));
    say("host: exposure read back: target " + std::to_string(Get<uint32_t>(target, 12)) + ", clip " +
        std::to_string(Get<uint32_t>(clip, 12)) + ", metering mode " + std::to_string(meteringBack[12]) +
        ", face tuning " + faceText + ", panorama adjustment " + std::to_string(Get<uint32_t>(pano, 12)) + "\n");
    say("host: exposure summary: speed " + std::to_string(Get<uint32_t>(param, 12)) + ", stable range " +
        std::to_string(Get<uint32_t>(param, 16)) + ", clip " + std::to_string(Get<uint32_t>(param, 20)) +
        ", longest frame " + std::to_string(Get<uint32_t>(param, 24)) + " ms, analogue cap " +
        std::to_string(Get<uint32_t>(param, 28)) + ", flicker " + Hex(Get<uint32_t>(param, 32)) + "\n");
  }
  // White balance: the channel started on the graph's white-balance filter
  // ("AWB00"), its updates suspended and resumed there; the gray-world
  // scheme, the P3 colour space and manual second gains set and read back
  // from it with its temperature and manual range. The filter takes each
  // streamed frame's statistics, and a frame puts the second gains back to
  // 0x1000 and moves the temperature from the new engine's 4000 K to its
  // estimate of the pattern, 6500 K: whether a frame came between the set
  // and the reads is the host's pace, so either is checked and neither
  // printed. Refused: channel 5, a manual temperature one byte short,
  // second gains one byte short.
  {
    auto read = [&](uint16_t id, uint32_t size, std::vector<uint8_t>* r) {
      *r = Record(id, size);
      return host.Command(r, size, why) && run.Status(Reply(*r), 0) && run.Shown("-> status");
    };
    std::vector<uint8_t> scheme2 = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13);
    scheme2[12] = 2;
    std::vector<uint8_t> space = Record(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 13);
    space[12] = 1;
    std::vector<uint8_t> second = Record(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28);
    Put<uint32_t>(&second, 12, 1);
    Put<uint32_t>(&second, 16, 0x1100);
    Put<uint32_t>(&second, 20, 0x1000);
    Put<uint32_t>(&second, 24, 0x1200);
    if (!run.Batch({{Record(CISP_CMD_CH_AWB_START), kCIspCmdStatusDone},
                    {Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND), kCIspCmdStatusDone},
                    {Record(CISP_CMD_CH_AWB_UPDATE_RESUME), kCIspCmdStatusDone},
                    {scheme2, kCIspCmdStatusDone},
                    {space, kCIspCmdStatusDone},
                    {second, kCIspCmdStatusDone}}) ||
        !run.Batch({{Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, 5), kCIspCmdStatusFailed},
                    {Record(CISP_CMD_CH_AWB_CCT_MANUAL, 19), kCIspCmdStatusFailed},
                    {Record(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 27), kCIspCmdStatusFailed}}))
      return false;
    std::vector<uint8_t> schemeBack, spaceBack, secondBack, cct, range;
    if (!read(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 13, &schemeBack) ||
        !read(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_GET, 13, &spaceBack) ||
        !read(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24, &secondBack) || !read(CISP_CMD_CH_AWB_CCT_GET, 16, &cct) ||
        !read(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20, &range))
      return false;
    uint32_t const r = Get<uint32_t>(secondBack, 12), g = Get<uint32_t>(secondBack, 16),
                   b = Get<uint32_t>(secondBack, 20), kelvin = Get<uint32_t>(cct, 12);
    bool const asSet = r == 0x1100 && g == 0x1000 && b == 0x1200, byFrame = r == 0x1000 && g == 0x1000 && b == 0x1000;
    if (!asSet && !byFrame) return run.Fail("the second gains read back neither as set nor as a frame leaves them");
    if (kelvin != 4000 && kelvin != 6500) return run.Fail("the temperature is neither the new engine's nor the pattern's");
    say("host: white balance read back: scheme " + std::to_string(schemeBack[12]) + ", colour space " +
        std::to_string(spaceBack[12]) + ", second gains as set or as a frame leaves them, temperature the new "
        "engine's or its estimate of the pattern, manual range " + std::to_string(Get<uint32_t>(range, 12)) + ".." +
        std::to_string(Get<uint32_t>(range, 16)) + " K\n");
  }
  {
  // Channel 0's focus servo in closed loop by distance, after the white
  // balance (the polls let frames go by, and what the white balance reads
  // back depends on the frames it has had): 100 mm through the module's
  // 4 mm focal length and its 3.941 mm offset is a lens height of
  // 65536000 / (64 - 0.256) - 1009000 = 19112 (74.66 um). The module moves
  // 0.4 um a code from 85 um, so the servo holds it at drive -25, 75.0 um
  // (19200), the Hall sensors at -80 (W) and +80 (E), the filtered
  // temperature 25 x 256. The readback is polled 200 times (whole turns
  // of the IO ring, so that the records after the polls take the same
  // slots) and must have held for the last 50: how much virtual time a
  // poll spans is the host's pace, a fixed count keeps the image's
  // command log the same. Before the polls the host moves the image's
  // clock on by a second, so that the servo has settled whatever the
  // host's pace (on a loaded machine the polls could span too little of
  // the image's time for the lens to stop ringing).
  auto apsWord = [](uint16_t id, int32_t v) {
    std::vector<uint8_t> r = Record(id, 16);
    Put<int32_t>(&r, 12, v);
    return r;
  };
  if (!run.Batch({{apsWord(CISP_CMD_CH_APS_RUN_MODE_SET, 3), kCIspCmdStatusDone},
                  {apsWord(CISP_CMD_CH_APS_DISTANCE_SET, 25600), kCIspCmdStatusDone}}))
    return false;
  if (!host.PassTime(1000, why)) return false;
  uint32_t const slots = host.IoSlots();
  constexpr uint32_t kPolls = 200, kHeld = 50;
  if (slots == 0 || (2 * kPolls) % slots != 0) return run.Fail("the polls are not whole turns of the IO ring");
  std::vector<uint8_t> position, drive, last;
  int16_t lastDrive = 0;
  uint32_t held = 0;
  for (uint32_t polls = 0; polls < kPolls; ++polls) {
    position = Record(CISP_CMD_CH_APS_POSITION_GET, 48);
    drive = Record(CISP_CMD_CH_APS_ACTUATOR_GET, 14);
    if (!run.Quietly(&position) || !run.Quietly(&drive)) return false;
    bool const same = position == last && Get<int16_t>(drive, 12) == lastDrive;
    held = same ? held + 1 : 0;
    last = position;
    lastDrive = Get<int16_t>(drive, 12);
  }
  if (held < kHeld) return run.Fail("the focus servo's readback did not hold still");
  // The lens temperature (hundredths of a degree) from the module's frames,
  // read once the servo has had them (before its first read the frame is
  // all zeros, and when that read falls is the host's pace).
  std::vector<uint8_t> temperature = Record(CISP_CMD_CH_LENS_TEMPERATURE_GET, 16);
  if (!host.Command(&temperature, 16, why) || !run.Status(Reply(temperature), 0) || !run.Shown("-> status"))
    return false;
  char text[240];
  std::snprintf(text, sizeof text,
                "host: channel 0's focus servo, run mode 3 at 100 mm: lens at %d (1/256 um), drive %d, Hall W %d E %d, "
                "temperature %d (x 256), lens temperature %d\n",
                Get<int32_t>(position, 12), lastDrive, Get<int16_t>(position, 22), Get<int16_t>(position, 20),
                Get<int32_t>(position, 36), Get<int32_t>(temperature, 12));
  say(text);
  }
  std::vector<uint8_t> scheme = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13);
  scheme[12] = 5;
  if (!run.Batch({{scheme, kCIspCmdStatusRejected}, {Record(CISP_CMD_CH_STOP), kCIspCmdStatusDone}})) return false;
  // Keys, the sensor and registers: a configuration key whose check byte
  // is wrong, the secure sensor's key read, a register file into the
  // ISP's register window and one outside it, records too short for their
  // command.
  std::vector<uint8_t> key = Record(CISP_CMD_CH_SYSCFG_KEY_SET, 28);
  Put<uint32_t>(&key, 16, 5);
  Put<uint32_t>(&key, 20, 0x12340200);
  key[24] = 0xB7;
  std::vector<uint8_t> secure = Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196);
  std::vector<uint8_t> registers = Record(CISP_CMD_REG_FILE_LOAD, 24, 0, 2);
  Put<uint32_t>(&registers, 12, 2);
  Put<uint32_t>(&registers, 16, 0x11111111);
  Put<uint32_t>(&registers, 20, 0x22222222);
  std::vector<uint8_t> outside = registers;
  Put<uint16_t>(&outside, 10, 8);
  if (!run.Batch({{key, kCIspCmdStatusFailed},
                  {secure, kCIspCmdStatusDone},
                  {word(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16, 0, 0), kCIspCmdStatusDone},
                  {registers, kCIspCmdStatusDone},
                  {outside, kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 195), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 171), kCIspCmdStatusFailed},
                  {word(CISP_CMD_CH_DEVICE_NVM_GET, 24, 12, 7), kCIspCmdStatusFailed}}) ||
      !run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  }

  if (!run.Step("8")) return false;
  std::vector<uint8_t> flicker = Global(CISP_CMD_FLICKER_FREQ_SET, 0, 44);
  std::vector<uint8_t> spmi = Record(CISP_CMD_SPMI_READ, 28);
  Put<uint16_t>(&spmi, 12, 0x1234);
  spmi[14] = 2;
  spmi[20] = 2;
  std::vector<uint8_t> groups = Record(CISP_CMD_MULTICAM_SESSION_CREATE, 80);
  Put<uint16_t>(&groups, 36, 4);
  std::vector<uint8_t> zoom = Record(CISP_CMD_MULTICAM_ZOOM, 18);
  Put<uint16_t>(&zoom, 8, 1);
  Put<uint16_t>(&zoom, 10, 9);
  if (!run.Batch({{Record(CISP_CMD_GET_BES_PARA, 16), kCIspCmdStatusDone},
                  {Record(CISP_CMD_PLATFORM_INFO, 48), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CONFIG_GET_EXT, 1056), kCIspCmdStatusDone}}) ||
      !run.Batch({
                  {flicker, kCIspCmdStatusDone},
                  {spmi, kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_MC_LUMBRE_ISP_INFO_SET, 12), kCIspCmdStatusRejected},
                  {Record(CISP_CMD_CONFIG_GET, 12), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_SET_DSID_CLR_REG_BASE, 36), kCIspCmdStatusFailed},
                  {groups, kCIspCmdStatusFailed},
                  {zoom, kCIspCmdStatusFailed}}) ||
      !run.Batch({{Record(CISP_CMD_PMP_CTRL_SET, 48), kCIspCmdStatusFailed}}))
    return false;
  std::vector<uint8_t> clock = Record(CISP_CMD_MOVRA2_CLOCK_SET, 24);
  for (int k = 0; k < 3; ++k)
    if (!run.Batch({{clock, kCIspCmdStatusDone}})) return false;

  if (!run.Step("9")) return false;
  // The camera stopped says how many of its calls reached no object
  // ("ISP: stopped, N calls reached nothing").
  if (!run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}) ||
      !run.Batch({{Global(CISP_CMD_START, 0xF1), kCIspCmdStatusDone}}) ||
      !run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("10")) return false;
  host.t2h().ScriptResult(0x21, 0x1234);
  std::vector<uint8_t> check = Global(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 0x21);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2H(why, 1) || !run.Shown("back-channel check"))
    return false;
  // A file information request whose record (the buffer) names no file.
  Put<uint32_t>(&check, 8, 4);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2H(why, 1) || !run.Shown("back-channel check"))
    return false;
  // An answer held: the controller waits for it, so the next record's
  // reply comes only once the host lets the answer go.
  host.t2h().ScriptDisposition(CISP_CMD_BACK_CHANNEL_RPC, host::camera::T2HServer::Disposition::kHold);
  Put<uint32_t>(&check, 8, 0x21);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2H(why, 1)) return false;
  if (!host.Send(Global(CISP_CMD_PRINT_ENABLE, 0), 12, why)) return false;
  say("host: lets the held answer go: " + std::to_string(host.ReleaseHeld()) + " answered late\n");
  std::vector<CommandReply> late;
  if (!host.Collect(&late, why) || !run.Status(late[0], kCIspCmdStatusDone) || !run.Shown("back-channel check") ||
      !run.Shown("-> status"))
    return false;
  // An answer held past the exchange's limit: while the host holds it the
  // image's clock does not run far ahead of the host, so the host lets
  // 500 s pass; the exchange gives up. The answer the host gives after
  // that is dropped when the image next looks for it (every 100 ms while
  // one is owed), so the host lets that time pass before the next
  // exchange, which gets its own answer.
  host.t2h().ScriptDisposition(CISP_CMD_BACK_CHANNEL_RPC, host::camera::T2HServer::Disposition::kHold);
  host.t2h().ScriptResult(0x22, 0x55);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2H(why, 1)) return false;
  say("host: lets 500 s and 10 ms pass on the image's clock, the answer still held\n");
  if (!host.PassTime(500'010, why) || !run.Shown("no answer to 0x7000 in time") ||
      !run.Shown("back-channel check 0x21 answered, result 0xffffffff"))
    return false;
  say("host: lets the held answer go: " + std::to_string(host.ReleaseHeld()) + " answered after the time-out\n");
  say("host: lets 200 ms pass on the image's clock\n");
  if (!host.PassTime(200, why) || !run.Shown("a late answer at")) return false;
  Put<uint32_t>(&check, 8, 0x22);
  if (!run.Batch({{check, kCIspCmdStatusDone}}) || !host.ServeT2H(why, 1) ||
      !run.Shown("back-channel check 0x22 answered, result 0x55"))
    return false;
  // The controller takes the next record once the check has given its
  // shared buffer back.
  if (!run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 0), kCIspCmdStatusDone}})) return false;

  if (!run.Step("10a")) return false;
  // The hub's samples come on until the suspend: while they do, the
  // capture never counts a silence, whatever the host's pace.
  using host::camera::MotionHubBlock;
  if (!host.MotionHubRings(why) || !host.MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu)) return false;
  // Endpoint 0 first: the malformed announcements then meet a live
  // endpoint, and nothing they name is made (endpoints 1 and 2 after them).
  if (!run.Batch({{host.MotionEndpointRecord(0), kCIspCmdStatusDone}})) return false;
  for (CameraHost::NamedRecord const& m : host.MalformedMotionEndpointRecords()) {
    say("host: " + m.what + "\n");
    if (!run.Batch({{m.record, kCIspCmdStatusFailed}})) return false;
  }
  if (!run.Batch({{host.MotionEndpointRecord(1), kCIspCmdStatusDone},
                  {host.MotionEndpointRecord(2), kCIspCmdStatusDone}}))
    return false;
  std::vector<uint8_t> rate = Record(CISP_CMD_CH_MC_DATARATE_GET, 12);
  if (!host.Command(&rate, 12, why) || !run.Status(Reply(rate), kCIspCmdStatusDone) || !run.Shown("-> status"))
    return false;
  say("host: the hub's motion data rate: " + std::to_string(Get<uint32_t>(rate, 8)) + "\n");
  if (!run.Batch({{Global(CISP_CMD_CH_MC_DATARATE_SET, 100), kCIspCmdStatusDone}})) return false;
  say("host: the rate the hub was given: " + std::to_string(host.MotionHub(MotionHubBlock::kRateSet)) + "\n");
  // The hub's next reply lost: the request fails after its wait.
  if (!host.MotionHubSet(MotionHubBlock::kScript, MotionHubBlock::kReplyLost)) return false;
  say("host: the hub's next reply is lost\n");
  if (!run.Batch({{Record(CISP_CMD_CH_MC_DATARATE_GET, 12), kCIspCmdStatusFailed},
                  {Record(CISP_CMD_CH_MC_DATARATE_GET, 12), kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("11")) return false;
  // The firmware events of a start of channel 0, traced and not yet sent
  // when the suspend comes: the image sends them before it suspends, and
  // the host serves them meanwhile.
  size_t const heldFrom = host.t2h().Traces().size();
  if (!run.Batch({{Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone},
                  {Global(CISP_CMD_START, 0x11), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  if (!host.Suspend(why) || !run.Shown("[ISP] suspended")) return false;
  // The suspend dropped the motion rings: the hub stops its samples.
  if (!host.MotionHubSet(MotionHubBlock::kSamples, 0)) return false;
  {
    std::string events;
    auto const& traces = host.t2h().Traces();
    for (size_t k = heldFrom; k < traces.size(); ++k) events += " " + std::to_string(traces[k].event);
    if (events.empty()) return run.Fail("the start's trace events did not come before the suspend");
    say("host: IO_T2H trace events of the start, served while the suspend was due:" + events + "\n");
  }
  say("host: register 6 after the suspend: " + Hex(host.Register(6)) + "\n");
  if (!host.Resume(why) || !run.Shown("[ISP] resumed")) return false;
  say("host: register 6 after the resume: " + Hex(host.Register(6)) + "\n");
  if (!run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_AE_START), kCIspCmdStatusFailed}, {Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("12")) return false;
  std::vector<uint8_t> byName(56, 0);
  Put<uint16_t>(&byName, 4, 0x05);  // OBJECT BY NAME
  std::memcpy(byName.data() + 12, "ISP", 4);
  if (!host.Debug(&byName, why)) return false;
  if (Get<uint16_t>(byName, 6) != 0) return run.Fail("the debug agent did not find \"ISP\"");
  say("host: DEBUG OBJECT BY NAME \"ISP\" -> found, " + std::to_string(Get<uint32_t>(byName, 52)) + " children\n");
  std::vector<uint8_t> info(20, 0);
  Put<uint16_t>(&info, 4, 0x09);  // OBJECT INFO, onto the log
  Put<uint32_t>(&info, 12, Get<uint32_t>(byName, 44));
  if (!host.Debug(&info, why)) return false;
  if (Get<uint16_t>(info, 6) != 0) return run.Fail("the controller's information was refused");
  say("host: DEBUG OBJECT INFO of \"ISP\" -> status 0\n");
  // The last sixteen records, newest first, then the channel controller's
  // own information.
  if (!run.Shown("  Command log [Last issued first]:") ||
      !run.Shown(run.standIn_ ? "MSC: Info()" : "    CH 3: raw format"))
    return false;

  run.log_.ShowServed(say);
  say("host: every record was answered once, in slot order\n");
  return true;
}

// The pair session: both cameras of board 196 started together on the
// newest controller, then the commands of one capture session in order.
bool PairSession(Run& run, std::string const& executable, Say const& say, std::string* why) {
  CameraHost& host = run.host_;
  if (!run.Step("1")) return false;
  host::camera::CameraOptions options;
  options.boardId = 0xC4;
  options.bootArgs = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3};
  options.fixtureFolder = ISPHOST_FIXTURES;
  // The host lends the cameras no metadata buffers in this session.
  run.log_.Unlent(true);
  if (!host.Start(executable, options, why) || !run.Shown("ISP: ready")) return false;
  // The start's trace events (class 8) on: each channel's flow ends its
  // set-up with event 410, which the host waits for on IO_T2H.
  if (!run.Batch({{Global(CISP_CMD_PRINT_ENABLE, 1), kCIspCmdStatusDone},
                  {Global(CISP_CMD_RPC_ENABLE, 1), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0x100), kCIspCmdStatusDone},
                  {Global(CISP_CMD_START, 0x31), kCIspCmdStatusDone},
                  {Global(CISP_CMD_TRACE_ENABLE, 0), kCIspCmdStatusDone}}))
    return false;
  {
    auto const count = [&](uint32_t event) {
      size_t n = 0;
      for (auto const& t : host.t2h().Traces()) n += t.category == 8 && t.event == event;
      return n;
    };
    while (count(410) < 2)
      if (!host.ServeT2H(why, 1, true)) return false;
    say("host: both channels' flows set up (trace event 410 twice on IO_T2H)\n");
  }

  if (!run.Step("2")) return false;
  std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0);
  Put<uint32_t>(&output, 12, kPreviewWidth);
  Put<uint32_t>(&output, 16, kPreviewHeight);
  for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kPreviewWidth);
  Put<uint32_t>(&output, 44, kPreviewHeight);
  std::vector<uint8_t> size = Record(CISP_CMD_CH_FES_OUTPUT_SIZE_SET, 20, 0);
  // The front end's output the size of the board's camera (its pattern).
  Put<uint32_t>(&size, 12, kPreviewWidth);
  Put<uint32_t>(&size, 16, kPreviewHeight);
  if (!run.Batch({{Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 1), kCIspCmdStatusDone},
                  {output, kCIspCmdStatusDone},
                  {size, kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("3")) return false;
  if (!run.Batch({{Record(CISP_CMD_CH_START, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START, 12, 1), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_AE_START, 12, 0), kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("4")) return false;
  std::vector<uint8_t> zoom = Record(CISP_CMD_CH_ZOOM_FACTOR_SET, 16, 0);
  Put<uint16_t>(&zoom, 12, 2048);
  std::vector<uint8_t> window = Record(CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET, 24, 0);
  Put<uint16_t>(&window, 16, 250), Put<uint16_t>(&window, 18, 250), Put<uint16_t>(&window, 20, 500),
      Put<uint16_t>(&window, 22, 500);
  std::vector<uint8_t> weights = Record(CISP_CMD_VELMOR_CH_AF_WINDOW_WEIGHT_SET, 28, 0);
  weights[12] = 1;
  std::vector<uint8_t> now = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_NOW, 44, 0, 0);
  Put<uint32_t>(&now, 8, 0x80000000u);
  now[13] = 1;
  Put<uint32_t>(&now, 24, 1);
  Put<uint32_t>(&now, 40, 1);
  if (!run.Batch({{zoom, kCIspCmdStatusDone}, {window, kCIspCmdStatusDone}, {weights, kCIspCmdStatusDone},
                  {now, kCIspCmdStatusDone}}))
    return false;

  if (!run.Step("5")) return false;
  std::vector<uint8_t> bracket = Record(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 292, 0);
  Put<uint16_t>(&bracket, 12, 3);
  Put<int16_t>(&bracket, 14, -256), Put<int16_t>(&bracket, 16, 0), Put<int16_t>(&bracket, 18, 256);
  Put<uint32_t>(&bracket, 232, 1000000);
  Put<uint16_t>(&bracket, 236, 0xFFFF);
  bracket[240] = 1;                    // the frame history keeps frames of the burst
  Put<uint16_t>(&bracket, 256, 1);     // retained
  Put<uint16_t>(&bracket, 258, 2);     // two frames
  bracket[274] = 0, bracket[276] = 1;  // frames 0 and 1
  std::vector<uint8_t> tooMany = bracket;
  Put<uint16_t>(&tooMany, 258, 9);
  if (!run.Batch({{bracket, kCIspCmdStatusDone}, {tooMany, kCIspCmdStatusFailed}})) return false;

  if (!run.Step("6")) return false;
  uint32_t at[4] = {};
  constexpr uint32_t kBytes = 4096;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!host.Lend(4, 0x40 + k, kBytes, &at[k], why)) return false;
    std::memset(host.Memory(at[k], kBytes), 0, kBytes);
  }
  std::vector<uint8_t> open = Record(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0);
  Put<uint16_t>(&open, 12, 1);
  if (!host.Command(&open, 16, why) || !run.Status(Reply(open), 0) || !run.Shown("-> status")) return false;
  uint16_t const session = Get<uint16_t>(open, 14);
  say("host: session " + std::to_string(session) + " opened\n");
  // One 64 x 16 tile of one-byte pixels with an identity warp.
  uint8_t* params = host.Memory(at[0], 1024);
  uint32_t const info = 256;
  std::memcpy(params + 16, &info, 4);
  params[info] = 1, params[info + 2] = 1, params[info + 3] = 1;
  uint16_t const tile[10] = {0, 0, 64, 16, 0, 0, 64, 16, 1, 64};
  std::memcpy(params + info + 4, tile, sizeof tile);
  float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(params + info + 644, identity, sizeof identity);
  std::vector<uint8_t> request = Record(CISP_CMD_CH_GENERAL_PROCESS, 484, 0);
  Put<uint16_t>(&request, 12, session);
  auto image = [&](uint32_t o, uint32_t id, uint32_t address) {
    Put<uint32_t>(&request, o, id);
    Put<uint16_t>(&request, o + 20, 1);
    Put<uint32_t>(&request, o + 32, address);
    Put<uint32_t>(&request, o + 36, 1024);
    Put<uint32_t>(&request, o + 40, 64);
    Put<uint64_t>(&request, o + 44, 0x100 + id);
  };
  image(16, 0x11, at[2]);
  Put<uint32_t>(&request, 88, at[0]), Put<uint32_t>(&request, 92, 1024), Put<uint64_t>(&request, 96, 0x77);
  Put<uint32_t>(&request, 104, at[1]), Put<uint32_t>(&request, 108, 1024), Put<uint64_t>(&request, 112, 0x78);
  Put<uint16_t>(&request, 120, 1);
  image(124, 0x21, at[3]);
  std::vector<uint8_t> outside = request;
  Put<uint32_t>(&outside, 16 + 32, 0x10);
  if (!run.Batch({{request, kCIspCmdStatusDone}})) return false;
  std::vector<host::camera::ReturnedBuffer> back;
  if (!host.TakeReturned(1, &back, why)) return false;
  std::string tags;
  for (auto const& b : back) tags += " " + Hex(static_cast<uint32_t>(b.tag)) + " (pool " + std::to_string(b.pool) + ")";
  say("host: the request's buffers back on BUF_T2H:" + tags + "\n");
  std::vector<uint8_t> close = Record(CISP_CMD_CH_GENERAL_PROCESS_STOP, 14, 0);
  Put<uint16_t>(&close, 12, session);
  std::vector<uint8_t> unknown = close;
  Put<uint16_t>(&unknown, 12, 10);
  if (!run.Batch({{outside, kCIspCmdStatusFailed}, {close, kCIspCmdStatusDone}, {unknown, kCIspCmdStatusFailed}}))
    return false;

  if (!run.Step("7")) return false;
  if (!run.Batch({{Record(CISP_CMD_CH_STOP, 12, 0), kCIspCmdStatusDone}}) ||
      !run.Batch({{Record(CISP_CMD_CH_STOP, 12, 1), kCIspCmdStatusDone}}) ||
      !run.Batch({{Global(CISP_CMD_STOP, 0), kCIspCmdStatusDone}}))
    return false;
  run.log_.ShowServed(say);
  say("host: every record was answered once, in slot order\n");
  return true;
}

// Runs a session over its steps: every step, or the one named `only` (the
// steps before it run unseen) and no further.
template <size_t N>
bool Session(Step const (&steps)[N], std::string const& only, Say const& say, std::string* why,
             std::function<bool(Run&)> const& body) {
  bool known = only.empty();
  for (Step const& s : steps) known = known || only == s.name;
  if (!known) {
    *why = "no step \"" + only + "\"";
    return false;
  }
  Run run(say, why, steps, only);
  return run.Ended(body(run));
}

}  // namespace

bool RunScenario(std::string const& executable, Say const& say, std::string* why, std::string const& frames,
                 bool newest, std::string const& only) {
  return Session(kScenarioSteps, only, say, why,
                 [&](Run& run) { return MainSession(run, executable, run.say_, why, frames, newest); });
}

bool RunPairSession(std::string const& executable, Say const& say, std::string* why, std::string const& only) {
  return Session(kPairSteps, only, say, why, [&](Run& run) { return PairSession(run, executable, run.say_, why); });
}

std::vector<Step> ScenarioSteps(bool pair) {
  return pair ? std::vector<Step>(std::begin(kPairSteps), std::end(kPairSteps))
              : std::vector<Step>(std::begin(kScenarioSteps), std::end(kScenarioSteps));
}

}  // namespace isphost
