// Bringing images in as a person would: Paste image with the in-process
// clipboard, files dropped on the window, and files added to the batch. The
// worker is the scripted stand-in; the test answers for it.
#include "gui/app/opening.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <fstream>
#include <thread>

#include "gui/app/dialogs.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/scripted_prompts.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

// Takes the worker's events until the running job's closing event, applying
// the presentation and closing the job as the result loop does; gives the
// page the job asked to show.
std::expected<std::optional<Page>, std::string> apply_until_closed(QuilloryApp& app) {
  // The limit turns a lost closing event into a failed test instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.worker && std::chrono::steady_clock::now() < deadline) {
    // Taking does not wait, so an empty queue leads to a short sleep and another try, while a
    // closed one ends the loop and falls through to the failure below.
    auto got = app.worker->try_take();
    if (got.status == RecvStatus::empty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (got.status == RecvStatus::closed) break;
    // The view is moved out of the event into the app. An answer has to put its presentation ahead
    // of the closing event, because the loop returns at the latter and would leave the view unset.
    if (auto* shown = std::get_if<jobs::event::Presentation>(&*got.value)) app.view = std::move(shown->view);
    if (auto* finished = std::get_if<jobs::event::CommandFinished>(&*got.value))
      return app.close_job(finished->outcome);
  }
  // A fatal assertion can only be used in a function returning void, so the failure is recorded
  // here and an error is returned for the caller to assert on.
  ADD_FAILURE() << "the job did not close";
  return std::unexpected(std::string("no closing event"));
}

// Encodes a single-colour image in memory. The buffer writes into `bytes` without owning it, so
// the encoded data is still there once the buffer is gone.
QByteArray png_of_size(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Copies the bytes into Qt's type, so that what the worker received can be compared with the offer
// in one expectation.
QByteArray as_bytes(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The clipboard takes ownership of the offer.
void put_on_clipboard(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }

using testing::ScriptedPrompts;

// Gives each test a started app with scripted prompts and an empty clipboard. The tests act on the
// app directly, then look at its state, at the prompts it opened and at the commands that reached
// the script.
class OpeningTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    prompts_ = std::make_shared<ScriptedPrompts>();
    app().prompts = prompts_;
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    // The clipboard belongs to the whole process, not to the app, so an offer left on it would
    // still be there for the next test.
    QGuiApplication::clipboard()->clear();
    AppTest::TearDown();
  }

  QuilloryApp& app() { return *app_; }
  // A value in `batch` is what counts as batch mode. It is a snapshot, separate from
  // `batch_queue`, so a change to the queue has to reach both; tests that add files check the two
  // sides.
  void enter_batch_mode() { app().batch = app().batch_queue.snapshot(); }

  // The command the worker received as its `index`th, once the job is closed.
  jobs::Command closed_job(std::size_t index) {
    // The script counts commands while callers pass an index, hence the one added: index 0 waits
    // for one command. The command is copied before the job is finished, and closing the job is
    // what lets the next one start in the same test.
    EXPECT_TRUE(script_.wait_for_commands(index + 1));
    jobs::Command command = script_.received(index);
    script_.finish(jobs::Outcome{});
    EXPECT_TRUE(testing::close_running_job(app()).has_value());
    return command;
  }

  // Shared with the app rather than handed over, so a test can still answer a prompt after the app
  // itself has been destroyed.
  std::shared_ptr<ScriptedPrompts> prompts_;
};

