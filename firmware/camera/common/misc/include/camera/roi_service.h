// The regions of interest detection and tracking find in each channel's
// frames (three kinds of region list for each of four channels), asked for
// by time stamp, and the debug overlays the firmware draws into output
// images: the newest regions of a kind with their labels and up to five
// display lists of rectangles.
#pragma once

#include <cstdint>

#include "camera/history_ring.h"
#include "yomble/object.h"

class CBuffer;

struct _sROIRegion {
  uint32_t label;
  float rect[4];  // x, y, width, height as fractions of the image
  float rect2[4];
  float labelPos[2];
  uint8_t secondAllowed;
  float score;
  int32_t cls;
  uint8_t valid;  // a face record's valid flag
  // A face's roll, its two pose angles (degrees) and its distance, as the
  // face detector gave them (0 for other regions).
  float roll, pose[2], z;
};

struct _sROIInfoNode {
  uint32_t channelCheck;
  uint64_t timeStamp;  // ISP time code
  uint32_t frame;      // the frame the regions were found in
  uint32_t count;      // regions, at most 16
  uint32_t mainFace;   // a face record's largest valid face, all ones for none
  uint32_t channel;    // the ring it goes to
  _sROIRegion regions[16];
};

// A face record's main face as the statistics windows read it: the
// record's face count (at most 16), whether its main-face index names one
// of those faces, and that face (x, y, width, height as fractions).
struct sROIMainFace {
  uint32_t count;
  uint8_t haveMain;
  uint8_t mainNamed;  // the record's main-face index is not all ones
  float rect[4];
};

struct sROIDisplayNode {
  uint64_t timeStamp;
  uint32_t count;  // at most 32 are drawn
  struct {
    float x, y, width, height;
    int32_t colour;
  } rects[32];
};

// A saliency heat map (5200 bytes): width x height values, an enable byte
// and up to two boxes (fractions of the map) drawn over it.
struct sROISaliencyNode {
  static constexpr unsigned kMapBytes = 5152;
  uint64_t timeStamp;
  uint16_t width, height;
  uint8_t enable;
  uint8_t boxCount;
  uint8_t pad[2];
  float boxes[2][4];
  uint8_t map[kMapBytes];
};
static_assert(sizeof(sROISaliencyNode) == 5200, "a saliency node is 5200 bytes");

class CROIService : public CObject {
 public:
  static constexpr unsigned kKinds = 3, kChannels = 4, kDisplays = 5, kSlots = 4, kRegions = 16, kRects = 32;
  static constexpr unsigned kColours = 46;
  static CROIService* instance;

  CROIService(char const* name, CObject* parent, uint32_t capacity = 0, uint32_t margin = 0);
  ~CROIService() override;

  // 0, or -1 (nothing stored) for a kind past 2, a channel past 3, a
  // region count above 16, or a time stamp not newer than the ring's newest.
  int AddROI(unsigned kind, _sROIInfoNode const* node);
  void ResetROIByChannel(unsigned channel);
  // The main face of the channel's newest face record (kind 1): 0, or -1
  // when the channel holds none. A main-face index past the record's faces
  // names no face.
  int NewestMainFaceGet(unsigned channel, sROIMainFace* out) const;
  int GetByIndex(unsigned kind, uint64_t index, _sROIInfoNode* out, unsigned channel, bool checkChannel) const;
  int GetIndexByTs(unsigned kind, uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest,
                   unsigned channel) const;

  // Draw settings: bits 0-2 region kinds, bits 8-12 displays.
  void DrawEnable(unsigned kind, bool on);
  void DisplayEnable(unsigned display, bool on);
  uint32_t Settings() const { return settings; }
  void SecondaryRectsEnable(bool on) { secondary = on; }
  void FiltersSet(uint32_t channelFilter_, int32_t frameFilter_) {
    channelFilter = channelFilter_;
    frameFilter = frameFilter_;
  }
  // 0, or -1 for a display past 4 or a slot past 3.
  int DisplaySetNode(unsigned slot, unsigned display, sROIDisplayNode const& node);
  int DisplayGetNode(unsigned slot, unsigned display, sROIDisplayNode* out) const;

  // Overlays into a buffer of width x height (two planes: luma and
  // interleaved half-resolution chroma; one plane: Y U Y V per two pixels).
  // Every pixel is clipped to the image and the planes' sizes.
  void DrawLatestRect(unsigned kind, CBuffer* buffer, uint32_t width, uint32_t height, unsigned channel,
                      uint32_t channelFilter, int32_t xOffset, int32_t yOffset, int32_t frameFilter);
  void Display(unsigned display, unsigned slot, CBuffer* buffer, uint32_t width, uint32_t height,
               uint32_t channelFilter, int32_t xOffset, int32_t yOffset, int32_t frameFilter);
  void DisplayAll(unsigned slot, CBuffer* buffer, uint32_t width, uint32_t height, uint32_t channelFilter,
                  int32_t xOffset, int32_t yOffset, int32_t frameFilter);

  // The saliency map's settings: on, the zoom (pixel blocks of 2 x zoom,
  // 6 for 0), the corner (0 left-top, 1 right-top, 2 right-bottom, 3
  // left-bottom), the offset from the edges and the aspect limit.
  void SaliencySettingsSet(bool enable, uint8_t zoom, uint8_t corner, uint8_t offset, int8_t aspect);
  // 0, or -1 for a slot past 3 or a map larger than the node holds.
  int SaliencySetNode(unsigned slot, sROISaliencyNode const& node);
  int SaliencyGetNode(unsigned slot, sROISaliencyNode* out) const;
  void SaliencyDisplay(unsigned slot, CBuffer* buffer, uint32_t width, uint32_t height, uint32_t channelFilter,
                       int32_t xOffset, int32_t yOffset);

  // The overlay colour (Y, U, V) of an index; 46 or more is colour 0.
  static void Colour(int32_t index, uint8_t yuv[3]);

 private:
  CHistoryRing<_sROIInfoNode>* rings[kKinds][kChannels] = {};
  sROIDisplayNode displays[kDisplays][kSlots] = {};
  sROISaliencyNode saliency[kSlots] = {};
  uint32_t saliencySettings = 0;  // bit 0 on, bits 4-7 the zoom
  uint8_t saliencyCorner = 0, saliencyOffset = 0;
  int8_t saliencyAspect = 0;
  long lock = 0;
  uint32_t settings = 0;
  uint8_t secondary = 0;
  uint32_t channelFilter = 0;
  int32_t frameFilter = 0;
};
