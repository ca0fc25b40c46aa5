/*
 * Plays the host's side of a message channel. Pump takes messages and gives each to Serve, which
 * finds the record in shared memory, writes any reply fields into it and describes it in text;
 * message 0x7000 goes on to RemoteCall, which resolves the request's buffers and picks a handler
 * by its code. Results, cache grants and withheld answers can be scripted beforehand, and they
 * take effect when a matching message is served. Refusals are written into the call's record as
 * kRefused.
 */
#include "host/camera/t2h_server.h"

#include "host/camera/blur_reference.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "camera/pdaf_engine.h"
#include "host/camera/command_text.h"

namespace host::camera {

namespace {

constexpr uint32_t kRefused = 0xFFFFFFFF;
// The buffer table starts at 68 and has 16 bytes an entry: eight entries end at 68 + 8 * 16 = 196,
// the size of the record.
constexpr uint32_t kRpcSize = 196, kRpcResult = 24, kRpcCount = 64, kRpcBuffers = 68, kMaxBuffers = 8;
// After the 192-byte path come its length, two arguments and the result. The arguments' meaning
// depends on the request: a read takes offset and size, a write takes length and an append flag,
// and an information request gets the file's length back in the first.
constexpr uint32_t kFileRecordSize = 208, kPathMax = 192, kPathLength = 192, kFileArg0 = 196, kFileArg1 = 200,
                   kFileResult = 204;
constexpr uint32_t kFileInfo = 4, kFileRead = 5, kFileWrite = 6, kBlurMeasure = 18;
// The phase-detection pixel engine over one, two or four inputs; the last
// buffer is the engine's context inside the update buffer.
constexpr uint32_t kPixelEngine1 = 14, kPixelEngine2 = 15, kPixelEngine4 = 17;
constexpr uint32_t kPixelEngineContext = sizeof(PDAF::PixelEngine::Context);
// The depth filter's calibration refinement: the matched points (a 64-byte
// header, 8 bytes a point), the calibration (13,128 bytes), the parameter
// block (1,036 bytes, version 4 at +0, the reference group at +4, the
// controller's status, a double, at +820); with few points also both
// disparity planes (797,696 bytes each) and the second level (236,544).
constexpr uint32_t kGmcRequest = 13, kGmcPointHeader = 64, kGmcCalibration = 13128, kGmcParameters = 1036,
                   kGmcVersion = 4, kGmcStatusAt = 820, kGmcPlane = 797696, kGmcHalf = 236544;

uint32_t Load(uint8_t const* p) {
  uint32_t v;
  // Records come from shared memory with no promise of alignment, so words are copied in and out.
  std::memcpy(&v, p, 4);
  return v;
}
void Store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%#x", v);
  return b;
}

// Lengths of the messages the image sends (0: at least the header).
uint32_t MessageSize(uint16_t id) {
  // These are minimum sizes that cover the fields Serve touches. For 0x0E05 only the fixed part
  // counts here, since the entries depend on a count inside the record.
  switch (id) {
    case 0x0E00:
    case 0x0E01:
    case 0x0E08: return 12;
    case 0x0E02: return 20;
    case 0x0E03: return 16;
    case 0x0E05: return 16;
    case 0x0E06: return 36;
    case 0x0E07: return 20;
    case 0x7000: return kRpcSize;
  }
  return 8;
}

}  // namespace

T2HServer::T2HServer(Memory memory, std::string fixtureFolder)
    : memory_(std::move(memory)), folder_(std::move(fixtureFolder)) {}

// A later script for the same code replaces the earlier one. Unscripted, the blur, pixel-engine
// and refinement requests return 0 and unknown codes are refused; file requests never look here.
void T2HServer::ScriptResult(uint32_t code, uint32_t result) { results_[code] = result; }

void T2HServer::ScriptDisposition(uint16_t id, Disposition disposition, unsigned count) {
  // One entry is used up per message of this id: with a count of 2, the first two are withheld and
  // the third is answered as usual.
  for (unsigned k = 0; k < count; ++k) dispositions_[id].push_back(disposition);
}

void T2HServer::ScriptCacheGrant(uint32_t granted, uint32_t ways) {
  granted_ = granted;
  ways_ = ways;
  // A separate flag, so that a scripted grant of 0 differs from no script, where the full request
  // is granted.
  grantScripted_ = true;
}

