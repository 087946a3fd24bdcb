/*
 * Keeps the thumbnails of the batch files in step with the batch. claim_previews marks the paths
 * to decode with a new generation, and finish_preview accepts a result only if its mark still
 * carries that generation. Replaced or dropped images go to retired_images, so none is destroyed
 * while a frame may still use it.
 */
#include "gui/app/workflows.h"

#include <utility>

namespace quillory::gui {

namespace {

void retire(PreviewEntry& entry, std::vector<jobs::RenderImage>& retired) {
  if (auto* image = std::get_if<jobs::RenderImage>(&entry)) retired.push_back(std::move(*image));
}

}  // namespace

FormField::FormField(std::string label_text, std::string value)
    : label(std::move(label_text)), field(std::make_shared<TextField>("", std::move(value))) {}

std::pair<std::uint64_t, std::vector<std::filesystem::path>> Workflows::claim_previews(
    const std::set<std::filesystem::path>& batch) {
  for (auto it = previews.begin(); it != previews.end();) {
    if (batch.contains(it->first)) {
      ++it;
      continue;
    }
    retire(it->second, retired_images);
    it = previews.erase(it);
  }
  std::erase_if(loading, [&](const auto& mark) { return !batch.contains(mark.first); });

  const std::uint64_t generation = ++preview_generation;
  std::vector<std::filesystem::path> claimed;
  for (const std::filesystem::path& path : batch) {
    // A path still being decoded keeps its older generation, so the running task's result is still
    // accepted and the work is not started twice.
    if (previews.contains(path) || loading.contains(path)) continue;
    loading.emplace(path, generation);
    claimed.push_back(path);
  }
  return {generation, std::move(claimed)};
}

void Workflows::finish_preview(std::uint64_t generation, const std::filesystem::path& path, PreviewResult result) {
  auto mark = loading.find(path);
  if (mark == loading.end() || mark->second != generation) return;
  loading.erase(mark);
  if (auto* thumbnail = std::get_if<jobs::Bitmap>(&result)) {
    cache_preview(path, std::move(*thumbnail).into_render_image());
  } else {
    cache_preview(path, std::move(std::get<std::string>(result)));
  }
}

void Workflows::cache_preview(const std::filesystem::path& path, PreviewEntry entry) {
  // try_emplace leaves its arguments untouched when the key exists, so entry is still whole for
  // the assignment below.
  auto [it, inserted] = previews.try_emplace(path, std::move(entry));
  if (inserted) return;
  retire(it->second, retired_images);
  it->second = std::move(entry);
}

void Workflows::set_preview(const std::filesystem::path& path, PreviewEntry entry) {
  // Dropping the mark first makes finish_preview reject a late decoding result.
  loading.erase(path);
  cache_preview(path, std::move(entry));
}

void Workflows::finish_batch(BatchResult result) {
  for (const BatchFile& file : result.files) {
    if (file.status != "failed-load" || !file.message) continue;
    set_preview(std::filesystem::path(file.source), *file.message);
  }
  batch_result = std::move(result);
}

}  // namespace quillory::gui
