// A document that runs out of memory answers a sentence and stays usable:
// at the source installation, at every stage, in the automatic run and in
// the save.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/document/automatic_run.h"
#include "engine/document/image_document.h"
#include "tests/support/held_memory_cap.h"
#include "tests/support/svg_check.h"

namespace quillory::allocation_cap {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> cap{0};

// Every block carries its size in front, so that the release can count it
// back; 16 bytes keep the block aligned for any fundamental type.
constexpr std::size_t kHeader = 16;

void* allocate(std::size_t n, bool may_throw) {
  const std::size_t limit = cap.load();
  if (limit != 0 && held.load() + n > limit) {
    if (may_throw) throw std::bad_alloc();
    return nullptr;
  }
  void* block = std::malloc(n + kHeader);
  if (block == nullptr) {
    if (may_throw) throw std::bad_alloc();
    return nullptr;
  }
  *static_cast<std::size_t*>(block) = n;
  held += n;
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  held -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

std::size_t live_bytes() { return held.load(); }
void set(std::size_t bytes) { cap.store(bytes); }

}  // namespace quillory::allocation_cap

// The program's allocation functions (aligned forms stay the library's own:
// nothing here allocates over-aligned blocks in bulk).
void* operator new(std::size_t n) { return quillory::allocation_cap::allocate(n, true); }
void* operator new[](std::size_t n) { return quillory::allocation_cap::allocate(n, true); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return quillory::allocation_cap::allocate(n, false);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return quillory::allocation_cap::allocate(n, false);
}
void operator delete(void* p) noexcept { quillory::allocation_cap::release(p); }
void operator delete[](void* p) noexcept { quillory::allocation_cap::release(p); }
void operator delete(void* p, std::size_t) noexcept { quillory::allocation_cap::release(p); }
void operator delete[](void* p, std::size_t) noexcept { quillory::allocation_cap::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quillory::allocation_cap::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quillory::allocation_cap::release(p); }

namespace quillory {
namespace {

std::vector<std::uint8_t> single_colour(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 60, px[i + 1] = 120, px[i + 2] = 200, px[i + 3] = 255;
  return px;
}

std::vector<std::uint8_t> two_colours(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> px = single_colour(w, h);
  for (std::size_t i = 0; i < px.size() / 2; i += 4) px[i] = 250;
  return px;
}

bool out_of_memory(const Error& e) {
  return e.kind == ErrorKind::out_of_memory && e.message == "Not enough memory to trace this image.";
}

// Each check has its own exit code, so that a failure names itself.
int trace_under_caps() {
  constexpr std::uint64_t w = 600, h = 400;  // 960,000 bytes a copy
  const std::vector<std::uint8_t> large = single_colour(w, h);
  CoreSession session;
  ImageDocument doc = session.create_document();
  if (!doc.set_source(w, h, large, false, 0)) return 10;

  // The automatic run copies the source for its classification at once.
  allocation_cap::set(allocation_cap::live_bytes() + 512 * 1024);
  auto run = automatic_run::run(doc, Json{{"extension", ".png"}});
  allocation_cap::set(0);
  if (run || !out_of_memory(run.error())) return 11;

  // A stage boundary: the classification runs free, its segmentation does not.
  Json classify = doc.live_snapshot().settings.to_json();
  classify["extension"] = ".png";
  auto classified = doc.run_task("classification", classify);
  if (!classified || classified->snapshot.status != 0) return 12;
  DocumentSettings settings = classified->settings;
  settings.category = classified->snapshot.classification.category;
  settings.quality = classified->snapshot.classification.quality;
  settings.palette_mode = 2;
  allocation_cap::set(allocation_cap::live_bytes() + 512 * 1024);
  auto segmented = doc.run_task("segmentation", settings.to_json());
  allocation_cap::set(0);
  if (segmented || !out_of_memory(segmented.error())) return 13;
  if (!doc.live_snapshot().stage_keys.segmentation.empty()) return 14;

  // A second large source refused under the cap leaves the first in place.
  const std::vector<std::uint8_t> second = two_colours(w, h);
  allocation_cap::set(allocation_cap::live_bytes() + 256 * 1024);
  auto installed = doc.set_source(w, h, second, false, 0);
  allocation_cap::set(0);
  if (installed || !out_of_memory(installed.error())) return 15;
  if (doc.live_snapshot().original.width != w) return 16;

  // Without the cap the same document traces a small image and saves it.
  if (!doc.set_source(40, 30, two_colours(40, 30), false, 0)) return 17;
  auto traced = automatic_run::run(doc, Json{{"extension", ".png"}});
  if (!traced) return 18;
  const std::filesystem::path dir = test_svg::scratch_dir() / "memory";
  std::filesystem::create_directories(dir);
  allocation_cap::set(allocation_cap::live_bytes() + 1024);
  auto refused = doc.save(dir / "out.svg", SavePlacement::replace_existing, ExportOptions{}, SaveEnvironment{});
  allocation_cap::set(0);
  if (refused || !out_of_memory(refused.error())) return 19;
  if (!doc.save(dir / "out.svg", SavePlacement::replace_existing, ExportOptions{}, SaveEnvironment{})) return 20;
  std::filesystem::remove_all(dir);
  return 0;
}

TEST(DocumentMemory, AllocationFailuresAreSentencesAndTheDocumentStaysUsable) {
  EXPECT_EXIT(std::exit(trace_under_caps()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillory
