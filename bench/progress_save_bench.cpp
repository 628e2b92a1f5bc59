// Cost of one save of the progress file of the resumable modes, for maps of 1k, 10k and 100k entries.
// A long bulk ingest saves its map again and again, so this cost times the number of saves is the share
// of a run spent saving progress (bench/bulk_ingest_bench.py combines them that way).
//
// BM_SaveProgress is the whole save: encoding, writing a temporary file, fsync, rename and the folder's
// fsync, into a fresh folder under $TMPDIR (else /tmp), so point TMPDIR at the file system the runs use.
// BM_EncodeProgress is the encoding alone. Keys are shaped like the paths bulk ingest records
// ("../docs/d042/f042123.txt"), values like file fingerprints (16 hex digits).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resumable/progress_file.h"

namespace {

tamlo::resumable::ProgressEntries entries(int64_t count) {
  tamlo::resumable::ProgressEntries map;
  char key[64];
  char fingerprint[17];
  for (int64_t i = 0; i < count; ++i) {
    std::snprintf(key, sizeof key, "../docs/d%03lld/f%06lld.txt", static_cast<long long>(i / 1000),
                  static_cast<long long>(i));
    std::snprintf(fingerprint, sizeof fingerprint, "%016llx",
                  static_cast<unsigned long long>(i) * 0x9e3779b97f4a7c15ULL);
    map.emplace(key, fingerprint);
  }
  return map;
}

// A folder of its own for the saved file, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/progress-save-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_.assign(name.data());
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    ::unlink(file().c_str());
    ::rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool valid() const { return !path_.empty(); }
  std::string file() const { return path_ + "/" + tamlo::resumable::kAnswersProgressFile; }

 private:
  std::string path_;
};

void BM_SaveProgress(benchmark::State& state) {
  const tamlo::resumable::ProgressEntries map = entries(state.range(0));
  ScratchDir dir;
  if (!dir.valid()) {
    state.SkipWithError("cannot create a folder under $TMPDIR");
    return;
  }
  const std::string path = dir.file();
  for (auto _ : state) {
    if (!tamlo::resumable::saveProgress(path, map)) {
      state.SkipWithError("save failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(tamlo::resumable::encodeProgress(map).size()));
}
BENCHMARK(BM_SaveProgress)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeProgress(benchmark::State& state) {
  const tamlo::resumable::ProgressEntries map = entries(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = tamlo::resumable::encodeProgress(map);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeProgress)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
