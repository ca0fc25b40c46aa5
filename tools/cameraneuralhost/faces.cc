// cameraneuralhost --faces: faces through both images on the host's clock.
// Board 80's infrared channel 3 (the VD56G0 on interface 3, its projector
// beside it) streams a scene with the faces the host placed; face
// detection runs each frame's picture through the face network on the
// neural-accelerator image, and node 35 of the frame's host metadata
// carries the face records back. Each frame's records (box in the 1104 x
// 1312 frame, score) are printed; with a folder, the scene's picture as
// the host placed it (the frames' content: the faces bright on the dark
// background) is written as a PNG with the last frame's boxes drawn over
// it. Then board 196's wide camera (the IMX343) switched to the AI camera
// (property 0x1420) before a scene with two faces: each processed frame's
// result block (its objects' boxes in the 2112 x 1512 frame, confidences
// in thousandths)
// as the detector on the neural image found them, and with a folder the
// last preview (704 x 504) with the boxes drawn as faces-ai-camera.png.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "neural_runner.h"
#include "runner.h"

namespace cameraneuralhost {
namespace {

using host::camera::Put;
using host::camera::Record;

constexpr uint16_t kChannel = 3;
constexpr uint32_t kMetaPool = kChannel * 31, kMetaSize = 65536, kFrames = 8;
// The frame's size.
constexpr uint32_t kWidth = 1104, kHeight = 1312;
// Node 35: its offset in the header's table, the face count and status
// words, the 44-byte records from +8 (x, y, width, height at +20 ... +32,
// the score at +36).
constexpr uint32_t kNode35 = 20 + 4 * 35, kFaceCount = 9260, kFaceStatus = 9264, kMaxFaces = 16;

template <class T>
T At(uint8_t const* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Face {
  float x, y, width, height, score;
};

std::vector<uint8_t> Byte(uint16_t id, uint8_t value) {
  std::vector<uint8_t> r = Record(id, 13, kChannel);
  r[12] = value;
  return r;
}
std::vector<uint8_t> Pool(uint16_t index, uint32_t size, uint32_t stride) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kChannel);
  Put<uint16_t>(&r, 12, index);
  Put<uint32_t>(&r, 16, size);
  Put<uint32_t>(&r, 20, stride);
  Put<uint32_t>(&r, 144, 64);
  Put<uint16_t>(&r, 148, 1);
  return r;
}
std::vector<uint8_t> Property(uint32_t property, uint32_t value, uint16_t channel = kChannel) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_PROPERTY_WRITE, 20, channel);
  Put<uint32_t>(&r, 12, property);
  Put<uint32_t>(&r, 16, value);
  return r;
}

// The scene's picture (its background and faces at their levels, 8160
// full scale) with the face records' boxes over it, at half size.
bool WriteFacesPng(std::string const& path, host::camera::FaceScene const& scene, std::vector<Face> const& faces) {
  int const w = kWidth / 2, h = kHeight / 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* c = cairo_create(surface);
  double const background = scene.background / 8160.0, level = scene.level >= 8160 ? 1.0 : scene.level / 8160.0;
  cairo_set_source_rgb(c, background, background, background);
  cairo_paint(c);
  cairo_set_source_rgb(c, level, level, level);
  for (auto const& f : scene.faces) cairo_rectangle(c, f.x / 2.0, f.y / 2.0, f.width / 2.0, f.height / 2.0);
  cairo_fill(c);
  cairo_set_line_width(c, 3);
  cairo_set_font_size(c, 14);
  for (Face const& f : faces) {
    cairo_set_source_rgb(c, 0.1, 0.9, 0.1);
    cairo_rectangle(c, f.x / 2, f.y / 2, f.width / 2, f.height / 2);
    cairo_stroke(c);
    char label[32];
    std::snprintf(label, sizeof label, "face %.2f", f.score);
    cairo_move_to(c, f.x / 2, f.y / 2 - 6);
    cairo_show_text(c, label);
  }
  cairo_destroy(c);
  bool const written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // cairo's font caches and fontconfig's configuration, the process's,
  // released: the run leaves nothing allocated behind it.
  cairo_debug_reset_static_data();
  FcFini();
  return written;
}