// Text and file names count as no image, even when they name a PNG, and give the same message as
// an empty clipboard. An offer of the PNG type with zero bytes is told apart and gets its own
// message.
TEST_F(OpeningTest, PasteMessagesAPersonCanProvoke) {
  struct Case {
    const char* name;
    std::function<QMimeData*()> offer;  // null: the clipboard stays empty
    std::string status;
  };
  const std::vector<Case> cases = {
      {"empty clipboard", nullptr, "No image on the clipboard. Copy an image, then choose Paste image."},
      {"text only",
       [] {
         auto* data = new QMimeData;
         data->setText("logo.png");
         return data;
       },
       "No image on the clipboard. Copy an image, then choose Paste image."},
      {"file names only",
       [] {
         auto* data = new QMimeData;
         data->setUrls({QUrl::fromLocalFile("/art/logo.png")});
         return data;
       },
       "No image on the clipboard. Copy an image, then choose Paste image."},
      {"an image without bytes",
       [] {
         auto* data = new QMimeData;
         data->setData("image/png", QByteArray());
         return data;
       },
       "The clipboard image is empty. Copy the image again, then choose Paste image."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QGuiApplication::clipboard()->clear();
    if (c.offer) put_on_clipboard(c.offer());
    // Several cases expect the same sentence, so the status is put back each time; otherwise a
    // message left by the case before could pass for this one's.
    app().status = "Ready";
    app().status_is_error = false;
    app().paste_image();
    EXPECT_EQ(app().status, c.status);
    EXPECT_TRUE(app().status_is_error);
    EXPECT_FALSE(app().busy);
  }
  // Each refusal happens before anything is queued, so no case costs a worker job.
  EXPECT_EQ(script_.received_count(), 0u);
}

TEST_F(OpeningTest, PastingInBatchModeAsksToReturnAndLeavesTheClipboardUnread) {
  int reads = 0;
  // The replacement counts its calls and still reads the real clipboard. A count of zero therefore
  // shows that batch mode is checked before the clipboard is touched, not merely that the result
  // was thrown away.
  app().read_clipboard = [&reads] {
    ++reads;
    return prompts::read_system_clipboard();
  };
  enter_batch_mode();
  app().paste_image();
  EXPECT_EQ(app().status, "Return to Single image to paste an image.");
  EXPECT_TRUE(app().status_is_error);
  EXPECT_EQ(reads, 0);
}

TEST_F(OpeningTest, PastingDoesNothingWhileADialogIsOpenOrAJobRuns) {
  int reads = 0;
  app().read_clipboard = [&reads] {
    ++reads;
    return std::vector<prompts::ClipboardEntry>{};
  };
  app().status = "Ready";
  app().dialog = dialog::About{};
  app().paste_image();
  // The dialog is closed before the second paste, so that the running job alone has to stop that
  // one.
  app().dialog.reset();
  app().busy = true;
  app().paste_image();
  app().busy = false;
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(app().status, "Ready");
}

// Follows one paste the whole way: offer, command, scripted answer, then the page and the status
// line's source text. The folder in the command is the app's current `directory`, set just before
// pasting.
TEST_F(OpeningTest, APastedPngOpensAndTheStatusLineNamesTheClipboard) {
  const QByteArray png = png_of_size(3, 2);
  auto* data = new QMimeData;
  data->setData("image/png", png);
  put_on_clipboard(data);
  app().directory = folder_;

  app().paste_image();
  ASSERT_TRUE(script_.wait_for_commands(1));
  // Kept as a local copy because `paste` points into it and is read until the answer has been
  // built.
  const jobs::Command command = script_.received(0);
  const auto* paste = std::get_if<jobs::command::PasteImage>(&command);
  ASSERT_NE(paste, nullptr);
  EXPECT_EQ(as_bytes(*paste->bytes), png);  // byte for byte as offered
  EXPECT_EQ(paste->folder, folder_);

  // The worker presents the image at the size its bytes decode to.
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
  jobs::DocumentView view;
  // The view has a file name, yet the description must show the clipboard label instead, because
  // `pasted` is set.
  view.source_path = paste->folder / "clipboard.png";
  view.pasted = true;
  view.source_width = static_cast<std::uint64_t>(decoded.width());
  view.source_height = static_cast<std::uint64_t>(decoded.height());
  std::vector<jobs::Event> answer;
  // The order matters: the presentation comes first, since `apply_until_closed` stops at the
  // closing event and would never apply a view that followed it.
  answer.emplace_back(jobs::event::Presentation{std::move(view)});
  answer.emplace_back(jobs::event::CommandFinished{jobs::Outcome{}});
  script_.reply(std::move(answer));

  const auto page = apply_until_closed(app());
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(*page, Page::WizardMode);  // the page the paste job shows
  ASSERT_TRUE(app().view.has_value());
  EXPECT_EQ(opening::source_description(*app().view), "[From clipboard]  \u00B7  3 \u00D7 2");
  EXPECT_FALSE(app().status_is_error);
}

// Edited work that pasting would discard, each on its own.
struct EditedWork {
  const char* name;
  std::function<void(QuilloryApp&)> make;
};

// Any one of the four marks is enough to raise the question. Each case sets a single mark, so a
// check that missed one of them would fail under that case's name.
TEST_F(OpeningTest, PastingOverEditedWorkAsksFirstWithTheFocusOnCancel) {
  const std::vector<EditedWork> kinds = {
      {"customized palette", [](QuilloryApp& app) { app.workflows.palette_edits[0].customized = true; }},
      {"committed segmentation edits",
       [](QuilloryApp& app) {
         app.view.emplace();
         app.view->edits_committed = true;
       }},
      {"background removed",
       [](QuilloryApp& app) {
         app.view.emplace();
         app.view->background_edited = true;
       }},
      {"edits not yet committed",
       [](QuilloryApp& app) {
         app.view.emplace();
         app.view->editing_changed = true;
       }},
  };
  const QByteArray png = png_of_size(4, 4);
  for (const EditedWork& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Undoes what the previous kind set. Without this, the first kind's customized palette would
    // raise the question for the others too and hide a missing check.
    app().workflows.palette_edits[0].customized = false;
    app().view.reset();
    app().dialog.reset();
    kind.make(app());
    auto* data = new QMimeData;
    data->setData("image/png", png);
    put_on_clipboard(data);

    app().paste_image();
    ASSERT_TRUE(app().dialog.has_value());
    const auto* replace = std::get_if<dialog::ReplaceImage>(&*app().dialog);
    ASSERT_NE(replace, nullptr);
    // The question holds the bytes already read from the clipboard, so their size can be compared
    // with the offer while nothing has been sent yet.
    ASSERT_NE(replace->bytes, nullptr);
    EXPECT_EQ(replace->bytes->size(), static_cast<std::size_t>(png.size()));
    EXPECT_FALSE(app().busy);  // nothing goes to the worker before the answer

    // The window draws it: "Replace image?" with the focus on Cancel.
    QWidget window;
    window.setObjectName("quillory");
    window.resize(1180, 760);
    // The window is the button's parent and deletes it, so the raw pointer needs no cleanup.
    auto* open = new QPushButton("Open", &window);
    open->setObjectName("open");
    window.show();
    window.activateWindow();
    // Qt reports a focus widget only for an active window, so without this wait the focus checks
    // below could find null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The focus starts on a button outside the dialog. Finding it on the cancel button afterwards
    // proves that drawing the dialog moved it there.
    open->setFocus();
    dialogs::DialogOverlay overlay(&window);
    dialogs::DialogFocus focus(&window);
    const auto content = app().modal([](Action) {});
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->title, "Replace image?");
    overlay.show();
    focus.draw(overlay, *content);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "paste-cancel");
  }
  EXPECT_EQ(script_.received_count(), 0u);
}

