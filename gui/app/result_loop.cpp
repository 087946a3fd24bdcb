#include "gui/app/result_loop.h"

#include <QImage>
#include <QTimer>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "engine/classify/image_resize.h"
#include "gui/app/quillory_app.h"

namespace quillory::gui {

namespace result_loop {

QTimer* start(QObject* owner, std::function<void()> tick) {
  auto* timer = new QTimer(owner);
  timer->setInterval(kInterval);
  QObject::connect(timer, &QTimer::timeout, owner, std::move(tick));
  timer->start();
  return timer;
}

}  // namespace result_loop

namespace {

// The pixels of a render image as the BGRA rows the preferences' preview
// reads: a 32-bit image has no row padding.
std::span<const std::uint8_t> bgra_bytes(const QImage& image) {
  return {image.constBits(), static_cast<std::size_t>(image.sizeInBytes())};
}

void retire(QuilloryApp& app, jobs::RenderImage& image) {
  if (image) app.workflows.retired_images.push_back(std::move(image));
  image.reset();
}

void apply(QuilloryApp& app, jobs::event::Progress& e) {
  // A job being cancelled keeps showing "Cancelling" until it closes.
  if (app.cancellation_requested()) return;
  app.status = std::move(e.label);
  app.progress = e.percent;
  app.request_redraw();
}

// What a new source image resets outside batch mode when it was opened (not
// when a stage merely replaced the picture).
void adopt_opened_source(QuilloryApp& app, const jobs::DocumentView& next, bool had_view) {
  app.source_size_applied = app.wizard.page == Page::WizardMode;
  app.classification.reset();
  app.classification_reported = false;
  app.transparency_defaults = {};
  app.preferences.quick_save.source_changed(next.source_path);
  // The bitmap name is proposed from the same stem: "<stem>_vectorized".
  std::filesystem::path bitmap_source = next.source_path;
  bitmap_source.replace_filename(next.source_path.stem().string() + "_vectorized");
  app.preferences.bitmap_save.source_changed(bitmap_source);
  app.workflows.palette_edits[0] = PaletteEditState{};
  if (had_view) {
    // A second image starts from its own palette and a transparent white
    // background, not the first image's.
    app.settings.palette.clear();
    app.settings.background_mode = -1;
    app.settings.background = {1.0f, 1.0f, 1.0f, 0.0f};
    app.workflows.palette_color_count = 2;
    app.workflows.recommended_background_mode = -1;
  }
  if (!next.pasted && next.source_image) {
    if (auto remembered = app.preferences.remember(next.source_path, static_cast<std::uint32_t>(next.source_width),
                                                   static_cast<std::uint32_t>(next.source_height),
                                                   bgra_bytes(*next.source_image), app.workflows.retired_images);
        !remembered) {
      app.fail(remembered.error().message);
    }
  }
  app.persist();
}

void apply(QuilloryApp& app, jobs::event::Presentation& e) {
  jobs::DocumentView& next = e.view;
  const bool had_view = app.view.has_value();
  if (!had_view || app.view->source_image != next.source_image) {
    // A prepared drag file belongs to the image that went.
    app.drag.invalidate();
    const bool batch_mode = app.batch.has_value();
    if (batch_mode) {
      app.source_size_choice = SourceSizeChoice::no_choice;
      app.source_size_applied = false;
      app.classification.reset();
      app.classification_reported = false;
      app.transparency_defaults = {};
      app.preferences.bitmap_save.batch_source_changed(next.source_path);
    }
    if (app.opening && !next.pasted && next.source_path.has_parent_path()) {
      app.directory = next.source_path.parent_path();
    }
    retire(app, app.source_image);
    app.source_image = next.source_image;
    if (!batch_mode) {
      const image_resize::Size own{next.source_width, next.source_height};
      app.source_size_choice = image_resize::source_shrink_dimensions(next.source_width, next.source_height) == own
                                   ? SourceSizeChoice::no_choice
                                   : SourceSizeChoice::shrink;
      if (auto sized = app.workflows.bitmap_size.source_changed(static_cast<std::int64_t>(next.source_width),
                                                                static_cast<std::int64_t>(next.source_height));
          !sized) {
        app.fail(std::move(sized.error()));
      }
      if (app.opening) adopt_opened_source(app, next, had_view);
    }
  }
  if (had_view && app.view->segmentation_image) retire(app, *app.view->segmentation_image);
  app.view = std::move(next);
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::PresentationCleared&) {
  app.source_size_choice = SourceSizeChoice::no_choice;
  app.source_size_applied = false;
  app.classification.reset();
  app.classification_reported = false;
  app.drag.invalidate();
  retire(app, app.source_image);
  if (app.view && app.view->segmentation_image) retire(app, *app.view->segmentation_image);
  app.view.reset();
  app.auto_update.reset();
  app.workflows.image_pick.reset();
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::SourceShrunk&) {
  app.source_size_applied = true;
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::StageSelection& e) {
  if (app.cancellation_requested()) return;
  if (e.classified) {
    app.classification = jobs::Classification{e.settings.category, e.settings.quality, e.settings.palette_mode};
    app.classification_reported = true;
    // The "Transparency" page keeps the background the classification chose.
    app.transparency_defaults.basic = true;
    app.transparency_defaults.advanced = false;
  }
  app.settings = std::move(e.settings);
  if (e.color_count) app.color_count = static_cast<std::int32_t>(*e.color_count);
  app.workflows.recommended_background_mode = e.recommended_background_mode;
  if (e.palette_chosen) {
    app.workflows.palette_edits[0] = PaletteEditState{app.settings.palette, false};
    app.workflows.palette_color_count = static_cast<double>(app.settings.palette.size() / 4);
  }
  app.persist();
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::FittingOutcome&) {
  // Recording the completed basic settings needs the profile in force,
  // which the settings-profile module builds.
  if (app.cancellation_requested()) return;
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::ProfileNeedsColorMode&) {
  app.page_after_job.reset();
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::ShowProfile& e) {
  // Sent while a batch runs: the single-image profile's state is the second.
  PaletteEditState& single = app.workflows.palette_edits[1];
  single.customized = false;
  if (e.color_count_chosen) single.backup = e.profile.settings.palette;
  app.preferences.selected = std::move(e.profile);
  app.persist();
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::BatchPreview& e) {
  // The worker's thumbnail of a file it loaded wins over a decoding of the
  // same file still running in the background.
  app.workflows.set_preview(std::filesystem::path(e.name), std::move(e.preview).into_render_image());
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::BatchState& e) {
  app.batch = std::move(e.snapshot);
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::BatchText& e) {
  app.batch_log.push_back(std::move(e.text));
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::BatchFinished& e) {
  app.workflows.finish_batch(std::move(e.result));
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::OverwriteQuestion& e) {
  app.dialog = Dialog{dialog::ReplaceBatchOutputs{std::move(e.names)}};
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::DragFileReady& e) {
  // Taken only by the preparation that asked for it; a stale file is dropped
  // here, which removes its folder.
  app.drag_file_ready(std::move(e));
  app.request_redraw();
}

void apply(QuilloryApp& app, jobs::event::CommandFinished& e) {
  // The job closes: a failure (a cancelled job counts as "Cancelled") has
  // emptied the queue and is on the status line; a success names the page
  // to show.
  auto closed = app.close_job(e.outcome);
  if (closed && *closed) app.wizard.page = **closed;
  app.smoke_job_closed(closed.has_value(), closed ? std::string() : closed.error());
  app.start_pending();
  app.prepare_drag();
  app.request_redraw();
}

}  // namespace

void QuilloryApp::apply_worker_events() {
  while (worker) {
    Received<jobs::Event> received = worker->try_take();
    if (received.status == RecvStatus::empty) break;
    if (received.status == RecvStatus::closed) {
      // The worker thread ended on its own: nothing it ran can be trusted
      // again, and nothing restarts it.
      worker.reset();
      busy = false;
      counted_job = CountedJob::none;
      pending.clear();
      pending_count = 0;
      fail(std::string(jobs::kWorkerStoppedUnexpectedly));
      smoke_worker_lost();
      break;
    }
    apply_event(std::move(*received.value));
  }
  // The smoke run's next job waits for a quiet queue; a dialog closed or a job ended
  // since the last tick may have made it so.
  smoke_submit_next();
}

void QuilloryApp::apply_event(jobs::Event event) {
  std::visit([this](auto& e) { apply(*this, e); }, event);
}

}  // namespace quillory::gui