T2HServer::Outcome T2HServer::Serve(uint32_t address, uint32_t size) {
  Outcome out;
  // The id at +4 is needed before the message's own minimum length is known, so 8 bytes are
  // required up front.
  uint8_t* record = size >= 8 ? memory_(address, size) : nullptr;
  if (!record) {
    out.fault = true;
    out.text = "IO_T2H " + Hex(address) + " (" + std::to_string(size) + " bytes): not a record in shared memory";
    ++faults_;
    return out;
  }
  uint16_t id;
  std::memcpy(&id, record + 4, 2);
  out.id = id;
  char head[16];
  std::snprintf(head, sizeof head, "%#06x ", id);
  out.text = "IO_T2H " + std::string(head) + CommandName(id);
  // This must come before the switch, whose cases read and write at fixed offsets without further
  // checks. Returning here also leaves the scripted dispositions unused.
  if (size < MessageSize(id)) {
    out.fault = true;
    ++faults_;
    out.text += ": " + std::to_string(size) + " bytes, shorter than its " + std::to_string(MessageSize(id));
    return out;
  }
  switch (id) {
    case 0x0E00:
    case 0x0E01: out.text += ", channel " + std::to_string(Load(record + 8)); break;
    case 0x0E02:
      out.text += ", code " + Hex(Load(record + 12)) + ", value " + Hex(Load(record + 16)) + ", channel " +
                  std::to_string(Load(record + 8));
      break;
    case 0x0E03: out.text += Load(record + 12) & 1 ? ", power on" : ", power off"; break;
    case 0x0E05: {
      uint32_t const n = Load(record + 12);
      // The bound of 64 is tested before the size, so 16 + 48 * n is at most 3,088 and cannot
      // wrap.
      if (n < 1 || n > 64 || size < 16 + 48 * n) {
        out.fault = true;
        ++faults_;
        out.text += ", a batch of " + std::to_string(n) + " entries that does not fit its " + std::to_string(size) +
                    " bytes";
        return out;
      }
      out.text += ", " + std::to_string(n) + " trace entries";
      // Each 48-byte entry: its class and subclass at +12, the event at +16,
      // the task at +20.
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t const* e = record + 16 + 48 * k;
        uint16_t kinds;
        std::memcpy(&kinds, e + 12, 2);
        // The class is the high byte and the subclass the low one: 0x0203 gives 2 and 3.
        traces_.push_back({static_cast<uint32_t>(kinds >> 8), static_cast<uint32_t>(kinds & 0xFF), Load(e + 16), Load(e + 20)});
      }
      break;
    }
    case 0x0E06:
    case 0x0E07: {
      uint32_t const requested = Load(record + 12);
      uint32_t const granted = grantScripted_ ? granted_ : requested;
      // The grant goes back in the same record, next to the size asked for.
      Store(record + 16, granted);
      out.text += ", cache " + std::to_string(Load(record + 8)) + ", " + std::to_string(requested) +
                  " bytes asked, " + std::to_string(granted) + " granted";
      if (id == 0x0E06) {
        // Only this message has the room: the way count at +20 and three way numbers from +24 end
        // at its 36 bytes.
        Store(record + 20, ways_);
        for (uint32_t k = 0; k < 3; ++k) Store(record + 24 + 4 * k, k);
        out.text += ", " + std::to_string(ways_) + " ways";
      }
      break;
    }
    case 0x0E08: out.text += ", cache " + std::to_string(Load(record + 8)); break;
    case 0x7000: {
      Outcome call = RemoteCall(record, size);
      out.text += call.text;
      // The flag is copied without touching faults_, because RemoteCall has already counted the
      // fault.
      out.fault = call.fault;
      break;
    }
    default: break;
  }
  // Recorded before the note about a withheld answer is added. Remote calls are left out.
  if (id != 0x7000) notifications_.push_back(out.text);
  auto script = dispositions_.find(id);
  if (script != dispositions_.end() && !script->second.empty()) {
    out.disposition = script->second.front();
    script->second.erase(script->second.begin());
    out.text += out.disposition == Disposition::kHold ? " (answer held)" : " (never answered)";
  }
  return out;
}

std::vector<T2HServer::Outcome> T2HServer::Pump(yomble::HostChannel& channel, size_t* answered) {
  std::vector<Outcome> outcomes;
  size_t n = 0;
  yomble::SlotMessage m;
  while (channel.Take(&m)) {
    Outcome o = Serve(m.address, m.size);
    // Once a message is held, all later ones are held too, so that answers leave in the order the
    // messages were taken. If the second of three is withheld, only the first is answered, though
    // all three have been served and have an outcome.
    if (o.disposition != Disposition::kAnswer || !held_.empty()) {
      held_.push_back(m);
    } else if (channel.Answer(m.address, m.size, 0)) {
      ++n;
    }
    outcomes.push_back(std::move(o));
  }
  if (answered) *answered = n;
  return outcomes;
}