// Calls the import directly, past the checks that `paste_image` makes first, so the import has to
// refuse by itself. An open dialog and batch mode are tried one after the other, each cleared
// before the next step. The three bytes are no image, which does not matter as they are never
// decoded.
TEST_F(OpeningTest, ImportingDropsTheBytesWhenThePasteCannotGoAhead) {
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  app().dialog = dialog::About{};
  app().import_clipboard(bytes);
  app().dialog.reset();
  enter_batch_mode();
  app().import_clipboard(bytes);
  app().batch.reset();
  EXPECT_TRUE(app().pending.empty());
  EXPECT_FALSE(app().busy);
}

// Tells two kinds of nothing apart: a running job gives no plan at all, while an empty drop gives
// a plan that opens and queues nothing. Outside the batch, three files give `/art/a.png` to open
// and the other two are left out; in the batch all three are queued and none is opened.
TEST(DropPlan, OutsideTheBatchTheFirstFileOpensInTheBatchAllQueueWhileBusyNothing) {
  const std::vector<std::filesystem::path> three = {"/art/a.png", "/art/b.png", "/art/c.png"};
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> dropped;
    bool busy;
    bool batch_mode;
    bool ignored;
    std::optional<std::filesystem::path> open;
    std::vector<std::string> queued;
  };
  const std::vector<Case> cases = {
      {"three outside the batch", three, false, false, false, three[0], {}},
      {"three in the batch", three, false, true, false, std::nullopt, {"/art/a.png", "/art/b.png", "/art/c.png"}},
      {"while a job runs", three, true, false, true, std::nullopt, {}},
      {"while a batch job runs", three, true, true, true, std::nullopt, {}},
      {"nothing dropped", {}, false, false, false, std::nullopt, {}},
      // A name that is not UTF-8 joins the queue with U+FFFD in place of the bad byte.
      {"a name that is not text",
       {std::filesystem::path(std::string("/art/\xFF.png"))},
       false,
       true,
       false,
       std::nullopt,
       {"/art/\xEF\xBF\xBD.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = opening::plan_drop(c.dropped, c.busy, c.batch_mode);
    ASSERT_EQ(plan.has_value(), !c.ignored);
    // An ignored drop has no plan to look into, and the line above has already checked that this
    // was expected.
    if (!plan) continue;
    EXPECT_EQ(plan->open, c.open);
    EXPECT_EQ(plan->add_to_batch, c.queued);
  }
}

TEST_F(OpeningTest, DroppedFilesJoinTheBatchInOrderWithoutAWorkerJob) {
  enter_batch_mode();
  auto plan = opening::plan_drop({"/art/a.png", "/art/b.png", "/art/c.png"}, app().busy, app().batch.has_value());
  ASSERT_TRUE(plan.has_value());
  app().add_batch_files(std::move(plan->add_to_batch));
  ASSERT_EQ(app().batch_queue.records.size(), 3u);
  EXPECT_EQ(app().batch_queue.records[0].source, "/art/a.png");
  EXPECT_EQ(app().batch_queue.records[2].source, "/art/c.png");
  ASSERT_TRUE(app().batch.has_value());
  // The snapshot the window shows must grow along with the queue, so both are counted.
  EXPECT_EQ(app().batch->records.size(), 3u);
  EXPECT_EQ(script_.received_count(), 0u);
}

TEST_F(OpeningTest, OpeningAFile) {
  app().open("/art/logo.png");
  const jobs::Command command = closed_job(0);
  const auto* open = std::get_if<jobs::command::OpenFile>(&command);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->path, "/art/logo.png");

  // A relative name is taken against the working folder.
  app().open("logo.png");
  // Index 1, because the first open was sent and closed above; with that job still running this
  // open would have been ignored.
  const jobs::Command relative = closed_job(1);
  EXPECT_EQ(std::get<jobs::command::OpenFile>(relative).path, std::filesystem::current_path() / "logo.png");

  // An empty name is refused with a message and sends no command, which the count of two at the
  // end of the test confirms.
  app().open("");
  EXPECT_EQ(app().status, "Cannot resolve the source path: Invalid argument");
  EXPECT_TRUE(app().status_is_error);

  // Nothing while a job runs or a dialog is open: no queue entry, no message.
  app().status = "Ready";
  app().status_is_error = false;
  app().busy = true;
  app().open("/art/logo.png");
  app().busy = false;
  app().dialog = dialog::About{};
  app().open("/art/logo.png");
  app().dialog.reset();
  EXPECT_TRUE(app().pending.empty());
  EXPECT_EQ(app().status, "Ready");
  EXPECT_EQ(script_.received_count(), 2u);
}

