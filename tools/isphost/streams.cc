// isphost: host buffers lent and taken back, the previews and raw images
// checked and written as pictures, and the streams of steps 7b and 7c.
#include "isp_session.h"

#include <memory>

namespace isphost {

namespace {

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
bool LendPreviews(Run& run, uint32_t pool, uint64_t firstTag, uint32_t count, std::map<uint64_t, uint32_t>* lent,
                  PreviewSize size = {}) {
  if (run.standIn_) return LendMany(run, pool, firstTag, count, kPreviewSize, lent);
  for (uint32_t k = 0; k < count; k += 8) {
    std::vector<uint64_t> tags;
    for (uint32_t j = k; j < count && j < k + 8; ++j) tags.push_back(firstTag + j);
    std::vector<std::vector<uint32_t>> planes;
    if (!run.host_.LendPlanesBlock(pool, tags, {size.Luma(), size.Bytes() - size.Luma()}, &planes, run.why_))
      return false;
    for (size_t j = 0; j < tags.size(); ++j) {
      (*lent)[tags[j]] = planes[j][0];
      if (uint8_t* bytes = run.host_.Memory(planes[j][0], size.Bytes())) std::memset(bytes, 0, size.Bytes());
    }
  }
  return true;
}

// A preview back lent again, cleared (so that a picture the image did not
// write is not taken for its next frame), with both its planes.
bool PreviewLentAgain(Run& run, host::camera::ReturnedBuffer const& b, PreviewSize const& size) {
  if (run.standIn_) return run.host_.LendAgain(b.pool, b.tag, b.address, run.why_);
  if (uint8_t* bytes = run.host_.Memory(b.address, size.Bytes())) std::memset(bytes, 0, size.Bytes());
  return run.host_.LendPlanes(b.pool, b.tag, {b.address, b.address + size.Luma()}, run.why_, true);
}

// What came back of a channel's stream: each host metadata buffer read,
// the previews and the buffers counted.
struct StreamBack {
  std::map<uint32_t, host::camera::HostMeta> frames;  // by frame number
  std::map<uint32_t, uint32_t> checksums;             // by frame number
  size_t previews = 0, unread = 0, buffers = 0;
  // The raw images, by the frame number the pattern carries: whether every
  // pixel is the pattern's, and its picture for the PNG files (RawChecked).
  std::map<uint32_t, bool> raws;
  std::map<uint32_t, std::vector<uint16_t>> rawPixels;
  RawFrames raw;
  size_t rawsBack = 0;
  // The processed previews (when the channel's output is on), by the
  // frame number of the metadata that came back with them: the pattern
  // frame each is the processed picture of, and its bytes. A preview that
  // is no processed frame of the pattern is counted as wrong.
  bool processed = false;
  PreviewSize preview;
  std::map<uint32_t, uint32_t> previewFrames;
  std::map<uint32_t, std::vector<uint8_t>> previewBytes;
  size_t previewsRight = 0, previewsWrong = 0;
  std::set<uint32_t> previewsExact;  // frames whose preview is their raw image's frame processed
  uint32_t lastMeta = 0;
  // The check of the previews against the pattern processed, made for the
  // preview's size and source at the first preview (its frame-independent
  // bytes worked out once a stream).
  std::shared_ptr<host::camera::ProcessedPatternCheck const> previewCheck;
  host::camera::ProcessedPatternCheck const& PreviewCheck() {
    if (!previewCheck || previewCheck->width() != preview.width || previewCheck->height() != preview.height ||
        previewCheck->source().width != preview.source.width || previewCheck->source().height != preview.source.height ||
        previewCheck->source().bits != preview.source.bits)
      previewCheck = std::make_shared<host::camera::ProcessedPatternCheck const>(preview.width, preview.height,
                                                                                 preview.source);
    return *previewCheck;
  }
};

// The raw pictures written as PNG: every pixel of the stand-in's 64 x 48
// pattern, every 8th of every 8th line of a chip's frames (264 x 189 of
// the IMX343's 2112 x 1512).
uint32_t RawPictureStep(camdev::PatternGeometry const& g) { return g.width > 256 ? 8 : 1; }
uint32_t RawPictureSide(uint32_t side, uint32_t step) { return (side + step - 1) / step; }

// The raw image of a returned raw buffer checked against the pattern where
// it lies (its lines a stride apart), and its picture for the PNG files
// taken from it.
camdev::PatternCheck RawChecked(Run& run, uint32_t address, StreamBack* s) {
  ++s->rawsBack;
  camdev::PatternGeometry const& g = s->raw.pattern;
  uint8_t const* bytes = run.host_.Memory(address, s->raw.Size());
  if (!bytes) return {};
  camdev::PatternCheck const c = camdev::CheckPatternLines(g, bytes, s->raw.Stride(), s->raw.Size());
  s->raws[c.frame] = c.ok;
  uint32_t const step = RawPictureStep(g);
  std::vector<uint16_t>& picture = s->rawPixels[c.frame];
  picture.clear();
  for (uint32_t y = 0; y < g.height; y += step)
    for (uint32_t x = 0; x < g.width; x += step) {
      uint16_t v;
      std::memcpy(&v, bytes + size_t{y} * s->raw.Stride() + size_t{x} * 2, 2);
      picture.push_back(v);
    }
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
      uint8_t const* bytes = run.host_.Memory(b.address, s.preview.Bytes());
      if (!bytes) return run.Fail("a preview outside the host's memory");
      // A preview all zero is one lent again that no frame wrote (a frame
      // in flight at a stop): not a picture.
      std::vector<uint8_t> picture(bytes, bytes + s.preview.Bytes());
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
    // when the channel started, without the image's link time (main
    // section bytes 128 to 159), which depends on when it was built, and
    // without the words the algorithm control copies from the frame's
    // record past the frame history's part (the timing words of section 4,
    // the processing words of section 7, the report index of section 8):
    // the capture's record is not laid out as the algorithm control reads
    // it, so these carry whatever the capture keeps there, which follows
    // the 3A filters' pace.
    std::vector<uint8_t> copy(bytes, bytes + kMetaSize);
    std::memset(copy.data() + 4, 0, 8);
    auto clear = [&copy](uint32_t section, uint32_t at, uint32_t length) {
      uint32_t offset = 0;
      std::memcpy(&offset, copy.data() + 20 + 4 * section, 4);
      if (offset && offset <= kMetaSize && at + length <= kMetaSize - offset) std::memset(copy.data() + offset + at, 0, length);
    };
    clear(0, 128, 32);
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
    host::camera::ProcessedPatternCheck const& check = s.PreviewCheck();
    std::optional<uint32_t> const frame =
        raw != rawFrames.end() ? check.Frame(picture.data(), picture.size(), raw->second, raw->second)
                               : check.Frame(picture.data(), picture.size(), 0, s.lastMeta + kPatternAhead);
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
std::vector<uint8_t> RawToRgb(std::vector<uint16_t> const& pixels, uint32_t bits) {
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  for (uint16_t p : pixels) {
    uint8_t const v = static_cast<uint8_t>(std::min<uint32_t>(p >> (bits - 8), 255));
    rgb.insert(rgb.end(), {v, v, v});
  }
  return rgb;
}

// A processed preview as an RGB picture.
std::vector<uint8_t> PreviewRgb(std::vector<uint8_t> const& bytes, PreviewSize const& size) {
  return host::camera::PreviewToRgb(bytes.data(), size.width, bytes.data() + size.Luma(), size.width, size.width,
                                    size.height);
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

// The chip, configuration and frame size a channel's frames name, as
// "sensor 0x343, configuration 8, frames 2112 x 1512"; false (the run
// failed) when a frame names another chip or configuration than the first.
bool SensorNamed(Run& run, uint32_t c, StreamBack const& back, std::string* named) {
  host::camera::HostMeta const& first = back.frames.begin()->second;
  for (auto const& [frame, m] : back.frames)
    if (m.sensor != first.sensor || m.config != first.config || m.channel != c)
      return run.Fail("channel " + std::to_string(c) + "'s frames name another sensor, configuration or channel");
  char text[120];
  std::snprintf(text, sizeof text, "sensor %#x, configuration %u, frames %u x %u", first.sensor,
                unsigned{first.config}, back.preview.source.width, back.preview.source.height);
  *named = text;
  return true;
}

}  // namespace

std::string FocusCalibrationNamed(Run& run, uint32_t c) {
  std::string const calibration = run.log_.ModuleCalibration(c);
  return "its module's focus calibration: " + (calibration.empty() ? std::string("none") : calibration);
}

PreviewSize WidePreview(Run const& run) { return run.standIn_ ? kPatternPreview : kWidePreview; }
RawFrames WideRaw(Run const& run) { return {WidePreview(run).source}; }

bool WritePng(std::string const& path, std::vector<uint8_t> const& rgb, uint32_t width, uint32_t height) {
  std::vector<uint8_t> const png = host::camera::EncodePng(rgb, width, height);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool const ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

// The host sizes a channel's metadata (index 0), preview (index 1) and
// raw (index 3) pools for the stream.
std::vector<uint8_t> PoolConfig(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
  std::vector<uint8_t> sized = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel);
  Put<uint16_t>(&sized, 12, index);
  Put<uint32_t>(&sized, 16, size);
  Put<uint32_t>(&sized, 20, stride);
  Put<uint32_t>(&sized, 144, 64);
  Put<uint16_t>(&sized, 148, 1);
  return sized;
}

bool PoolsSized(Run& run, uint16_t channel) {
  struct Sized {
    uint16_t index;
    uint32_t size, stride;
  };
  // Channel 0's previews in rows of their width (the scaler's output lines
  // are the pool's stride apart).
  RawFrames const raw = WideRaw(run);
  PreviewSize const preview = WidePreview(run);
  Sized const previews = run.standIn_ ? Sized{1, kPreviewSize, 1024} : Sized{1, preview.Bytes(), preview.width};
  for (Sized const& p : {Sized{0, kMetaSize, 0}, previews, Sized{kRawIndex, raw.Size(), raw.Stride()}})
    if (!run.Batch({{PoolConfig(channel, p.index, p.size, p.stride), kCIspCmdStatusDone}})) return false;
  return true;
}

namespace {

// Scaler 0's output configured on the channel: the processed preview of
// the size of the channel's frames (the pattern's, or its sensor's
// configuration's), format 0 (two planes), rows of its width, buffers of
// its height. The preview pool takes the output's planes; from the next
// start every frame's preview is the pattern processed.
bool ProcessedPreviewsSetUp(Run& run, uint16_t channel, PreviewSize size = {}) {
  if (run.standIn_) return true;  // no back-end output on the stand-in
  std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel);
  Put<uint32_t>(&output, 12, size.width);
  Put<uint32_t>(&output, 16, size.height);
  Put<uint32_t>(&output, 24, 0);
  for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, size.width);
  Put<uint32_t>(&output, 44, size.height);
  return run.Batch({{output, kCIspCmdStatusDone}});
}

// The ISP time code counts 6 a microsecond.
constexpr uint64_t kTimeCodePerUs = 6;

// The checksum of a processed preview without its first two rows and its
// chroma plane's first row, which carry the pattern's frame number: the
// pattern counts every frame its sensor drew since the image started,
// those of the earlier steps' streams too, whose count before each stop is
// the host's pace.
uint32_t PreviewChecksum(std::vector<uint8_t> copy, PreviewSize const& size) {
  if (copy.size() != size.Bytes()) return 0;
  std::memset(copy.data(), 0, 2 * size.width);
  std::memset(copy.data() + size.Luma(), 0, size.width);
  return host::camera::Crc32(copy.data(), copy.size());
}

}  // namespace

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
  PreviewSize const preview = WidePreview(run);
  RawFrames const raw = WideRaw(run);
  // Scaler 0's output on before the start: each preview the host lends is
  // two planes, and each comes back the pattern's frame processed.
  if (!ProcessedPreviewsSetUp(run, 0, preview)) return false;
  if (!LendMany(run, 0, 0x400, kLent, kMetaSize, &lent) || !LendPreviews(run, 1, 0x500, kLent, &lent, preview) ||
      !LendMany(run, kRawIndex, 0x580, kRawLent, raw.Size(), &lent))
    return false;
  // The channel's configuration chosen first (it stores the start's
  // exposure, which the first frames carry), then the start.
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16);
  if (!run.standIn_) Put<uint32_t>(&select, 12, kWideConfig);
  if (!run.Batch({{select, kCIspCmdStatusDone}, {Record(CISP_CMD_CH_START), kCIspCmdStatusDone}})) return false;
  StreamBack back;
  back.processed = !run.standIn_;
  back.preview = preview;
  back.raw = raw;
  while (back.frames.size() < kFrames) {
    std::vector<host::camera::ReturnedBuffer> got;
    if (!TakeOne(run, lent, &back, 1, &got)) return false;
    for (auto const& b : got)
      if (!(b.pool == 1 ? PreviewLentAgain(run, b, preview)
                        : run.host_.LendAgain(b.pool, b.tag, b.address, run.why_)))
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
  rest.raw = raw;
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
      std::snprintf(checksum, sizeof checksum, ", preview checksum %08x",
                    PreviewChecksum(back.previewBytes[frame], preview));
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
                  preview.width, preview.height, kRawLent);
  char text[480];
  std::snprintf(text, sizeof text,
                "host: frames %u to %u back with their previews, %.1f ms apart, and %u frames in all; %s"
                "the raw images of the first %u back in the host's raw buffers, whole frames of the pattern (%u x "
                "%u, %u bits) one after the other; after the stop every buffer the host lent is back\n",
                firstFrame->first, firstFrame->first + kShown - 1, static_cast<double>(period) / kTimeCodePerUs / 1000,
                kFrames, processed, kRawLent, raw.pattern.width, raw.pattern.height, raw.pattern.bits);
  run.say_(text);
  if (!frames.empty()) {
    std::map<uint32_t, std::vector<uint8_t>> raws, previews;
    for (auto const& [frame, pixels] : back.rawPixels) raws[frame] = RawToRgb(pixels, raw.pattern.bits);
    for (auto const& [frame, bytes] : back.previewBytes) previews[frame] = PreviewRgb(bytes, preview);
    uint32_t const step = RawPictureStep(raw.pattern);
    if (!PngsWrite(frames, "raw-", raws, RawPictureSide(raw.pattern.width, step),
                   RawPictureSide(raw.pattern.height, step)) ||
        (back.processed && !PngsWrite(frames, "preview-", previews, preview.width, preview.height)))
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
  // Channel 0's output stays on from 7b; channel 1's is configured for its
  // configuration's frames: both channels' previews are two planes, the
  // pattern processed.
  PreviewSize const sizes[2] = {WidePreview(run), run.standIn_ ? kPatternPreview : kTelePreview};
  if (!PoolsSized(run, 1) || !ProcessedPreviewsSetUp(run, 1, sizes[1])) return false;
  constexpr uint32_t kLent = 6;
  std::map<uint64_t, uint32_t> lent;
  for (uint32_t c = 0; c < 2; ++c)
    if (!LendMany(run, 31 * c, 0x600 + 0x20 * c, kLent, kMetaSize, &lent) ||
        !LendPreviews(run, 31 * c + 1, 0x610 + 0x20 * c, kLent, &lent, sizes[c]))
      return false;
  if (!run.standIn_) {
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 1);
    Put<uint32_t>(&select, 12, kTeleConfig);
    if (!run.Batch({{select, kCIspCmdStatusDone}})) return false;
  }
  if (!run.Batch({{Record(CISP_CMD_CH_START, 12, 0), kCIspCmdStatusDone},
                  {Record(CISP_CMD_CH_START, 12, 1), kCIspCmdStatusDone}}))
    return false;
  // Three frames of each back, then both stop where their sensors are (how
  // many frames ran by then depends on the host's pace, not shown); what
  // the channels still hold comes back with CISP_CMD_CH_BUFFER_RETURN.
  StreamBack back[2];
  for (uint32_t c = 0; c < 2; ++c) {
    back[c].processed = !run.standIn_;
    back[c].preview = sizes[c];
    back[c].raw = {sizes[c].source};
  }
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
    std::string named;
    if (!SensorNamed(run, c, back[c], &named)) return false;
    char previews[64];
    std::snprintf(previews, sizeof previews, ", previews %u x %u", back[c].preview.width, back[c].preview.height);
    // How many frames ran past the third before the stop is the host's pace.
    run.say_("host: channel " + std::to_string(c) + " (" + named + previews +
             "): 3 frames or more, numbered one after the other, each with its preview" +
             (run.standIn_ ? "" : " (the pattern processed)") + " and its channel; all " + std::to_string(2 * kLent) +
             " buffers it was lent back; " + FocusCalibrationNamed(run, c) + "\n");
  }
  return true;
}

