// Time per 1,000 entries of the listing (BAS), the deletion check (DEL) and
// age deletes (AGE) on one area of 5,000 and of 50,000 entries. Work that
// is linear in the entries shows about the same time per 1,000 entries for
// both sizes ("per_1000" column).
//
//   build/bin/maintenance_bench
//
// Each area has two description lines per entry, a file on disk for nine
// entries in ten (DEL flags the tenth), and one entry in ten old enough for
// AGE to delete it and its file; the index, files and change list are put
// back between iterations, outside the timing. The files are empty: freeing
// data blocks costs the same per file whatever the area's size, and on a
// shared disk it would only add noise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filebase/filebase_records.h"
#include "filebase/listings.h"
#include "filebase/maintenance.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/screen.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1700000000;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

template <class R>
std::string Bytes(const R& r) {
  return std::string(reinterpret_cast<const char*>(r.raw.data()), R::kSize);
}

// A fixed clock on the real file system.
class BenchEnv : public EnvWrapper {
 public:
  BenchEnv() : EnvWrapper(Env::Default()) {}
  int64_t NowMicros() override { return kNow * 1000000; }
  // As the run's own Env lists: in no order.
  Status ListNamesUnordered(const std::string& dir, std::vector<std::string>* names) override {
    return target()->ListNamesUnordered(dir, names);
  }
};

class Area {
 public:
  explicit Area(size_t n) : n_(n), paths_(&env_) {
    char tmpl[] = "/tmp/kvmaint.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* d : {"FB/HDR", "FB/IDX", "FB/TXT", "LIST", "AREA", "PROG"}) {
      fs::create_directories(root_ + "/" + d);
    }
    paths_.MapDrive('C', root_);

    std::string hdr, txt;
    std::vector<std::string> records(n_);
    for (size_t i = 0; i < n_; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "F%07zu.ZIP", i);
      names_.push_back(name);
      const bool old = i % 10 == 3;
      const int32_t date =
          static_cast<int32_t>(old ? kNow - 400 * 86400 : kNow - (i % 300) * 86400);
      HeaderRecord h;
      h.SetAreaName("BENCH");
      h.SetFileName(name);
      h.SetFileSize(static_cast<int32_t>(1000 + i));
      h.SetFileDate(date);
      h.SetDescOffset(static_cast<int32_t>(txt.size()));
      h.SetDescLines(2);
      txt += std::string("Description of ") + name + " for the listing\r\n";
      txt += "and a second line of text\r\n";
      hdr += Bytes(h);
      IndexRecord r;
      r.SetFileName(name);
      r.SetFileDate(date);
      r.SetFlags(IndexRecord::kCreated);
      r.SetHeaderNumber(static_cast<int32_t>(i));
      records[i] = Bytes(r);
    }
    // The index in no order: the load sorts it, and the listing reads the
    // headers and descriptions all over their files.
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    for (const std::string& r : records) index_ += r;
    WriteFile(root_ + "/FB/HDR/BENCH.HDR", hdr);
    WriteFile(root_ + "/FB/TXT/BENCH.TXT", txt);
    RestoreIndex();
    for (size_t i = 0; i < n_; ++i) {
      if (i % 10 != 0) WriteFile(root_ + "/AREA/" + names_[i], "");
    }

    AreaRecord a;
    a.SetAreaName("BENCH");
    a.SetAreaDir("C:\\AREA");
    a.SetFileBaseName("BENCH");
    a.SetListingPath("C:\\LIST\\BENCH.DIR");
    a.SetAreaFlags(AreaRecord::kCheckMissing);
    a.SetSortKey(1);
    a.SetSortOrder(1);
    a.SetAgeDays(365);
    WriteFile(root_ + "/PROG/FAREAS.DAT", Bytes(a));

    console_ = std::make_unique<Console>(&out_);
    copier_ = std::make_unique<FileCopy>(&env_, &paths_);
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.console = console_.get();
    ctx_.stats = &stats_;
    ctx_.copier = copier_.get();
    ctx_.program_dir = root_ + "/PROG";
    ctx_.sys.SetFileBaseDir("C:\\FB");
    ctx_.sys.SetTemplateDir("C:\\FB");
    ctx_.sys.SetBbsType(1);
  }
  ~Area() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void RestoreIndex() { WriteFile(root_ + "/FB/IDX/BENCH.IDX", index_); }
  void RestoreChangeList() { WriteFile(root_ + "/PROG/DIRWRITE.$$$", "BENCH\r\n"); }
  // The files AGE deleted.
  void RestoreOldFiles() {
    for (size_t i = 3; i < n_; i += 10) WriteFile(root_ + "/AREA/" + names_[i], "");
  }

  RunContext& ctx() { return ctx_; }

 private:
  size_t n_;
  std::string root_;
  BenchEnv env_;
  DosPaths paths_;
  std::vector<std::string> names_;
  std::string index_;
  StringOut out_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<FileCopy> copier_;
  KVStat stats_;
  RunContext ctx_;
};

void PerThousand(benchmark::State& state) {
  state.counters["per_1000"] = benchmark::Counter(
      static_cast<double>(state.range(0)) / 1000.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Listing(benchmark::State& state) {
  Area area(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    area.RestoreChangeList();
    ::sync();
    state.ResumeTiming();
    WriteDirListings(area.ctx());
  }
  PerThousand(state);
}

void BM_DeletionCheck(benchmark::State& state) {
  Area area(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    area.RestoreIndex();
    ::sync();
    state.ResumeTiming();
    CheckDeletions(area.ctx());
  }
  PerThousand(state);
}

void BM_AgeDelete(benchmark::State& state) {
  Area area(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    area.RestoreIndex();
    area.RestoreOldFiles();
    // What the restore wrote reaches the disk before the timing goes on.
    ::sync();
    state.ResumeTiming();
    AgeDelete(area.ctx());
  }
  PerThousand(state);
}

// per_1000 is CPU time (the process's, system calls included); the Time
// column beside it is elapsed time, which a busy disk stretches.
BENCHMARK(BM_Listing)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeletionCheck)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeDelete)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
