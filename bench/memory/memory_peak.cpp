// Peak memory of an automatic trace, stage by stage: installing the source,
// then every stage the run reports (classification, palette, segmentation,
// smoothing, fitting). Every allocation of the process goes through the
// counting operator new below, so a stage's figure is the most heap that was
// live at once while it ran, including what earlier stages still hold; the
// figures are also given as multiples of the decoded image (4 bytes per
// pixel). Each stage's wall time is given beside it, and the process's own
// peak resident size closes the list.
//
// Usage: quillory_memory_peak [width height [photograph|noisy|scan|text [threads]]]
//        (default 1000 x 1000 photograph, threads 0: one per hardware thread;
//        1 runs every stage on the calling thread)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_photograph.h"
#include "bench/trace_inputs.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/document/session.h"
#include "engine/document/settings.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Every block carries its size in front, at the largest fundamental
// alignment, so that delete can count it off again.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void note_allocation(std::size_t size) {
  const std::size_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void* counted_allocate(std::size_t size, std::size_t alignment) {
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  void* raw = alignment > kHeader ? std::aligned_alloc(alignment, (size + 2 * header - 1) / alignment * alignment)
                                  : std::malloc(size + header);
  if (!raw) throw std::bad_alloc();
  auto* base = static_cast<unsigned char*>(raw);
  *reinterpret_cast<std::size_t*>(base + header - sizeof(std::size_t)) = size;
  note_allocation(size);
  return base + header;
}

void counted_free(void* p, std::size_t alignment) {
  if (!p) return;
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  auto* base = static_cast<unsigned char*>(p) - header;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(base + header - sizeof(std::size_t)), std::memory_order_relaxed);
  std::free(base);
}

std::size_t resident_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct StagePeak {
  std::string name;
  std::size_t peak = 0;
  std::chrono::steady_clock::time_point start;
  double seconds = 0;
};

}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size, kHeader); }
void* operator new[](std::size_t size) { return counted_allocate(size, kHeader); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return counted_allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_free(p, kHeader); }
void operator delete[](void* p) noexcept { counted_free(p, kHeader); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p, kHeader); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p, kHeader); }
void operator delete(void* p, std::align_val_t a) noexcept { counted_free(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { counted_free(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
  counted_free(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
  counted_free(p, static_cast<std::size_t>(a));
}

int main(int argc, char** argv) {
  using namespace quillory;
  const std::uint64_t w = argc > 2 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const std::uint64_t h = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  const std::string kind = argc > 3 ? argv[3] : "photograph";
  const auto threads = settings::thread_count(argc > 4 ? std::strtoll(argv[4], nullptr, 10) : 0);
  if (!threads) {
    std::fprintf(stderr, "%s\n", threads.error().message.c_str());
    return 2;
  }
  std::vector<std::uint8_t> pixels;
  if (kind == "photograph") {
    pixels = bench_photograph::photograph(w, h, static_cast<double>(w) / 500.0);
  } else if (kind == "noisy") {
    pixels = bench_inputs::noisy_photograph(w, h, static_cast<int>(w * h / 80)).bgra;
  } else if (kind == "scan") {
    pixels = bench_inputs::scanned_drawing(w, h).bgra;
  } else if (kind == "text") {
    pixels = bench_inputs::antialiased_text(w, h).bgra;
  } else {
    std::fprintf(stderr, "unknown input kind %s\n", kind.c_str());
    return 2;
  }
  const double decoded = static_cast<double>(w * h * 4);

  std::vector<StagePeak> stages;
  auto enter = [&stages](const std::string& name) {
    // A stage's peak starts from what is live when it begins.
    g_peak.store(g_live.load());
    stages.push_back({name, 0, std::chrono::steady_clock::now(), 0});
  };
  auto close = [&stages] {
    if (stages.empty()) return;
    stages.back().peak = g_peak.load();
    stages.back().seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stages.back().start).count();
  };

  CoreSession session;
  ImageDocument doc = session.create_document();
  if (!doc.set_threads(*threads)) return 2;
  enter("source installation");
  if (!doc.set_source(w, h, pixels, false, 0)) {
    std::fprintf(stderr, "the source did not install\n");
    return 1;
  }
  // The program lets the decoded pixels go once the document holds its own
  // copy (the front end's open and batch mode both do), so the trace's peak
  // does not count them.
  pixels = std::vector<std::uint8_t>();
  close();
  const ProgressObserver progress = [&](const DocumentProgress& p,
                                        const DocumentSnapshot&) -> std::expected<void, InputError> {
    if (stages.empty() || stages.back().name != p.stage) {
      close();
      enter(p.stage);
    }
    return {};
  };
  // Classification reports no progress: it is the stage until the first
  // report of another.
  enter("classification");
  auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}}, &progress);
  close();
  if (!run) {
    std::fprintf(stderr, "the automatic run failed: %s\n", run.error().message.c_str());
    return 1;
  }

  std::printf("%s %llu x %llu, decoded image %.1f MB, threads %u\n", kind.c_str(), static_cast<unsigned long long>(w),
              static_cast<unsigned long long>(h), decoded / 1e6, doc.threads());
  std::size_t overall = 0;
  double total = 0;
  for (const StagePeak& s : stages) {
    overall = s.peak > overall ? s.peak : overall;
    total += s.seconds;
    std::printf("  %-22s heap peak %8.1f MB  %5.1fx  %8.3f s\n", s.name.c_str(), static_cast<double>(s.peak) / 1e6,
                static_cast<double>(s.peak) / decoded, s.seconds);
  }
  std::printf("  %-22s heap peak %8.1f MB  %5.1fx  %8.3f s\n", "whole trace", static_cast<double>(overall) / 1e6,
              static_cast<double>(overall) / decoded, total);
  const double resident = static_cast<double>(resident_peak_kib()) * 1024.0;
  std::printf("  %-22s          %8.1f MB  %5.1fx\n", "peak resident size", resident / 1e6, resident / decoded);
  return 0;
}