TEST_F(OpeningTest, OpeningOverACustomizedPaletteAsksFirstEvenWithNoImageOpen) {
  app().workflows.palette_edits[0].customized = true;
  app().open("/art/second.png");
  ASSERT_TRUE(app().dialog.has_value());
  // `std::get` throws if the dialog is not a form, which also fails the test, while `get_if` gives
  // null for a form other than a confirmation and is caught by the assertion below.
  const auto* question = std::get_if<form::Confirm>(&std::get<Form>(*app().dialog));
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->message,
            "Opening another image will discard your palette, segmentation and background edits. Cancel to keep the "
            "current image.");
  // "Continue" opens the same file after all.
  ASSERT_NE(question->action, nullptr);
  const auto* task = std::get_if<workflow::ConfirmedTask>(&question->action->variant);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->path, "/art/second.png");
  EXPECT_TRUE(app().pending.empty());
  EXPECT_FALSE(app().busy);
  // In batch mode the single-image profile's palette state is the second one.
  app().dialog.reset();
  // Cleared so that only the second palette state can raise the question in batch mode.
  app().workflows.palette_edits[0].customized = false;
  app().workflows.palette_edits[1].customized = true;
  enter_batch_mode();
  app().open("/art/second.png");
  EXPECT_TRUE(app().dialog.has_value());
}

TEST_F(OpeningTest, DropsOutsideTheBatchOpenTheFirstFileAndWhileBusyNothing) {
  const std::vector<std::filesystem::path> three = {"/art/a.png", "/art/b.png", "/art/c.png"};
  app().drop_files(three);
  // Closing the first job is needed before the drops below, which set and clear `busy` by hand.
  const jobs::Command command = closed_job(0);
  EXPECT_EQ(std::get<jobs::command::OpenFile>(command).path, three[0]);
  EXPECT_TRUE(app().pending.empty());

  enter_batch_mode();
  app().busy = true;
  // Taken right before the drop, so the later comparison covers that call alone and shows that an
  // ignored drop does not even ask for a redraw.
  const int redraws = clock_.state->redraws;
  app().drop_files(three);
  EXPECT_TRUE(app().batch_queue.records.empty());
  EXPECT_EQ(clock_.state->redraws, redraws);  // ignored outright
  app().busy = false;
  app().drop_files(three);
  EXPECT_EQ(app().batch_queue.records.size(), 3u);
  // The single command is the file opened at the start; queueing the three files added none.
  EXPECT_EQ(script_.received_count(), 1u);
}

