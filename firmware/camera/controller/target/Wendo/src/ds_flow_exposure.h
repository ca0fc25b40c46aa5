// The ports' side of the channel's exposure filter. It lives in its own
// unit: the filter's records carry the names of the controller's.
#pragma once

#include <cstdint>

class CAEVelmor;
class CImageFlowWendo;

namespace dsflow {

// The exposure filter's bracket of channel `channel` from the controller's
// bracket record (`size` bytes at `record`, the filter's layout: the head,
// the per-bracket area, the focus deltas, then the tail), run now or
// queued: the filter's status; 0xFFFFFFFF without the channel's filter or
// for a record that ends before its focus deltas.
uint64_t ExposureBracketSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                            uint32_t size);

// The unified bracket (one or two streams) of channel `channel` from the
// controller's record of `size` bytes (the filter's 224-byte layout): the
// filter's status; 0xFFFFFFFF without the channel's filter or for a
// shorter record.
uint64_t ExposureUnifiedBracketSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                                   uint32_t size);

// The multi-camera unified bracket of channel `channel` from the
// controller's 1032-byte record (the mode, the camera and frame counts, the
// three camera blocks, the group flag): the filter's status; 0xFFFFFFFF
// without the channel's filter or for a record of another size.
uint64_t ExposureMultiUnifiedBracketSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                                        uint32_t size);

// The projector repeat sequence of channel `channel` from the controller's
// record of `size` bytes (its count, flood count, group flag and twelve
// pattern codes, the infrared filter's 52-byte layout), for the channel's
// infrared exposure filter: the filter's status; 0xFFFFFFFF without one, for
// a shorter record or one of more than twelve entries.
uint64_t ExposureRepeatSequenceSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                                   uint32_t size);

// The face-capture flow of channel `channel`'s infrared exposure filter
// started in `mode` (0 authentication, 1 enrollment, 2 attention, 3
// authentication with 3D coaching) with the host's frame rate, retry and
// session words, or stopped: the filter's status; 0xFFFFFFFF without an
// infrared filter on the channel or for a word past its size.
uint64_t ExposureFaceFlowStart(CImageFlowWendo* flow, unsigned long channel, uint64_t mode, uint64_t rate,
                               uint64_t retry, uint64_t session);
uint64_t ExposureFaceFlowStop(CImageFlowWendo* flow, unsigned long channel);

// The statistics filter's colour conversion or colour histogram (the
// controller's 60-byte records: the conversion's structure, the packed
// histogram) handed to channel `channel`'s white-balance filter, which
// reads the statistics by them: the filter's status; 0xFFFFFFFF without
// one or for a record shorter than its layout.
uint64_t WhiteBalanceStatisticsConfigUpdate(CImageFlowWendo* flow, unsigned long channel, bool histogram,
                                            void const* record, uint32_t size);
// The second colour conversion (the host's 41 bytes, 20 u16 and a flag)
// into the channel's white-balance filter: its status, kFailed without the
// filter or for a shorter record.
uint64_t WhiteBalanceCsc2ConfigUpdate(CImageFlowWendo* flow, unsigned long channel, void const* record, uint32_t size);
// The identities of channel `channel`'s set file (two words) for its
// white-balance filter, which gives them to every channel it runs: the
// filter's status; 0xFFFFFFFF without one or for a word past 32 bits.
uint64_t WhiteBalanceSetFileVersionUpdate(CImageFlowWendo* flow, unsigned long channel, uint64_t a, uint64_t b);
// The multi-camera session ids of the channels (the controller's `count`
// bytes at `ids`, one a channel; the rest of the filter's eight 0xFF: none)
// for channel `channel`'s white-balance filter, which gives each channel it
// runs its own: the filter's status; 0xFFFFFFFF without one, for fewer
// bytes than the count or a count past the six channels.
uint64_t WhiteBalanceSessionSet(CImageFlowWendo* flow, unsigned long channel, uint64_t count, void const* ids,
                                uint32_t size);
// Whether channel `channel` has a white-balance filter.
bool HasWhiteBalance(CImageFlowWendo* flow, unsigned long channel);

// Channel `channel`'s exposure filter (its infrared one on the infrared
// camera's channel), or null.
CAEVelmor* ExposureFilter(CImageFlowWendo* flow, unsigned long channel);

// The multi-camera session ids of the channels (the controller's `count`
// bytes at `ids`, one a channel; 0xFF: none) for channel `channel`'s
// exposure filter: the filter's status; 0xFFFFFFFF without one, for fewer
// bytes than the count or a count past the filter's six.
uint64_t ExposureSessionSet(CImageFlowWendo* flow, unsigned long channel, uint64_t count, void const* ids,
                            uint32_t size);

// Body detection on or off on channel `channel`'s exposure filter: the
// filter's status; 0xFFFFFFFF without one or for a value past a byte.
uint64_t ExposureBodyDetectionSet(CImageFlowWendo* flow, unsigned long channel, uint64_t on);

// Channel `channel`'s exposure filter processes every `frequency`-th
// frame: the filter's status; 0xFFFFFFFF without a filter or for a divider
// of 0 or past 16 bits.
uint64_t ExposureProcessFreqSet(CImageFlowWendo* flow, unsigned long channel, uint64_t frequency, bool runNow);

// Channel `suspend`'s exposure updates held on channel `channel`'s filter
// until channel `resumeOn` starts (the master of a pair holding its
// slave's): the filter's status; 0xFFFFFFFF without a filter or for a
// channel past the graph's four.
uint64_t ExposureAutoResumeSet(CImageFlowWendo* flow, unsigned long channel, uint64_t suspend, uint64_t resumeOn,
                               bool runNow);

// The capture start of channel `channel`'s exposure filter with the
// projector's `value` (the infrared filter takes half of it as its first
// exposure; the colour filter does nothing): 0, or 0xFFFFFFFF without a
// filter or for a value past 32 bits.
uint64_t ExposureCaptureStartInit(CImageFlowWendo* flow, unsigned long channel, uint64_t value);

}  // namespace dsflow
