// paper_pdf: a payload's finite fountain batch laid out as one page.

#include "quillmere/light.hpp"
#include "quillmere/paper_layout.hpp"

namespace quillmere {

Result<PaperSheet> paper_pdf(ByteView payload, const PaperOptions& options) {
  // Refused here with its own message, since plan_for also returns nothing for zero length and
  // would otherwise be reported as too large.
  if (payload.empty()) return invalid_pack("nothing to print");
  const auto plan = paper::plan_for(payload.size());
  if (!plan) return fail(err::PayloadTooLarge{payload.size(), kPaperMaxPayload});

  // The spare-to-source ratio, for example 2 spare over 4 source giving 0.5, is passed to the
  // fountain encoder as its overhead.
  const float overhead = static_cast<float>(plan->spare) / static_cast<float>(plan->source);
  auto batch = encode_fountain(payload, paper::profile_for(plan->version), overhead);
  if (!batch) return fail(batch.error());
  // Takes exactly source plus spare packets after the header. packet_list fails when the batch
  // holds fewer.
  auto packets = paper::packet_list(batch->header_packet, batch->packets,
                                    std::size_t{plan->source} + plan->spare);
  if (!packets) return fail(packets.error());
  return paper::sheet_from_packets(payload, *packets, plan->version, plan->spare, options);
}

}  // namespace quillmere