size_t T2HServer::ReleaseHeld(yomble::HostChannel& channel) {
  size_t n = 0;
  // Serve already wrote the records when the messages were taken, so only the answers are left to
  // send. The list is emptied even if the channel refuses some of them.
  for (yomble::SlotMessage const& m : held_)
    if (channel.Answer(m.address, m.size, 0)) ++n;
  held_.clear();
  return n;
}

// Serve has checked that the record has its 196 bytes, so the whole buffer table can be read. Each
// way out stores a result at +24.
T2HServer::Outcome T2HServer::RemoteCall(uint8_t* record, uint32_t) {
  Outcome out;
  uint32_t const code = Load(record + 12), count = Load(record + kRpcCount);
  out.text = ", request " + std::to_string(code);
  // The count comes from the record and indexes the two arrays of eight below, so it is bounded
  // first.
  if (count > kMaxBuffers) {
    Store(record + kRpcResult, kRefused);
    out.fault = true;
    ++faults_;
    out.text += ", " + std::to_string(count) + " buffers (at most 8): refused";
    return out;
  }
  uint8_t* buffers[kMaxBuffers] = {};
  uint32_t sizes[kMaxBuffers] = {};
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t const* b = record + kRpcBuffers + 16 * k;
    sizes[k] = Load(b + 8);
    // The word at +4 must be zero, or the buffer is refused. An entry of size 0 passes with a null
    // pointer, so each handler must check the buffers it needs.
    buffers[k] = Load(b + 4) == 0 && sizes[k] ? memory_(Load(b), sizes[k]) : nullptr;
    if (sizes[k] && !buffers[k]) {
      Store(record + kRpcResult, kRefused);
      out.fault = true;
      ++faults_;
      out.text += ", buffer " + std::to_string(k) + " outside shared memory: refused";
      return out;
    }
  }
  uint32_t result;
  if (code == kFileInfo || code == kFileRead || code == kFileWrite) {
    // Information needs only the file record; reading and writing also need a data buffer, which
    // may be empty.
    if (count < 1 || sizes[0] < kFileRecordSize || (code != kFileInfo && count < 2)) {
      result = kRefused;
      out.fault = true;
      ++faults_;
      out.text += ", a file request without its record and data buffers: refused";
    } else {
      std::string text;
      result = File(code, buffers[0], count > 1 ? buffers[1] : nullptr, count > 1 ? sizes[1] : 0, &text);
      // The result goes into the file record as well as the call's record. A refusal by File, such
      // as a file not found, does not count as a fault.
      Store(buffers[0] + kFileResult, result);
      out.text += text;
    }
  } else if (code == kBlurMeasure) {
    // The context and the three pyramid levels; the measure is the host's
    // own, the status the scripted one (0 unless scripted).
    if (count < 4 || sizes[0] < kBlurContextSize || !buffers[0] || !buffers[1] || !buffers[2] || !buffers[3]) {
      result = kRefused;
      out.fault = true;
      ++faults_;
      out.text += ", a blur measure without its context and three levels: refused";
    } else {
      uint8_t const* planes[3] = {buffers[1], buffers[2], buffers[3]};
      uint32_t const planeSizes[3] = {sizes[1], sizes[2], sizes[3]};
      // The level sizes are handed on with the planes; only their presence is checked here.
      BlurReferenceMeasure(buffers[0], planes, planeSizes);
      ++blurMeasures_;
      auto it = results_.find(code);
      result = it == results_.end() ? 0 : it->second;
      out.text += ", blur measure of frame " + std::to_string(Load(buffers[0] + 16));
    }
  } else if (code == kPixelEngine1 || code == kPixelEngine2 || code == kPixelEngine4) {
    uint32_t const inputs = code == kPixelEngine1 ? 1 : code == kPixelEngine2 ? 2 : 4;
    // The context follows the inputs, so code 17 needs five buffers with the context at index 4.
    // Its size must match exactly because PixelEngineRun casts the buffer to the engine's type.
    bool ok = count == inputs + 1 && sizes[inputs] == kPixelEngineContext && buffers[inputs];
    for (uint32_t k = 0; ok && k < inputs; ++k) ok = buffers[k] && sizes[k];
    if (!ok) {
      result = kRefused;
      out.fault = true;
      ++faults_;
      out.text += ", a pixel-engine run without its " + std::to_string(inputs) + " inputs and context: refused";
    } else {
      result = PixelEngineRun(inputs, buffers);
      out.text += ", pixel engine over " + std::to_string(inputs) + (inputs == 1 ? " input" : " inputs");
    }
  } else if (code == kGmcRequest) {
    std::string why;
    if (!GmcRequestValid(count, buffers, sizes, &why)) {
      result = kRefused;
      out.fault = true;
      ++faults_;
      out.text += ", a calibration refinement with " + why + ": refused";
    } else {
      // The host's controller answers with the scripted status (0.0:
      // converged) and keeps the calibration as it came.
      std::memcpy(buffers[2] + kGmcStatusAt, &gmcStatus_, sizeof gmcStatus_);
      ++gmcRequests_;
      auto it = results_.find(code);
      result = it == results_.end() ? 0 : it->second;
      char text[96];
      // A point buffer of 464 bytes, for example, is reported as (464 - 64) / 8 = 50 points.
      std::snprintf(text, sizeof text, ", calibration refinement of %u points, %u buffers, group %u: status %.1f",
                    (sizes[0] - kGmcPointHeader) / 8, count, Load(buffers[2] + 4), gmcStatus_);
      out.text += text;
    }
  } else {
    auto it = results_.find(code);
    // An unknown code without a script is refused, yet it is not counted as a fault.
    result = it == results_.end() ? kRefused : it->second;
    out.text += it == results_.end() ? ", no answer scripted" : "";
  }
  Store(record + kRpcResult, result);
  out.text += ", result " + Hex(result);
  return out;
}

