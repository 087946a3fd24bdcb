/*
 * Carries Qt's file dialogs and clipboard data over into standard library types, so callers handle
 * paths, strings and byte vectors instead of Qt objects. Both kinds of prompt configure a dialog
 * and pass it to one shared routine, which opens it and later turns its result into a single
 * answer. Clipboard reading is separate and immediate: the system clipboard's data goes through
 * the same conversion that accepts any QMimeData.
 */
#include "gui/app/prompts.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <utility>

namespace quillory::gui::prompts {
namespace {

// Paths on this platform are bytes; the toolkit's strings map to them with
// the file system's own encoding, so a name that is not UTF-8 survives.
std::filesystem::path path_of(const QString& text) {
  const QByteArray bytes = QFile::encodeName(text);
  return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString text_of(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// Runs the dialog without blocking the event loop; the handler gets the
// answer when it closes and the dialog deletes itself afterwards.
void run_dialog(QFileDialog* dialog, AnswerHandler answer) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog is also the connection's context object, so destroying it drops the handler.
  // WA_DeleteOnClose defers deletion to the event loop, which is why selectedFiles() can still be
  // read here.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
    if (result != QDialog::Accepted) {
      answer(Dismissed{});
      return;
    }
    Paths paths;
    for (const QString& file : dialog->selectedFiles()) paths.push_back(path_of(file));
    // Accepting without a file counts as dismissal, so Paths from these dialogs hold at least one
    // element.
    if (paths.empty()) {
      answer(Dismissed{});
    } else {
      answer(std::move(paths));
    }
  });
  dialog->open();
}

}  // namespace

FileDialogPrompts::FileDialogPrompts(QWidget* parent) : parent_(parent) {}

void FileDialogPrompts::open(const OpenRequest& request, AnswerHandler answer) {
  auto* dialog = new QFileDialog(parent_, QString::fromStdString(request.prompt));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Files win when a request allows both kinds, and `multiple` has no effect on a folder prompt.
  // QuilloryApp::choose_files asks for files only, with `multiple` set just for the batch.
  if (request.directories && !request.files) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  run_dialog(dialog, std::move(answer));
}

void FileDialogPrompts::save(const SaveRequest& request, AnswerHandler answer) {
  auto* dialog = new QFileDialog(parent_);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The folder keeps its native bytes through text_of, while the proposed name is read as UTF-8.
  // Folder art with logo.pdf opens the prompt in art with logo.pdf filled in.
  dialog->setDirectory(text_of(request.directory));
  dialog->selectFile(QString::fromStdString(request.suggested_name));
  run_dialog(dialog, std::move(answer));
}

std::vector<ClipboardEntry> clipboard_entries(const QMimeData* data) {
  std::vector<ClipboardEntry> entries;
  if (data == nullptr) return entries;
  if (data->hasUrls()) {
    Paths paths;
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) paths.push_back(path_of(url.toLocalFile()));
    }
    // Web addresses are skipped above; an offer with nothing but those gets no path entry, though
    // its text can still follow.
    if (!paths.empty()) entries.emplace_back(std::in_place_type<FilePathsEntry>, std::move(paths));
  }
  if (data->hasText()) entries.emplace_back(std::in_place_type<TextEntry>, data->text().toStdString());
  const QString png = QStringLiteral("image/png");
  if (data->hasFormat(png)) {
    const QByteArray bytes = data->data(png);
    entries.emplace_back(std::in_place_type<ImageEntry>,
                         std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
  } else if (data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    QByteArray encoded;
    if (!image.isNull()) {
      QBuffer buffer(&encoded);
      buffer.open(QIODevice::WriteOnly);
      // A failed encoding leaves the entry empty, which the paste reports.
      if (!image.save(&buffer, "PNG")) encoded.clear();
    }
    // Added even without bytes, so a paste can tell an unusable image from no image at all.
    entries.emplace_back(std::in_place_type<ImageEntry>,
                         std::make_shared<const std::vector<std::uint8_t>>(encoded.begin(), encoded.end()));
  }
  return entries;
}

std::vector<ClipboardEntry> read_system_clipboard() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return {};
  return clipboard_entries(clipboard->mimeData());
}

}  // namespace quillory::gui::prompts
