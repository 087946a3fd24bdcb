// The saved-profiles file at its largest (200 profiles), read at start-up and
// written after every change, and the path comparison of the recent lists.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/profiles/saved_profiles.h"
#include "engine/profiles/source_history.h"

namespace {

namespace fs = std::filesystem;
using quillory::SavedAdvancedProfiles;

// Complexity cycles through 1 to 12 and the first background component through ten steps, so
// settings repeat every 60 profiles and only the name keeps entries distinct: i = 13 gives
// complexity 2 and 0.3.
SavedAdvancedProfiles full_list() {
  SavedAdvancedProfiles list;
  for (int i = 0; i < 200; ++i) {
    quillory::SettingsProfile p = quillory::default_advanced_profile();
    p.settings.complexity = 1 + i % 12;
    p.settings.background = {0.1f * static_cast<float>(i % 10), 0.5f, 0.25f, 1.0f};
    list.put("Profile number " + std::to_string(i), p);
  }
  return list;
}

// The process id keeps concurrent runs apart; within one process both file benchmarks use this
// same path, so each removes the file when its loop ends.
fs::path bench_file() {
  return fs::temp_directory_path() / ("quillory-bench-profiles-" + std::to_string(::getpid()) + ".json");
}

void BM_WriteProfilesFile(benchmark::State& state) {
  const SavedAdvancedProfiles list = full_list();
  const fs::path path = bench_file();
  for (auto _ : state) {
    auto written = list.write_file(path);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  fs::remove(path);
}
BENCHMARK(BM_WriteProfilesFile)->Unit(benchmark::kMillisecond);

void BM_ReadProfilesFile(benchmark::State& state) {
  const fs::path path = bench_file();
  // Written once, outside the timing. After a failure here the loop below runs no iterations.
  if (!full_list().write_file(path)) state.SkipWithError("could not write the file");
  for (auto _ : state) {
    auto read = SavedAdvancedProfiles::read_file(path);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
  fs::remove(path);
}
BENCHMARK(BM_ReadProfilesFile)->Unit(benchmark::kMillisecond);

void BM_SamePath(benchmark::State& state) {
  // The pair differs in separators, in Latin and Greek case, and in ẞ against ß. The final Σ faces
  // ς, which plain per-character lowercasing to σ would not match.
  const std::string a = "C:\\Users\\Ωμέγα\\Pictures\\Holiday 2026\\ΣΑΛΑΣ STRAẞE.PNG";
  const std::string b = "c:/users/ωμέγα/pictures/holiday 2026/σαλας straße.png";
  for (auto _ : state) benchmark::DoNotOptimize(quillory::source_history::same_path(a, b));
}
BENCHMARK(BM_SamePath);

}  // namespace
