// Writing the result document of a large gRPC embedding answer: 64 texts x 4096 dimensions, the
// ultra tier's full batch. The cost per vector component must stay near the cost of formatting the
// float alone, since the components are nearly all of the document.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "embedding/embed_wire.h"
#include "embedding/result_document.h"

namespace {

constexpr int kTexts = 64;
constexpr int kDims = 4096;

// A stream that drops what it gets, as a pipe to a fast reader would take it.
struct Discard : std::streambuf {
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

// Both documents are written per value; the counter reads as time per value.
void countPerValue(benchmark::State& state) {
  constexpr double kValues = double{kTexts} * kDims;
  state.counters["per_value"] =
      benchmark::Counter(kValues, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

tamlo::v1::EmbedResponse ultraBatch() {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(static_cast<float>(kDims)));
  tamlo::v1::EmbedResponse r;
  for (int t = 0; t < kTexts; ++t) {
    auto* values = r.add_embeddings()->mutable_values();
    values->Reserve(kDims);
    for (int i = 0; i < kDims; ++i) values->Add(normal(rng));
  }
  r.set_dim(kDims);
  r.set_total_tokens(12345);
  return r;
}

void BM_ResultDocument(benchmark::State& state) {
  const tamlo::v1::EmbedResponse response = ultraBatch();
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    auto written = tamlo::embedding::writeResultDocument(out, response, "ultra", 42, std::nullopt);
    benchmark::DoNotOptimize(written.ok());
  }
  countPerValue(state);
}
BENCHMARK(BM_ResultDocument)->Unit(benchmark::kMillisecond);

// The same document as the embed command writes it: decoded from the answer's wire bytes in place.
void BM_ResultDocumentFromWire(benchmark::State& state) {
  const std::string wire = ultraBatch().SerializeAsString();
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    tamlo::embedding::EmbedReply reply;
    benchmark::DoNotOptimize(tamlo::embedding::decodeEmbedResponse(wire, reply));
    auto written = tamlo::embedding::writeResultDocument(out, reply, "ultra", 42, std::nullopt);
    benchmark::DoNotOptimize(written.ok());
  }
  countPerValue(state);
}
BENCHMARK(BM_ResultDocumentFromWire)->Unit(benchmark::kMillisecond);

}  // namespace