TEST_F(OpeningTest, TheOpenPromptOpensTheFirstFileOrQueuesThemAll) {
  // Sets up a recomputation that is already due. Opening the prompt has to clear both the pending
  // mark and the deadline and raise the generation number, which is why the old number is kept for
  // comparison.
  app().auto_update.pending[0] = true;
  app().auto_update.deadline = app().now();
  const std::uint64_t generation = app().auto_update.generation;
  app().choose_files(false);
  // No recomputation may start behind the prompt.
  EXPECT_FALSE(app().auto_update.pending[0]);
  EXPECT_FALSE(app().auto_update.deadline.has_value());
  EXPECT_GT(app().auto_update.generation, generation);
  ASSERT_EQ(prompts_->opened.size(), 1u);
  EXPECT_EQ(prompts_->opened[0].prompt, "Open image");
  EXPECT_TRUE(prompts_->opened[0].files);
  EXPECT_FALSE(prompts_->opened[0].directories);
  EXPECT_FALSE(prompts_->opened[0].multiple);
  // The prompt asked for a single file, but the answer holds three. The app must cope with that by
  // opening the first and dropping the rest.
  prompts_->answer(prompts::Paths{"/art/a.png", "/art/b.png", "/art/c.png"});
  EXPECT_EQ(std::get<jobs::command::OpenFile>(closed_job(0)).path, "/art/a.png");
  EXPECT_TRUE(app().pending.empty());

  enter_batch_mode();
  app().choose_files(true);
  ASSERT_EQ(prompts_->opened.size(), 2u);
  EXPECT_TRUE(prompts_->opened[1].multiple);
  // The names are given out of alphabetical order on purpose: the queue must keep the order of the
  // answer and not sort it.
  prompts_->answer(prompts::Paths{"/art/c.png", "/art/a.png"});
  ASSERT_EQ(app().batch_queue.records.size(), 2u);
  EXPECT_EQ(app().batch_queue.records[0].source, "/art/c.png");
  EXPECT_EQ(app().batch_queue.records[1].source, "/art/a.png");
  EXPECT_EQ(script_.received_count(), 1u);
}

// A dismissed prompt is a normal choice and leaves the status alone, whereas a failed one puts its
// own text there as an error.
TEST_F(OpeningTest, PromptAnswersThatOpenNothing) {
  app().status = "Ready";
  app().choose_files(false);
  prompts_->answer(prompts::Dismissed{});
  EXPECT_EQ(app().status, "Ready");
  EXPECT_FALSE(app().status_is_error);

  app().choose_files(false);
  prompts_->answer(prompts::Failure{"The file dialog could not be shown."});
  EXPECT_EQ(app().status, "The file dialog could not be shown.");
  EXPECT_TRUE(app().status_is_error);

  // No prompt while a job runs.
  app().busy = true;
  app().choose_files(false);
  app().busy = false;
  // The two prompts are the ones answered above; the call made while busy added no third.
  EXPECT_EQ(prompts_->opened.size(), 2u);
  EXPECT_EQ(script_.received_count(), 0u);
}

TEST_F(OpeningTest, AnAnswerAfterTheViewIsGoneIsIgnored) {
  app().choose_files(false);
  ASSERT_EQ(prompts_->waiting.size(), 1u);
  // Destroys the app while its prompt is still waiting. From here on `app()` must not be called,
  // as it would dereference an empty pointer.
  app_.reset();
  prompts_->answer(prompts::Paths{"/art/a.png"});  // must not touch the dropped view
}

TEST(DroppedFiles, OurOwnDragIsIgnoredAndOtherDropsGiveTheirFiles) {
  QMimeData data;
  data.setUrls(
      {QUrl::fromLocalFile("/art/a.png"), QUrl("https://example.invalid/b.png"), QUrl::fromLocalFile("/art/c.png")});
  QObject drag_source;  // the toolkit names a source only for drags of this process
  EXPECT_FALSE(opening::dropped_files(&data, &drag_source).has_value());
  // With no source the drop comes from another program. The web address is left out because it
  // names no local file, and the two local files keep their order.
  const auto files = opening::dropped_files(&data, nullptr);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (std::vector<std::filesystem::path>{"/art/a.png", "/art/c.png"}));
}

TEST(SourceDescription, NameOrClipboardThenTheSize) {
  jobs::DocumentView view;
  view.source_path = "/art/logo.png";
  view.source_width = 640;
  view.source_height = 480;
  EXPECT_EQ(opening::source_description(view), "logo.png  \u00B7  640 \u00D7 480");
  view.pasted = true;
  EXPECT_EQ(opening::source_description(view), "[From clipboard]  \u00B7  640 \u00D7 480");
  view.pasted = false;
  // The root path has no file name, so the text begins directly with the separator: an empty name
  // is shown as empty, not replaced by the path.
  view.source_path = "/";
  EXPECT_EQ(opening::source_description(view), "  \u00B7  640 \u00D7 480");
}

TEST_F(OpeningTest, AddingFilesKeepsTheExportFolderAndNamesWhatWasQueuedAlready) {
  enter_batch_mode();
  app().batch_queue.output_directory = "/exports";
  app().add_batch_files({"/art/a.png"});
  EXPECT_EQ(app().batch_queue.output_directory, "/exports");
  EXPECT_FALSE(app().status_is_error);

  // One name is a repeat and the other is new. The repeat is reported as an error, yet the new
  // file still joins, which makes two records. Its different folder must not change the export
  // folder either.
  app().add_batch_files({"/art/a.png", "/photos/b.png"});
  EXPECT_EQ(app().status, "Already in queue: /art/a.png");
  EXPECT_TRUE(app().status_is_error);
  ASSERT_EQ(app().batch_queue.records.size(), 2u);
  EXPECT_EQ(app().batch_queue.output_directory, "/exports");
  EXPECT_EQ(app().batch->output_directory, "/exports");
}

