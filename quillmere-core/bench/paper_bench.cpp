// The paper page for the largest payload (9,072 bytes, 20 codes), and its stages measured in the
// same run: the fountain batch, the 20 QR codes, the content stream and its level-9 deflate.

#include <benchmark/benchmark.h>

#include <random>

#include "quillmere/light.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/paper_layout.hpp"

using namespace quillmere;

namespace {

Bytes random_payload(std::size_t n) {
  // A fixed seed makes the payload the same in every run and every case; each byte is the low 8
  // bits of one 64-bit draw.
  std::mt19937_64 rng(9072);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

const Bytes& payload() {
  // Made once on first use and shared by every benchmark here, at the largest size a page takes.
  static const Bytes p = random_payload(kPaperMaxPayload);
  return p;
}

const PaperOptions kOptions{"holiday.zip", {"holiday.zip, 8.9 KB"}, "2026-12-12", false};

std::vector<Bytes> page_packets() {
  const auto plan = *paper::plan_for(payload().size());
  // The spare-to-source ratio comes from the plan, so the batch matches the page's own packet
  // budget.
  auto batch = encode_fountain(payload(), paper::profile_for(plan.version),
                               static_cast<float>(plan.spare) / static_cast<float>(plan.source));
  // Asks for plan.source + plan.spare packets, the count the plan sized the page for.
  return *paper::packet_list(batch->header_packet, batch->packets, plan.source + plan.spare);
}

std::vector<QrMatrix> page_codes() {
  std::vector<QrMatrix> codes;
  // Each packet becomes a version 20 code at level M, the same settings BM_QrCodes times.
  for (const Bytes& p : page_packets()) codes.push_back(*encode_qr_matrix(p, 20, QrEcc::M));
  return codes;
}

void BM_PaperPdf(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto sheet = paper_pdf(payload(), kOptions);
    if (!sheet) state.SkipWithError(sheet.error().display().c_str());
    // Only the last iteration's size is kept; it is reported as a counter beside the time.
    size = sheet->pdf.size();
    benchmark::DoNotOptimize(sheet->pdf.data());
  }
  state.counters["pdf_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PaperPdf)->Unit(benchmark::kMillisecond);

void BM_FountainBatch(benchmark::State& state) {
  const auto plan = *paper::plan_for(payload().size());
  for (auto _ : state) {
    // The ratio is fixed here, whereas page_packets derives it from the plan.
    auto batch = encode_fountain(payload(), paper::profile_for(plan.version), 4.0f / 14.0f);
    benchmark::DoNotOptimize(batch->packets.data());
  }
}
BENCHMARK(BM_FountainBatch)->Unit(benchmark::kMillisecond);

void BM_QrCodes(benchmark::State& state) {
  // Packets are built before the loop, so only QR encoding is timed.
  const auto packets = page_packets();
  for (auto _ : state) {
    for (const Bytes& p : packets) {
      auto code = encode_qr_matrix(p, 20, QrEcc::M);
      benchmark::DoNotOptimize(code->modules.data());
    }
  }
}
BENCHMARK(BM_QrCodes)->Unit(benchmark::kMillisecond);

void BM_ContentStream(benchmark::State& state) {
  const auto codes = page_codes();
  const paper::PageText page{"holiday.zip", {"holiday.zip, 8.9 KB"}, "2026-12-12", false, false, 4};
  std::size_t size = 0;
  for (auto _ : state) {
    // The codes and page text are prepared outside the loop, so only building the stream is
    // measured.
    const std::string s = paper::content_stream(codes, page);
    size = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["stream_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ContentStream)->Unit(benchmark::kMillisecond);

void BM_Deflate9(benchmark::State& state) {
  const paper::PageText page{"holiday.zip", {"holiday.zip, 8.9 KB"}, "2026-12-12", false, false, 4};
  const std::string s = paper::content_stream(page_codes(), page);
  for (auto _ : state) {
    // The stream is made once above; each iteration times only its level-9 zlib compression.
    auto z = paper::zlib_compress(as_bytes(s), 9);
    benchmark::DoNotOptimize(z->data());
  }
}
BENCHMARK(BM_Deflate9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