// The AI camera's stream: board 196's wide channel with its preview.
constexpr uint32_t kAiMetaSize = 20480, kAiResultSize = 12672, kAiMetaPool = 0, kAiPreviewPool = 1,
                   kAiResultPool = 2;
constexpr uint32_t kPreviewWidth = 704, kPreviewHeight = 504, kFrameWidth = 2112, kFrameHeight = 1512;
constexpr uint32_t kAiResults = 10;

std::vector<uint8_t> ChannelPool(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel);
  Put<uint16_t>(&r, 12, index);
  Put<uint32_t>(&r, 16, size);
  Put<uint32_t>(&r, 20, stride);
  Put<uint32_t>(&r, 144, 64);
  Put<uint16_t>(&r, 148, 1);
  return r;
}

// The preview's luma as grey with the objects' boxes (frame coordinates,
// a third of them on the preview) over it.
bool WritePreviewPng(std::string const& path, std::vector<uint8_t> const& luma, std::vector<Face> const& boxes) {
  int const w = kPreviewWidth, h = kPreviewHeight;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int const stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t const g = luma[size_t(y) * w + size_t(x)];
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = g << 16 | g << 8 | g;
    }
  cairo_surface_mark_dirty(surface);
  cairo_t* c = cairo_create(surface);
  cairo_set_line_width(c, 2);
  cairo_set_font_size(c, 13);
  double const sx = double(kPreviewWidth) / kFrameWidth, sy = double(kPreviewHeight) / kFrameHeight;
  for (Face const& f : boxes) {
    cairo_set_source_rgb(c, 0.1, 0.9, 0.1);
    cairo_rectangle(c, f.x * sx, f.y * sy, f.width * sx, f.height * sy);
    cairo_stroke(c);
    char label[32];
    std::snprintf(label, sizeof label, "face %.0f", f.score);
    cairo_move_to(c, f.x * sx, f.y * sy - 5);
    cairo_show_text(c, label);
  }
  cairo_destroy(c);
  bool const written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // cairo's font caches and fontconfig's configuration, the process's,
  // released: the run leaves nothing allocated behind it.
  cairo_debug_reset_static_data();
  FcFini();
  return written;
}