// ---- The export prompt ----

class ExportPromptTest : public OpeningTest {
 protected:
  // Leaves a real source file on disk and a view that counts as traced, so each test starts one
  // step before the export prompt.
  void SetUp() override {
    OpeningTest::SetUp();
    // "Continue" on a question runs its held action through dispatch, as the
    // dialog's button does in the window.
    app().hooks.workflow_action = [this](const WorkflowAction& action) { app().workflow_action(action); };
    art_ = folder_ / "art";
    // The folder has to exist before the file is written, since an output stream does not create
    // directories.
    std::filesystem::create_directories(art_);
    source_ = art_ / "logo.png";
    write_file(source_);
    present(source_);
  }

  // Returns void because the fatal assertion inside requires it. A failure there leaves only this
  // helper; the calling test goes on.
  static void write_file(const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary);
    file << "x";
    ASSERT_TRUE(file.good()) << path;
  }

  // An image from `source` whose vectors are traced.
  void present(const std::filesystem::path& source) {
    app().view.emplace();
    app().view->source_path = source;
    // An empty scene is enough, as a pointer that is not null is what marks the image as traced.
    app().view->current_scene = std::make_shared<const Scene>();
  }

  // The question the open confirmation asks and the action "Continue" runs.
  std::pair<std::string, std::shared_ptr<const WorkflowAction>> question() const {
    EXPECT_TRUE(app_->dialog.has_value());
    // Returns an empty pair so that a missing dialog shows up as failed expectations instead of a
    // bad access on the next line.
    if (!app_->dialog) return {};
    const auto& confirm = std::get<form::Confirm>(std::get<Form>(*app_->dialog));
    // Both parts are copied. The shared pointer keeps the action alive after "Continue" has closed
    // the dialog that held it.
    return {confirm.message, confirm.action};
  }

  // The vector export the worker received as its `index`th command.
  jobs::command::ExportVector exported(std::size_t index) {
    EXPECT_TRUE(script_.wait_for_commands(index + 1));
    const jobs::Command command = script_.received(index);
    const auto* export_vector = std::get_if<jobs::command::ExportVector>(&command);
    EXPECT_NE(export_vector, nullptr);
    // Returned by value because the pointer refers to the local command, which ends with this
    // function.
    return export_vector ? *export_vector : jobs::command::ExportVector{};
  }

  std::filesystem::path art_;
  std::filesystem::path source_;
};

// Only the last extension is replaced, so `holiday.beach.jpg` with format `svg` becomes
// `holiday.beach.svg`.
TEST_F(ExportPromptTest, TheSuggestionIsTheSourceFolderAndStemWithTheExportFormat) {
  struct Case {
    std::filesystem::path source;
    const char* format;
    std::filesystem::path folder;
    const char* name;
  };
  const Case cases[] = {
      {"art/logo.png", "pdf", "art", "logo.pdf"},
      {"/photos/holiday.beach.jpg", "svg", "/photos", "holiday.beach.svg"},
      {"logo.png", "dxf", ".", "logo.dxf"},  // no parent: the current folder
  };
  for (const Case& c : cases) {
    app().preferences.format = c.format;
    present(c.source);
    // Emptied for each case so that entry 0 is the prompt this case opened.
    prompts_->saved.clear();
    app().choose_export();
    ASSERT_EQ(prompts_->saved.size(), 1u) << c.source;
    EXPECT_EQ(prompts_->saved[0].directory, c.folder) << c.source;
    EXPECT_EQ(prompts_->saved[0].suggested_name, c.name) << c.source;
  }
}

TEST_F(ExportPromptTest, WithoutATracedResultOrWhileBusyNoPromptOpens) {
  app().view->current_scene = nullptr;  // opened, not traced yet
  app().dispatch(Action::of(Action::Export));
  app().view.reset();
  app().dispatch(Action::of(Action::Export));
  present(source_);
  app().busy = true;
  app().dispatch(Action::of(Action::Export));
  // Called directly as well as through dispatch, so that the prompt is held back on either way in
  // while a job runs.
  app().choose_export();
  app().busy = false;
  EXPECT_TRUE(prompts_->saved.empty());
  EXPECT_FALSE(app().status_is_error);

  // The same action with an image, a traced result and no running job opens one prompt, which
  // shows that the silence above came from the missing conditions.
  app().dispatch(Action::of(Action::Export));
  EXPECT_EQ(prompts_->saved.size(), 1u);
}