// Checks run from the count to the contents, as each relies on those before it: sizes 3 to 5 are
// looked at only when there are six buffers. The reason is written only on failure.
bool T2HServer::GmcRequestValid(uint32_t count, uint8_t* const* buffers, uint32_t const* sizes, std::string* why) {
  if (count != 3 && count != 6) {
    *why = std::to_string(count) + " buffers (3 or 6)";
    return false;
  }
  for (uint32_t k = 0; k < count; ++k)
    if (!buffers[k]) {
      *why = "no buffer " + std::to_string(k);
      return false;
    }
  // A header alone, with no points, is accepted. Testing the minimum first keeps the subtraction
  // from wrapping.
  if (sizes[0] < kGmcPointHeader || (sizes[0] - kGmcPointHeader) % 8) {
    *why = "a point buffer of " + std::to_string(sizes[0]) + " bytes";
    return false;
  }
  if (sizes[1] != kGmcCalibration || sizes[2] != kGmcParameters) {
    *why = "a calibration of " + std::to_string(sizes[1]) + " bytes and parameters of " + std::to_string(sizes[2]);
    return false;
  }
  // Read only after the null and size checks have shown that the parameter block is there.
  if (Load(buffers[2]) != kGmcVersion) {
    *why = "parameters of version " + std::to_string(Load(buffers[2]));
    return false;
  }
  if (count == 6 && (sizes[3] != kGmcPlane || sizes[4] != kGmcPlane || sizes[5] != kGmcHalf)) {
    *why = "planes of " + std::to_string(sizes[3]) + ", " + std::to_string(sizes[4]) + " and " +
           std::to_string(sizes[5]) + " bytes";
    return false;
  }
  return true;
}

// The same engine the image runs locally, on the update buffer's context;
// the status is the scripted one (0 unless scripted). A hostile host
// writes back an output no engine makes.
uint32_t T2HServer::PixelEngineRun(uint32_t inputs, uint8_t* const* buffers) {
  // The context is used in place, so what the engine writes there lands directly in the caller's
  // buffer.
  auto* context = reinterpret_cast<PDAF::PixelEngine::Context*>(buffers[inputs]);
  if (inputs == 1) PDAF::PixelEngine::Process_x1(buffers[0], context);
  if (inputs == 2) PDAF::PixelEngine::Process_x2(buffers[0], buffers[1], context);
  if (inputs == 4) PDAF::PixelEngine::Process_x4(buffers[0], buffers[1], buffers[2], buffers[3], context);
  // Done after the run, so these values replace the engine's own. Tiles cycle through NaN, 1e9 and
  // -3e38 and alternate between their two estimates: tile 1 gets 1e9 in estimate 1. Each is
  // flagged valid, so a reader that trusts the flag alone will take them.
  if (pixelEngineHostile_) {
    PDAF::PixelEngine::Output& o = context->output;
    o.flare.count = 500;
    o.flare.level = 9;
    for (int32_t t = 0; t < PDAF::PixelEngine::kMaxTiles; ++t) {
      PDAF::PixelEngine::TileEstimate& e = o.tiles[t].estimate[t & 1];
      e.defocus = t % 3 == 0 ? __builtin_nanf("") : t % 3 == 1 ? 1e9f : -3e38f;
      e.flags |= PDAF::PixelEngine::kValid;
    }
  }
  ++pixelEngineRuns_;
  auto it = results_.find(inputs == 1 ? kPixelEngine1 : inputs == 2 ? kPixelEngine2 : kPixelEngine4);
  return it == results_.end() ? 0 : it->second;
}