// Board 196's wide camera as the AI camera before two faces; 0 when it
// passed.
int AICameraFaces(Run& run, std::string const& dir, std::string const& frames, std::string const& fixtures) {
  std::vector<host::camera::FaceScene::Face> const placed = {{300, 300, 320, 360}, {1300, 800, 400, 420}};
  host::camera::CameraOptions o;
  o.boardId = 0xC4;
  o.bootArgs = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3};
  o.fixtureFolder = fixtures;
  o.discoverySensors.push_back({0, 0, 0x0343, false, 0});
  o.discoverySensors.push_back({1, 3, 0x9762, false, 2});
  o.hostClock = true;
  o.neuralImage = dir + "/VelmorNuvoFW";
  o.faceScenePresent = true;
  o.faceScene.interface = 0;
  o.faceScene.width = kFrameWidth, o.faceScene.height = kFrameHeight;
  o.faceScene.background = 100, o.faceScene.level = 1000;
  o.faceScene.faces = placed;
  std::printf("== board 196's wide camera (the IMX343, channel 0) as the AI camera before a scene with two faces\n");
  for (auto const& f : placed)
    std::printf("host: a face placed at %u, %u, %u x %u in the 2112 x 1512 frame\n", f.x, f.y, f.width, f.height);
  auto fail = [&](std::string const& why) {
    std::printf("host: FAILED: %s\n", why.c_str());
    return 1;
  };
  std::string error;
  run.host = std::make_unique<CameraHost>([&run](std::string const& line) { run.Say(line); });
  // Each record answered before the next goes (no waiting on the image's
  // clock beyond its answer, so the stream's buffers keep coming).
  auto command = [&](char const* what, std::vector<uint8_t> const& record) {
    std::vector<host::camera::CommandReply> replies;
    uint16_t status = 0xFFFF;
    if (run.host->Send(record, static_cast<uint32_t>(record.size()), &error) && run.host->Collect(&replies, &error) &&
        !replies.empty())
      status = replies[0].Status();
    std::printf("%-52s status %u\n", what, status);
    return status;
  };
  if (!run.host->Start(dir + "/tovraisp", o, &error) || !run.host->NeuralEndpointSet(&error)) return fail(error);
  bool ok = command("START (channels 0 and 1)", host::camera::Word(CISP_CMD_START, 0x31)) == 0;
  ok = ok && run.host->WaitFor([&] {
    std::lock_guard lock(run.mutex);
    size_t n = 0;
    for (auto const& l : run.camera) n += l.find("[Flow] IMAGEFLOW_INITED") != std::string::npos;
    return n >= 2;
  });
  ok = ok && command("IPC_ENDPOINT_SET of endpoint 0", run.host->EndpointRecord(true)) == 0;
  ok = ok && command("RPC_ENABLE", host::camera::Word(CISP_CMD_RPC_ENABLE, 1)) == 0;
  ok = ok && command("BUFFER_POOL_CONFIG_SET (metadata)", ChannelPool(0, kAiMetaPool, kAiMetaSize, 0)) == 0;
  ok = ok && command("BUFFER_POOL_CONFIG_SET (results)", ChannelPool(0, kAiResultPool, kAiResultSize, 0)) == 0;
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
  Put<uint32_t>(&select, 12, 8);
  std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0);
  Put<uint32_t>(&cap, 12, 30 << 8);
  ok = ok && command("CAMERA_CONFIG_SELECT 8", select) == 0 && command("AE_FRAME_RATE_MAX_SET 30", cap) == 0;
  std::vector<uint8_t> out = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0);
  Put<uint32_t>(&out, 12, kPreviewWidth);
  Put<uint32_t>(&out, 16, kPreviewHeight);
  for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&out, at, kPreviewWidth);
  Put<uint32_t>(&out, 44, kPreviewHeight);
  ok = ok && command("OUTPUT_CONFIG_SET 704 x 504", out) == 0;
  uint32_t const bytes = kPreviewWidth * kPreviewHeight * 3 / 2;
  auto planes = [](uint32_t a) { return std::vector<uint32_t>{a, a + kPreviewWidth * kPreviewHeight}; };
  for (uint32_t k = 0; ok && k < 3; ++k) {
    uint32_t meta = 0, result = 0;
    ok = run.host->Lend(kAiMetaPool, 0x600 + k, kAiMetaSize, &meta, &error) &&
         run.host->Lend(kAiResultPool, 0x700 + k, kAiResultSize, &result, &error);
    uint32_t const preview = ok ? run.host->Allocate(bytes) : 0;
    ok = ok && preview != 0 && run.host->LendPlanes(kAiPreviewPool, 0x610 + k, planes(preview), &error);
  }
  ok = ok && command("CH_START", Record(CISP_CMD_CH_START, 12, 0)) == 0;
  ok = ok && command("PROPERTY_WRITE 0x1420 = 1 (the AI camera)", Property(0x1420, 1, 0)) == 0;
  if (!ok) return fail(error.empty() ? "a command was refused" : error);
  size_t results = 0, withFaces = 0;
  std::vector<uint8_t> preview;
  std::vector<Face> lastBoxes;
  for (size_t d = 0; d < 16 * kAiResults && results < kAiResults; ++d) {
    std::vector<host::camera::ReturnedBuffer> back;
    if (!run.host->TakeReturned(1, &back, &error, true)) return fail(error);
    for (host::camera::ReturnedBuffer const& b : back) {
      if (b.pool == kAiPreviewPool) {
        uint8_t const* p = run.host->Memory(b.address, kPreviewWidth * kPreviewHeight);
        if (p) preview.assign(p, p + kPreviewWidth * kPreviewHeight);
      }
      if (b.pool != kAiResultPool) continue;
      uint8_t* m = run.host->Memory(b.address, kAiResultSize);
      if (!m) continue;
      ++results;
      uint32_t const n = std::min<uint32_t>(At<uint32_t>(m + 24), 32);
      std::vector<Face> boxes;
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t const* r = m + 52 + 104 * k;
        boxes.push_back({static_cast<float>(At<int32_t>(r)), static_cast<float>(At<int32_t>(r + 4)),
                         static_cast<float>(At<uint32_t>(r + 8)), static_cast<float>(At<uint32_t>(r + 12)),
                         static_cast<float>(At<int32_t>(r + 96))});
      }
      std::printf("host: frame %u: %u object(s) in the %u x %u frame\n", At<uint32_t>(m + 4), n, At<uint32_t>(m + 16),
                  At<uint32_t>(m + 20));
      for (Face const& f : boxes)
        std::printf("host:   box %.0f, %.0f, %.0f x %.0f, confidence %.0f\n", f.x, f.y, f.width, f.height, f.score);
      withFaces += !boxes.empty();
      lastBoxes = boxes;
      std::memset(m, 0, kAiResultSize);
    }
    for (host::camera::ReturnedBuffer const& b : back) {
      bool const again = b.pool == kAiPreviewPool ? run.host->LendPlanes(b.pool, b.tag, planes(b.address), &error, true)
                                                   : run.host->LendAgain(b.pool, b.tag, b.address, &error);
      if (!again) return fail(error);
    }
  }
  ok = command("CH_STOP", Record(CISP_CMD_CH_STOP, 12, 0)) == 0;
  if (results < kAiResults) return fail("the AI camera's results did not come");
  if (withFaces == 0) return fail("no result carried a face");
  if (!frames.empty()) {
    std::string const path = frames + "/faces-ai-camera.png";
    if (preview.empty() || !WritePreviewPng(path, preview, lastBoxes)) return fail("cannot write " + path);
    std::printf("host: the last preview with the last result's boxes: %s\n", path.c_str());
  }
  // Both images closed: one that did not exit cleanly fails the scenario.
  return ok && runner::ImagesEnded(run.host->Close()) ? 0 : 1;
}

}  // namespace

