// Speed of the file base's large structures: loading an area index of
// 50,000 entries, and a run's 1,000 duplicate lookups (with and without
// the Add that follows each new file) in a database of 1,000,000 records.
//
//   build/bin/filebase_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "filebase/dupebase.h"
#include "filebase/kvi.h"
#include "platform/dos_paths.h"

namespace kv {
namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kvbench.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string IndexFile(size_t n) {
  std::mt19937 rng(1);
  std::string out;
  out.reserve(n * IndexRecord::kSize);
  for (size_t i = 0; i < n; ++i) {
    IndexRecord r;
    std::string name;
    for (int k = 0; k < 8; ++k) name += static_cast<char>('A' + rng() % 26);
    r.SetFileName(name + ".ZIP");
    r.SetFileDate(static_cast<int32_t>(700000000 + rng() % 100000000));
    r.SetFlags(IndexRecord::kCreated);
    r.SetHeaderNumber(static_cast<int32_t>(i));
    out.append(reinterpret_cast<const char*>(r.raw.data()), IndexRecord::kSize);
  }
  return out;
}

// args: entries, sort key
void BM_KviLoad(benchmark::State& state) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/IDX");
  WriteFile(dir.path() + "/IDX/AREA.IDX", IndexFile(static_cast<size_t>(state.range(0))));
  DosPaths paths(Env::Default());
  KVI kvi(&paths, dir.path());
  for (auto _ : state) {
    Status s = kvi.Load("AREA", static_cast<int>(state.range(1)), 1);
    if (!s.ok()) state.SkipWithError(s.ToString().c_str());
    benchmark::DoNotOptimize(kvi.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KviLoad)
    ->Args({12500, 1})
    ->Args({50000, 1})
    ->Args({50000, 2})
    ->Args({50000, 0})
    ->Unit(benchmark::kMillisecond);

std::string DupeFile(size_t n) {
  std::mt19937 rng(2);
  std::string out(n * DupeBase::kRecordSize, '\0');
  for (size_t i = 0; i < out.size(); i += 4) {
    uint32_t v = rng();
    for (int k = 0; k < 4; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// One run: the database set up, then 1,000 files looked up; with range(1)
// each file missed is added, as import does. args: records, add
void BM_DupeRun(benchmark::State& state) {
  TempDir dir;
  const std::string db_path = dir.path() + "/KVDUPE.DAT";
  const std::string data = DupeFile(static_cast<size_t>(state.range(0)));
  const bool add = state.range(1) != 0;
  std::mt19937 rng(3);
  int found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(db_path, data);
    state.ResumeTiming();
    DupeBase db(Env::Default(), dir.path(), 0);
    for (int i = 0; i < 1000; ++i) {
      uint32_t crc = rng(), key = rng() % 50;
      if (db.Find(crc, key, (i & 1) != 0)) {
        ++found;
      } else if (add) {
        db.Add(crc, key);
      }
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * 1000);  // lookups
}
BENCHMARK(BM_DupeRun)
    ->Args({250000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

// The lookups alone, the records already in memory: each still checks the
// file for records added by others.
void BM_DupeFindWarm(benchmark::State& state) {
  TempDir dir;
  WriteFile(dir.path() + "/KVDUPE.DAT", DupeFile(static_cast<size_t>(state.range(0))));
  DupeBase db(Env::Default(), dir.path(), 0);
  db.Find(0, 0, false);
  std::mt19937 rng(4);
  int found = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) found += db.Find(rng(), rng() % 50, (i & 1) != 0);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DupeFindWarm)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