// On success the path is inside the fixture folder's name space; on failure only the reason is
// meaningful, as the path may already have been overwritten.
bool T2HServer::Resolve(uint8_t const* fileRecord, std::string* path, std::string* why) const {
  uint32_t const length = Load(fileRecord + kPathLength);
  // The length comes from the record, so it is held to the 192-byte field before the text is
  // copied.
  if (length == 0 || length > kPathMax) {
    *why = "a path of " + std::to_string(length) + " bytes";
    return false;
  }
  std::string p(reinterpret_cast<char const*>(fileRecord), length);
  // A fixed-size path field padded with NULs names the text before them.
  p.erase(p.find_last_not_of('\0') + 1);
  // File functions stop at the first NUL, so the file opened would differ from the path checked
  // here.
  if (p.find('\0') != std::string::npos) {
    *why = "a NUL inside the path";
    return false;
  }
  *path = p;
  // Relative to the fixture folder, never above it.
  std::stringstream parts(p);
  std::string part;
  // Whole components are compared: "a/../b" is refused while "a..b" is an ordinary name.
  while (std::getline(parts, part, '/'))
    if (part == "..") {
      *why = "a path that leaves the fixture folder";
      return false;
    }
  // An absolute path is taken from the fixture folder: "/x/y" becomes folder_ + "/x/y". A path of
  // slashes alone ends up empty and is refused next.
  if (p.front() == '/') p.erase(0, p.find_first_not_of('/'));
  if (p.empty()) {
    *why = "an empty path";
    return false;
  }
  *path = folder_ + "/" + p;
  return true;
}

uint32_t T2HServer::File(uint32_t code, uint8_t* fileRecord, uint8_t* data, uint32_t dataSize, std::string* text) {
  std::string path, why;
  // Made for the text even when the path is refused, so the length is cut to the field here as
  // well; c_str() below ends it at the first NUL.
  std::string const shown(reinterpret_cast<char const*>(fileRecord),
                          std::min<uint32_t>(Load(fileRecord + kPathLength), kPathMax));
  char const* const kinds[] = {"information", "read", "write"};
  *text = ", file " + std::string(kinds[code - kFileInfo]) + " \"" + std::string(shown.c_str()) + "\"";
  if (folder_.empty() || !Resolve(fileRecord, &path, &why)) {
    *text += folder_.empty() ? ": no fixture folder" : ": " + why + ", refused";
    return kRefused;
  }
  if (code == kFileInfo) {
    // Opened at the end, so the position read next is the file's length.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
      *text += ": not found";
      return kRefused;
    }
    uint32_t const length = static_cast<uint32_t>(in.tellg());
    Store(fileRecord + kFileArg0, length);
    *text += ": " + std::to_string(length) + " bytes";
    return 0;
  }
  if (code == kFileRead) {
    uint32_t const offset = Load(fileRecord + kFileArg0), want = Load(fileRecord + kFileArg1);
    // A read larger than the buffer is refused outright rather than shortened, and nothing is
    // copied.
    if (want > dataSize) {
      *text += ": " + std::to_string(want) + " bytes into a buffer of " + std::to_string(dataSize) + ", refused";
      return kRefused;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *text += ": not found";
      return kRefused;
    }
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(data), want);
    // Reaching the end of the file fails the stream, and gcount then tells how much came: 50 bytes
    // asked at offset 80 of a 100-byte file return 20.
    uint32_t const got = in ? want : static_cast<uint32_t>(in.gcount());
    *text += ": " + std::to_string(got) + " bytes from offset " + std::to_string(offset);
    return got;
  }
  uint32_t const length = Load(fileRecord + kFileArg0);
  bool const append = Load(fileRecord + kFileArg1) != 0;
  // Checked before the file is opened, since opening without append would already have emptied it.
  if (length > dataSize) {
    *text += ": " + std::to_string(length) + " bytes from a buffer of " + std::to_string(dataSize) + ", refused";
    return kRefused;
  }
  // Creates a missing file but not a missing folder, in which case the open fails.
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) {
    *text += ": cannot be written";
    return kRefused;
  }
  out.write(reinterpret_cast<char const*>(data), length);
  *text += ": " + std::to_string(length) + " bytes" + (append ? " appended" : " written");
  // Success is 0 here, unlike a read, which returns its byte count.
  return out ? 0 : kRefused;
}

}  // namespace host::camera
