// Float formatting cost per vector component. An ultra-tier result carries up to 262,144 components per
// document (64 texts x 4096 dimensions), so this is the hot path of writing embedding results.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "text/json_writer.h"
#include "text/shortest_float.h"

namespace {

using tamlo::ShortestDecimal;

constexpr std::size_t kValuesPerDocument = 262144;

// Components of unit-length vectors in 4096 dimensions: mostly around +-0.016, a few near zero.
std::vector<float> embeddingComponents() {
  std::mt19937 rng(42);
  std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(4096.0f));
  std::vector<float> values(kValuesPerDocument);
  for (float& v : values) v = normal(rng);
  return values;
}

// Adds "per_value", the time per formatted value, the figure the speed goal is stated in.
void reportPerValue(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValuesPerDocument);
  state.counters["per_value"] =
      benchmark::Counter(static_cast<double>(kValuesPerDocument),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AppendFloat32(benchmark::State& state) {
  const std::vector<float> values = embeddingComponents();
  std::string out;
  out.reserve(kValuesPerDocument * 16);
  for (auto _ : state) {
    out.clear();
    for (float v : values) {
      tamlo::json::appendFloat32(out, v);
      out.push_back(',');
    }
    benchmark::DoNotOptimize(out.data());
  }
  reportPerValue(state);
}
BENCHMARK(BM_AppendFloat32)->Unit(benchmark::kMillisecond);

// The whole embeddings array through the streaming writer, buffer growth included.
void BM_WriterFloat32Document(benchmark::State& state) {
  const std::vector<float> values = embeddingComponents();
  for (auto _ : state) {
    tamlo::json::Writer w;
    w.beginArray();
    for (std::size_t row = 0; row < 64; ++row) {
      w.beginArray();
      for (std::size_t i = row * 4096; i < (row + 1) * 4096; ++i) w.float32(values[i]);
      w.endArray();
    }
    w.endArray();
    benchmark::DoNotOptimize(w.str().data());
  }
  reportPerValue(state);
}
BENCHMARK(BM_WriterFloat32Document)->Unit(benchmark::kMillisecond);

void BM_AppendFloat64(benchmark::State& state) {
  const std::vector<float> floats = embeddingComponents();
  const std::vector<double> values(floats.begin(), floats.end());
  std::string out;
  out.reserve(kValuesPerDocument * 28);
  for (auto _ : state) {
    out.clear();
    for (double v : values) {
      tamlo::json::appendFloat64(out, v);
      out.push_back(',');
    }
    benchmark::DoNotOptimize(out.data());
  }
  reportPerValue(state);
}
BENCHMARK(BM_AppendFloat64)->Unit(benchmark::kMillisecond);

// The float32 digits two ways, side by side: the direct search that appendFloat32 uses, and the same
// digits read off std::to_chars's scientific text. The layout that follows is the same for both.
template <ShortestDecimal (*Digits)(float)>
void BM_Float32Digits(benchmark::State& state) {
  const std::vector<float> values = embeddingComponents();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (float v : values) {
      const ShortestDecimal d = Digits(v);
      sum += d.digits + static_cast<uint64_t>(d.exponent);
    }
    benchmark::DoNotOptimize(sum);
  }
  reportPerValue(state);
}
BENCHMARK_TEMPLATE(BM_Float32Digits, tamlo::shortestDecimal)
    ->Name("BM_Float32Digits/own")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Float32Digits, tamlo::shortestDecimalToChars)
    ->Name("BM_Float32Digits/to_chars")
    ->Unit(benchmark::kMillisecond);

// std::to_chars's own shortest text, in its own layout: no digits are read back and nothing is laid out
// again, so no appendFloat32 built on std::to_chars could be faster than this.
void BM_ToCharsFloat32Text(benchmark::State& state) {
  const std::vector<float> values = embeddingComponents();
  std::string out;
  out.reserve(kValuesPerDocument * 16);
  for (auto _ : state) {
    out.clear();
    for (float v : values) {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
      out.push_back(',');
    }
    benchmark::DoNotOptimize(out.data());
  }
  reportPerValue(state);
}
BENCHMARK(BM_ToCharsFloat32Text)->Unit(benchmark::kMillisecond);

}  // namespace
