// cameraneuralhost --faces: faces through both images on the host's clock.
// Board 80's infrared channel 3 (the VD56G0 on interface 3, its projector
// beside it) streams a scene with the faces the host placed; face
// detection runs each frame's picture through the face network on the
// neural-accelerator image, and node 35 of the frame's host metadata
// carries the face records back. Each frame's records (box in the 1104 x
// 1312 frame, score) are printed; with a folder, the scene's picture as
// the host placed it (the frames' content: the faces bright on the dark
// background) is written as a PNG with the last frame's boxes drawn over
// it.
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "neural_runner.h"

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
std::vector<uint8_t> Property(uint32_t property, uint32_t value) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_PROPERTY_WRITE, 20, kChannel);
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
  return written;
}

}  // namespace

int FacesScenario(Run& run, std::string const& dir, std::string const& frames) {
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
  std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
  return ok ? 0 : 1;
}

}  // namespace cameraneuralhost