bool PairFramesLent(Run& run, std::map<uint64_t, uint32_t>* lent) {
  for (uint16_t c = 0; c < 2; ++c)
    if (!run.Batch({{PoolConfig(c, 0, kMetaSize, 0), kCIspCmdStatusDone}}) ||
        !LendMany(run, 31u * c, 0x700 + 0x20u * c, kPairFrames, kMetaSize, lent))
      return false;
  return true;
}

bool PairFramesNamed(Run& run, std::map<uint64_t, uint32_t> const& lent) {
  StreamBack back[2];
  while (back[0].buffers + back[1].buffers < lent.size())
    if (!TakeOne(run, lent, back, 2)) return false;
  PreviewSize const sizes[2] = {kWidePreview, kTelePreview};
  uint16_t const chips[2] = {kWideSensor, kTeleSensor};
  for (uint32_t c = 0; c < 2; ++c) {
    back[c].preview = sizes[c];
    std::string named;
    if (!Consecutive(back[c]) || back[c].frames.size() != kPairFrames)
      return run.Fail("channel " + std::to_string(c) + " lost a frame or gave one twice");
    if (!SensorNamed(run, c, back[c], &named)) return false;
    if (back[c].frames.begin()->second.sensor != chips[c])
      return run.Fail("channel " + std::to_string(c) + "'s frames name another chip than the one on its bus");
    run.say_("host: channel " + std::to_string(c) + " (" + named + "): its first " + std::to_string(kPairFrames) +
             " frames' metadata back, numbered one after the other; " + FocusCalibrationNamed(run, c) + "\n");
  }
  return true;
}

}  // namespace isphost