TEST_F(ExportPromptTest, AChosenNewFileIsExportedWithTheExportOptions) {
  app().preferences.layout = "stacked";
  app().preferences.curve_mode = "splines";
  app().preferences.thin_stroke = true;
  app().dispatch(Action::of(Action::Export));
  ASSERT_EQ(prompts_->saved.size(), 1u);
  const std::filesystem::path target = art_ / "logo.svg";
  // Only the first path counts; the second must be ignored. The target does not exist and its
  // folder does, so no question comes between the answer and the export.
  prompts_->answer(prompts::Paths{target, art_ / "ignored.svg"});
  EXPECT_FALSE(app().dialog.has_value());
  EXPECT_FALSE(app().status_is_error);

  const auto sent = exported(0);
  EXPECT_EQ(sent.target, target);
  // Three of the options were set above, each under another spelling in the JSON. `compact` was
  // left alone and is sent as false.
  EXPECT_EQ(sent.export_options,
            Json::parse(R"({"layout": "stacked", "curveMode": "splines", "thinStroke": true, "compact": false})"));
  EXPECT_FALSE(app().page_after_job.has_value());  // the page stays as it is
}

TEST_F(ExportPromptTest, DismissedOrFailedPromptsExportNothing) {
  app().status = "Ready";
  app().choose_export();
  prompts_->answer(prompts::Dismissed{});
  EXPECT_EQ(app().status, "Ready");
  EXPECT_FALSE(app().status_is_error);

  app().choose_export();
  prompts_->answer(prompts::Failure{"The save dialog could not be shown."});
  EXPECT_EQ(app().status, "The save dialog could not be shown.");
  EXPECT_TRUE(app().status_is_error);
  EXPECT_TRUE(app().pending.empty());
  EXPECT_EQ(script_.received_count(), 0u);

  // An answer after the view is gone touches nothing.
  app().choose_export();
  app_.reset();
  prompts_->answer(prompts::Paths{art_ / "late.svg"});
}

TEST_F(ExportPromptTest, TheSourceItselfIsRefused) {
  const int redraws = clock_.state->redraws;
  app().choose_export();
  // The source exists on disk, so it would also qualify for the "Replace" question. The refusal
  // has to come first, and the empty dialog below shows that it does.
  prompts_->answer(prompts::Paths{source_});
  EXPECT_EQ(app().status, "Cannot overwrite the source file. Choose another filename or directory.");
  EXPECT_TRUE(app().status_is_error);
  // The refusal happens outside any job, so it must ask for a redraw itself to get its message on
  // the screen.
  EXPECT_GT(clock_.state->redraws, redraws);
  EXPECT_FALSE(app().dialog.has_value());
  EXPECT_TRUE(app().pending.empty());
  EXPECT_EQ(script_.received_count(), 0u);
}

TEST_F(ExportPromptTest, AnExistingFileIsReplacedOnlyOnceConfirmed) {
  const std::filesystem::path target = art_ / "old.svg";
  // The file has to be there before the prompt is answered, because its existence is what turns
  // the export into a question.
  write_file(target);
  app().choose_export();
  prompts_->answer(prompts::Paths{target});
  const auto [message, held] = question();
  EXPECT_EQ(message, "Replace " + target.string() + "?");
  EXPECT_EQ(script_.received_count(), 0u);

  ASSERT_NE(held, nullptr);
  app().dispatch(Action::workflow_action(held));  // "Continue"
  EXPECT_FALSE(app().dialog.has_value());
  EXPECT_EQ(exported(0).target, target);
}

TEST_F(ExportPromptTest, AMissingFolderIsCreatedOnlyOnceConfirmed) {
  // Two levels are missing, so creating only the last folder would fail.
  const std::filesystem::path folder = art_ / "new" / "deeper";
  const std::filesystem::path target = folder / "logo.svg";
  app().choose_export();
  prompts_->answer(prompts::Paths{target});
  const auto [message, held] = question();
  EXPECT_EQ(message, "Create directory " + folder.string() + "?");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(script_.received_count(), 0u);

  ASSERT_NE(held, nullptr);
  app().dispatch(Action::workflow_action(held));  // "Continue"
  // The scripted worker writes nothing, so the folder must come from the app itself, made when the
  // action ran and before the export needs it.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(app().dialog.has_value());
  EXPECT_EQ(exported(0).target, target);
}

// ---- Starting the batch ----

class StartBatchTest : public OpeningTest {
 protected:
  // Prepares a queue of three files and fills in everything a run should carry along or clear
  // away: export folder, format, layout, profile settings, a selected record, and the log and
  // result of an earlier run. `expect_the_run_started` checks these same values.
  void SetUp() override {
    OpeningTest::SetUp();
    app().hooks.workflow_action = [this](const WorkflowAction& action) { app().workflow_action(action); };
    app().dispatch(Action::of(Action::ToggleBatchMode));
    app().add_batch_files({"/art/a.png", "/art/b.png", "/art/c.png"});
    // One record is selected so that the later check for cleared selections has something to find.
    ASSERT_TRUE(app().batch_queue.select(1, true).has_value());
    app().batch_queue.output_directory = "/exports";
    app().preferences.format = "pdf";
    app().preferences.layout = "cutouts";
    app().settings.advanced = true;
    app().settings.smoothness = 9;
    app().color_count = 7;
    app().batch_log = {"Started", "Converted a.png"};
    app().workflows.batch_result.emplace();
    app().status = "Ready";
    app().status_is_error = false;
  }

