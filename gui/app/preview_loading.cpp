#include "gui/app/preview_loading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <exception>
#include <new>
#include <set>
#include <system_error>

#include "engine/core/platform.h"
#include "engine/decode/image_input.h"
#include "gui/app/quillory_app.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {

namespace previews {

namespace {

bool beyond_limits(const InputError& error) {
  // The decoders word every bound they refuse as "... than the decoding
  // limits allow."; the row says it plainly instead.
  constexpr std::string_view kLimitTail = "than the decoding limits allow.";
  return error.kind == ErrorKind::out_of_memory || error.message.ends_with(kLimitTail);
}

PreviewResult decode_checked(const std::filesystem::path& path, const PreviewLimits& limits) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return error.message();
  if (size > limits.max_file_bytes) return std::string(kTooLarge);

  auto bytes = platform::read_file(path);
  if (!bytes) return bytes.error().message();
  auto decoded = image_input::decode_image(*bytes, limits.decode);
  if (!decoded) return beyond_limits(decoded.error()) ? std::string(kTooLarge) : decoded.error().message;
  if (decoded->width == 0 || decoded->height == 0) return std::string("The image has no pixels.");
  return jobs::Bitmap::preview(static_cast<std::uint32_t>(decoded->width), static_cast<std::uint32_t>(decoded->height),
                               decoded->pixels);
}

}  // namespace

PreviewResult decode_preview(const std::filesystem::path& path, const PreviewLimits& limits) {
  try {
    return decode_checked(path, limits);
  } catch (const std::bad_alloc&) {
    return std::string(kTooLarge);
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

std::vector<std::pair<std::filesystem::path, PreviewResult>> decode_previews(
    std::span<const std::filesystem::path> paths, const PreviewLimits& limits) noexcept {
  std::vector<std::pair<std::filesystem::path, PreviewResult>> results;
  try {
    results.reserve(paths.size());
    for (const std::filesystem::path& path : paths) results.emplace_back(path, decode_preview(path, limits));
  } catch (...) {
    // Only the list itself can fail here (memory for the results); the
    // paths that did not get a result stay marked and are claimed again
    // when the batch next changes.
  }
  return results;
}

}  // namespace previews

void QuilloryApp::load_previews() {
  std::set<std::filesystem::path> paths;
  for (const BatchRecord& record : batch_queue.snapshot().records) paths.emplace(record.source);
  auto [generation, claimed] = workflows.claim_previews(paths);
  if (claimed.empty()) return;

  QObject* const receiver = QCoreApplication::instance();
  if (receiver == nullptr) return;
  std::weak_ptr<const bool> alive = alive_;
  // The task touches no view state: it owns its paths and hands plain values
  // back to the UI thread, where the claim's generation decides what lands.
  QThreadPool::globalInstance()->start([this, alive, receiver, generation, claimed = std::move(claimed)] {
    try {
      auto results = std::make_shared<std::vector<std::pair<std::filesystem::path, PreviewResult>>>(
          previews::decode_previews(claimed));
      QMetaObject::invokeMethod(
          receiver,
          [this, alive, generation, results] {
            if (alive.expired()) return;
            for (auto& [path, result] : *results) workflows.finish_preview(generation, path, std::move(result));
            request_redraw();
          },
          Qt::QueuedConnection);
    } catch (...) {
      // Out of memory for the hand-over: the paths stay marked as loading
      // and their rows keep waiting rather than ending the process.
    }
  });
}

}  // namespace quillory::gui
