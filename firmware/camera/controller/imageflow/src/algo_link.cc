// A channel's algorithm control joined to its flows and the ISP engine
// (see camera/flow_algo_link.h).
#include "camera/flow_algo_link.h"

#include <cstdint>
#include <new>

#include "camera/algo_control_flow_port.h"
#include "camera/algo_control_wendo.h"
#include "camera/algo_control_wendo_engine.h"
#include "camera/flow_engine_wendo.h"
#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "camera/video_flow_filter.h"

namespace {

// The algorithm control's commands to a flow on the flow's own task: the
// record goes to the flow's mailbox and the algorithm control waits for
// the answer.
class CFlowFilterCommandPort final : public CAlgoFlowCommandPort {
 public:
  explicit CFlowFilterCommandPort(CVideoFlowFilter* filter) : CAlgoFlowCommandPort(nullptr), filter(filter) {}

 protected:
  unsigned Cmd(uint32_t code, unsigned long ch, void const* a, unsigned long length) override {
    if (!filter) return static_cast<unsigned>(kFlowRefused);
    return static_cast<unsigned>(filter->Command(code, ch, a, length));
  }

 private:
  CVideoFlowFilter* filter;
};

static_assert(CVideoFlowFilter::kRefused == kFlowRefused, "a refused command reads the same from both");

}  // namespace

namespace flow_algo {

struct sLink {
  sLink(CVideoFlowFilter* video, CVideoFlowFilter* still, CIspEngineClientWendo* client, char const* base,
        CObject* parent)
      : video(video), still(still ? still : video), shadow(base, nullptr, 0, 0), dmas(base, nullptr),
        engine(parent, &shadow, &dmas), flowEngine(client) {}
  CFlowFilterCommandPort video, still;
  // The channel's base shadow and the logical DMAs beside it, which the
  // block drivers the algorithm control makes write.
  CIspHWRegConfigWendo shadow;
  CISPLogicalDMAManagerWendo dmas;
  CAlgoEngineWendoPort engine;
  CFlowEngineClientWendo flowEngine;
};

sLink* LinkGive(sLink* link, CAlgoControlWendo* algo, CVideoFlowFilter* video, CVideoFlowFilter* still,
                CIspEngineClientWendo* client, unsigned long ch, char const* base, unsigned* status) {
  *status = 0xFFFFFFFF;
  if (!algo || !video || !client || !algo->W(ch)) return link;
  if (link)
    link->flowEngine = CFlowEngineClientWendo(client);
  else
    link = new (std::nothrow) sLink(video, still, client, base, algo);
  if (!link) return nullptr;
  // The flow set-up hands the flows' engine port to the flow; the channel's
  // drivers are made on the engine port when the control takes the link.
  algo->W(ch)->setupParam = reinterpret_cast<uintptr_t>(static_cast<IFlowEngine*>(&link->flowEngine));
  *status = algo->DownstreamInit(ch, &link->video, &link->still, static_cast<IAlgoEngineWendo*>(&link->engine));
  return link;
}

void LinkDelete(sLink** link) {
  delete *link;
  *link = nullptr;
}

}  // namespace flow_algo