  jobs::command::RunBatch sent_batch() {
    EXPECT_TRUE(script_.wait_for_commands(1));
    const jobs::Command command = script_.received(0);
    const auto* run = std::get_if<jobs::command::RunBatch>(&command);
    EXPECT_NE(run, nullptr);
    return run ? *run : jobs::command::RunBatch{BatchQueue("", ""), {}, Json()};
  }

  // Shared by the test that starts at once and the one that goes through "Continue", so both ways
  // must lead to the same command and the same state of the window. It looks at command 0, so
  // nothing may have been sent earlier in the test.
  void expect_the_run_started() {
    const auto run = sent_batch();
    // Fatal, because the next lines read records 0 and 2 and would reach past the end of a shorter
    // queue.
    ASSERT_EQ(run.queue.records.size(), 3u);
    EXPECT_EQ(run.queue.records[0].source, "/art/a.png");
    EXPECT_EQ(run.queue.records[2].source, "/art/c.png");
    EXPECT_EQ(run.queue.output_directory, "/exports");
    EXPECT_EQ(run.queue.format, "pdf");  // the export format in force
    EXPECT_FALSE(run.queue.selectable);
    for (const BatchRecord& record : run.queue.records) EXPECT_FALSE(record.selected) << record.source;
    EXPECT_TRUE(run.profile.settings.advanced);
    EXPECT_EQ(run.profile.settings.smoothness, 9);
    EXPECT_EQ(run.profile.color_count, 7);
    EXPECT_EQ(
        run.export_options,
        Json::parse(R"({"layout": "cutouts", "curveMode": "dense-lines", "thinStroke": false, "compact": false})"));

    // The window shows the queue as the run holds it, and forgets the last run.
    ASSERT_TRUE(app().batch.has_value());
    EXPECT_FALSE(app().batch->selectable);
    EXPECT_EQ(app().batch->format, "pdf");
    for (const BatchRecord& record : app().batch->records) EXPECT_FALSE(record.selected) << record.source;
    EXPECT_TRUE(app().batch_log.empty());
    EXPECT_FALSE(app().workflows.batch_result.has_value());
    EXPECT_FALSE(app().page_after_job.has_value());
    EXPECT_TRUE(app().busy);
  }
};

TEST_F(StartBatchTest, WithoutEditedWorkTheRunStartsAtOnce) {
  app().dispatch(Action::of(Action::StartBatch));
  EXPECT_FALSE(app().dialog.has_value());
  // The queue could also fail to start with a message and no dialog, so that particular message is
  // ruled out before the run is checked.
  EXPECT_NE(app().status, "This action is not available yet.");
  expect_the_run_started();
}

TEST_F(StartBatchTest, OverEditedWorkTheRunWaitsForContinue) {
  app().workflows.palette_edits[1].customized = true;  // the single-image profile's, in batch mode
  app().dispatch(Action::of(Action::StartBatch));
  ASSERT_TRUE(app().dialog.has_value());
  const auto& confirm = std::get<form::Confirm>(std::get<Form>(*app().dialog));
  EXPECT_TRUE(confirm.action->holds<workflow::ConfirmStartBatch>());
  // The question alone must change nothing: no queued job, both log lines still there and the
  // queue still selectable.
  EXPECT_TRUE(app().pending.empty());
  EXPECT_EQ(app().batch_log.size(), 2u);  // nothing of the run has happened yet
  EXPECT_TRUE(app().batch->selectable);

  // Closing the question leaves everything as it was.
  app().dispatch(Action::of(Action::CloseDialog));
  EXPECT_EQ(app().batch_log.size(), 2u);
  EXPECT_EQ(script_.received_count(), 0u);

  app().dispatch(Action::of(Action::StartBatch));
  // The pointer is copied out of the dialog first, because dispatching the action closes that
  // dialog.
  const auto held = std::get<form::Confirm>(std::get<Form>(*app().dialog)).action;
  app().dispatch(Action::workflow_action(held));  // "Continue"
  EXPECT_FALSE(app().dialog.has_value());
  expect_the_run_started();
}

TEST_F(StartBatchTest, WhileAJobRunsStartBatchIsDropped) {
  app().busy = true;
  app().dispatch(Action::of(Action::StartBatch));
  app().busy = false;
  // Checked after `busy` is cleared: the start was dropped, not kept back for later, and the log
  // of the earlier run is still whole.
  EXPECT_TRUE(app().pending.empty());
  EXPECT_EQ(app().batch_log.size(), 2u);
  EXPECT_TRUE(app().batch->selectable);
}

}  // namespace
}  // namespace quillory::gui
