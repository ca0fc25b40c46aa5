// Board 196's channel 0 with the IMX343 (its binned configuration 8) under
// a grey card, through the camera host driver on the newest generation: the
// crops over the whole frame, the exposure loop on, metadata buffers with
// the statistics section (boot argument 1). The image runs on the host's
// clock, so what a test sends after a frame reaches the filters at the
// frame the host counts, however loaded the machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace host::camera::testing {

struct GreyCard {
  // Room for the default sections and the largest statistics behind them.
  static constexpr uint32_t kMetaSize = 12u << 20;
  static constexpr uint32_t kWidth = 2112, kHeight = 1512;
};

// A crop record over the frame (the front end's, 0x0900, or the scaler's).
inline std::vector<uint8_t> GreyCardCrop(uint16_t id, uint32_t w, uint32_t h) {
  std::vector<uint8_t> r = Record(id, 28, 0);
  Put<uint32_t>(&r, 20, w);
  Put<uint32_t>(&r, 24, h);
  return r;
}

// The stream, with what a test reads of each frame's metadata (`Seen`):
// `kRead` gives a frame's view of a returned metadata buffer whose header
// (`meta`) has the exposure section; false for a buffer without the
// sections it reads. A buffer without that header is one the capture left
// unwritten (a frame it dropped).
template <class Seen, bool (*kRead)(uint8_t const* bytes, HostMeta const& meta, Seen* seen)>
class GreyCardStream : public ImageTest {
 protected:
  // Streams channel 0 until `frames` frames are read into `seen`; `at(k)`
  // runs after the k-th.
  void Stream(size_t frames, std::vector<Seen>* seen, std::function<void(size_t)> const& at) {
    constexpr uint32_t kMetaSize = GreyCard::kMetaSize;
    CameraOptions o = Discovering(0xC4, 0, 0x0343);
    o.hostClock = true;
    o.bootArgs = {0, 1};
    o.lightScenePresent = true;
    o.lightScene = {0.05, 1.0, 1.0, 1.0, GreyCard::kWidth, GreyCard::kHeight};
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    // Four metadata buffers: a frame's comes back while the host still
    // holds the one before, so no frame goes unseen.
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &address, &error)) << error;
      std::memset(host->Memory(address, kMetaSize), 0, kMetaSize);
    }
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
    Put<uint32_t>(&select, 12, 8);
    ASSERT_EQ(Status(select), kCIspCmdStatusDone);
    ASSERT_EQ(Status(GreyCardCrop(0x0900, GreyCard::kWidth, GreyCard::kHeight)), kCIspCmdStatusDone);
    ASSERT_EQ(Status(GreyCardCrop(CISP_CMD_CH_SCALER_CROP_SET, GreyCard::kWidth, GreyCard::kHeight)),
              kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_START), 12).Status(), kCIspCmdStatusDone);
    for (size_t delivery = 0; delivery < 8 * frames && seen->size() < frames; ++delivery) {
      std::vector<ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (ReturnedBuffer const& b : back) {
        if (b.pool == 0) {
          uint8_t* bytes = host->Memory(b.address, kMetaSize);
          ASSERT_NE(bytes, nullptr);
          HostMeta m;
          Seen s;
          if (ReadHostMeta(bytes, kMetaSize, &m) && m.exposure && kRead(bytes, m, &s)) {
            seen->push_back(s);
            at(seen->size());
          }
          // Cleared before it goes back: no frame shows an earlier one's.
          std::memset(bytes, 0, kMetaSize);
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(seen->size(), frames);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
};

}  // namespace host::camera::testing