int FacesScenario(Run& run, std::string const& dir, std::string const& frames, std::string const& fixtures) {
  std::vector<host::camera::FaceScene::Face> const placed = {{300, 480, 170, 190}, {600, 970, 190, 190}};
  host::camera::CameraOptions o;
  o.boardId = 80;
  o.discoverySensors.push_back({3, 1, 0x0D56});
  o.projector.present = true;
  o.projector.bus = 3;
  o.neuralImage = dir + "/VelmorNuvoFW";
  o.hostClock = true;
  o.faceScenePresent = true;
  o.faceScene.faces = placed;
  std::string error;
  std::printf("== board 80's infrared camera (channel 3) before a scene with two faces, face detection on the "
              "neural image\n");
  for (auto const& f : placed)
    std::printf("host: a face placed at %u, %u, %u x %u in the 1104 x 1312 frame\n", f.x, f.y, f.width, f.height);
  auto fail = [&](std::string const& why) {
    std::printf("host: FAILED: %s\n", why.c_str());
    return 1;
  };
  if (!run.host->Start(dir + "/tovraisp", o, &error) || !run.host->NeuralEndpointSet(&error)) return fail(error);
  bool ok = run.Command("START (channel 3)", host::camera::Word(CISP_CMD_START, 0x81)) == 0;
  ok = ok && run.Command("IPC_ENDPOINT_SET of endpoint 0", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.Command("RPC_ENABLE", host::camera::Word(CISP_CMD_RPC_ENABLE, 1)) == 0;
  ok = ok && run.Command("BUFFER_POOL_CONFIG_SET (metadata)", Pool(0, kMetaSize, 0)) == 0;
  for (uint32_t k = 0; ok && k < 4; ++k) {
    uint32_t address = 0;
    ok = run.host->Lend(kMetaPool, 0x900 + k, kMetaSize, &address, &error);
  }
  ok = ok && run.Command("PROPERTY_WRITE 0x0502 = 35 (node 35 on)", Property(0x0502, 35)) == 0;
  ok = ok && run.Command("PROPERTY_WRITE 0x1820 = 1 (every valid frame)", Property(0x1820, 1)) == 0;
  ok = ok && run.Command("0x5007 (frames to the vision resizer)", Byte(0x5007, 1)) == 0;
  ok = ok && run.Command("FACE_DETECTION_ENABLE", Byte(CISP_CMD_CH_FACE_DETECTION_ENABLE, 3)) == 0;
  ok = ok && run.Command("FACE_DETECTION_START", Record(CISP_CMD_CH_FACE_DETECTION_START, 12, kChannel)) == 0;
  ok = ok && run.Command("CH_START", Record(CISP_CMD_CH_START, 12, kChannel)) == 0;
  if (!ok) return fail(error.empty() ? "a command was refused" : error);
  size_t seen = 0, withFaces = 0;
  std::vector<Face> lastFaces;
  for (size_t d = 0; d < 8 * kFrames && seen < kFrames; ++d) {
    std::vector<host::camera::ReturnedBuffer> back;
    if (!run.host->TakeReturned(1, &back, &error, true)) return fail(error);
    for (host::camera::ReturnedBuffer const& b : back) {
      if (b.pool != kMetaPool) continue;
      uint8_t const* m = run.host->Memory(b.address, kMetaSize);
      host::camera::HostMeta header;
      uint32_t const at = m ? At<uint32_t>(m + kNode35) : 0;
      if (!m || !host::camera::ReadHostMeta(m, kMetaSize, &header) || !at || at + kFaceStatus + 4 > kMetaSize) continue;
      ++seen;
      uint32_t const n = At<uint32_t>(m + at + kFaceCount), status = At<uint32_t>(m + at + kFaceStatus);
      std::vector<Face> faces;
      for (uint32_t k = 0; k < n && k < kMaxFaces; ++k) {
        uint8_t const* r = m + at + 8 + 44 * k;
        faces.push_back({At<float>(r + 20), At<float>(r + 24), At<float>(r + 28), At<float>(r + 32), At<float>(r + 36)});
      }
      std::printf("host: frame %u: %u face record(s), status %u\n", header.frame, n, status);
      for (Face const& f : faces)
        std::printf("host:   box %.1f, %.1f, %.1f x %.1f, score %.3f\n", f.x, f.y, f.width, f.height, f.score);
      withFaces += !faces.empty();
      lastFaces = faces;
    }
    for (host::camera::ReturnedBuffer const& b : back)
      if (!run.host->LendAgain(b.pool, b.tag, b.address, &error)) return fail(error);
  }
  ok = run.Command("CH_STOP", Record(CISP_CMD_CH_STOP, 12, kChannel)) == 0;
  if (seen < kFrames) return fail("the frames did not come");
  if (withFaces == 0) return fail("no frame carried a face");
  if (!frames.empty()) {
    std::string const path = frames + "/faces-ir.png";
    if (!WriteFacesPng(path, o.faceScene, lastFaces)) return fail("cannot write " + path);
    std::printf("host: the scene with the last frame's face boxes: %s\n", path.c_str());
  }
  if (!ok) return fail("the channel's stop was refused");
  if (!runner::ImagesEnded(run.host->Close())) return 1;
  if (AICameraFaces(run, dir, frames, fixtures) != 0) return 1;
  std::printf("host: the scenario passed\n");
  return 0;
}

}  // namespace cameraneuralhost
