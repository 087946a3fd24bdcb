// The clipboard's offer as entries (a PNG byte for byte first) and the file
// dialogs behind the prompt interface.
#include "gui/app/prompts.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

namespace quillory::gui::prompts {
namespace {

// Copies the bytes of the first image entry, so the order of the entries matters to the tests. An
// image entry without bytes gives an empty vector, while nullopt means there is no image entry at
// all.
std::optional<std::vector<std::uint8_t>> image_bytes(const std::vector<ClipboardEntry>& entries) {
  for (const ClipboardEntry& entry : entries) {
    if (const auto* image = std::get_if<ImageEntry>(&entry)) return *image->bytes;
  }
  return std::nullopt;
}

// QImage::save needs an open device, hence the buffer opened over the array that is returned.
QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ClipboardEntries, APngIsTakenAsOfferedEvenBesideADecodedImage) {
  QImage red(3, 2, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // Bytes no encoder would write for the blue image beside them: the PNG
  // offer must win over the toolkit's image.
  const QByteArray offered = png_of(red);
  // Differs from the red image in both size and colour, so encoding this one could not produce the
  // offered bytes by chance.
  QImage blue(5, 5, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  QMimeData data;
  data.setImageData(blue);
  data.setData("image/png", offered);
  const auto bytes = image_bytes(clipboard_entries(&data));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())), offered);
}

TEST(ClipboardEntries, AnImageWithoutPngDataIsEncodedAsPng) {
  QImage image(7, 4, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30));
  QMimeData data;
  data.setImageData(image);
  const auto bytes = image_bytes(clipboard_entries(&data));
  ASSERT_TRUE(bytes.has_value());
  // Guards the begin() + 8 below, which would run past the end of a shorter vector.
  ASSERT_GE(bytes->size(), 8u);
  // These eight bytes are the signature that opens every PNG file.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  QImage back;
  ASSERT_TRUE(back.loadFromData(bytes->data(), static_cast<int>(bytes->size()), "PNG"));
  EXPECT_EQ(back.size(), QSize(7, 4));
  // (6, 3) is the last pixel of a 7 x 4 image, and PNG is lossless, so the colour must match
  // exactly.
  EXPECT_EQ(back.pixelColor(6, 3), QColor(10, 20, 30));
}

TEST(ClipboardEntries, KindsOfOffer) {
  QMimeData empty_png;
  empty_png.setData("image/png", QByteArray());
  QMimeData text;
  text.setText("not a picture");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.png")});

  // An image offer without bytes is still an image entry, so the paste can say it is empty.
  const auto from_empty = clipboard_entries(&empty_png);
  ASSERT_EQ(from_empty.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ImageEntry>(from_empty[0]));
  EXPECT_TRUE(std::get<ImageEntry>(from_empty[0]).bytes->empty());

  const auto from_text = clipboard_entries(&text);
  ASSERT_EQ(from_text.size(), 1u);
  EXPECT_EQ(std::get<TextEntry>(from_text[0]).text, "not a picture");

  const auto from_files = clipboard_entries(&files);
  // The paths must come first, but other entries may follow, so the size is not pinned. None of
  // them may be an image, even though the file names end in .png.
  ASSERT_FALSE(from_files.empty());
  ASSERT_TRUE(std::holds_alternative<FilePathsEntry>(from_files[0]));
  EXPECT_EQ(std::get<FilePathsEntry>(from_files[0]).paths, (Paths{"/tmp/a.png", "/tmp/b.png"}));
  EXPECT_FALSE(image_bytes(from_files).has_value());

  // No clipboard data at all counts as an empty offer.
  EXPECT_TRUE(clipboard_entries(nullptr).empty());
}

// The dialog the prompt opened, answered the way a person would.
QFileDialog* shown_dialog(QWidget& parent) { return parent.findChild<QFileDialog*>(); }

TEST(FileDialogPrompts, OpenAsksForExistingFilesAndReportsDismissal) {
  QWidget parent;
  FileDialogPrompts prompts(&parent);
  for (const bool multiple : {false, true}) {
    // The callback writes here by reference, so answer has to outlive the dialog, which is deleted
    // at the end of each round.
    std::optional<Answer> answer;
    prompts.open({"Open image", true, false, multiple}, [&answer](Answer a) { answer = std::move(a); });
    // The dialog can be found because it is a child of parent and open returned without waiting
    // for an answer.
    QFileDialog* dialog = shown_dialog(parent);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Open image");
    EXPECT_EQ(dialog->fileMode(), multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    EXPECT_FALSE(answer.has_value());  // the answer comes later
    dialog->reject();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(std::holds_alternative<Dismissed>(*answer));
    // A leftover dialog would still be a child of parent, and the next round's findChild could
    // return it instead of the new one.
    delete dialog;
  }
}

TEST(FileDialogPrompts, OpenGivesTheChosenFiles) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const char* name : {"a.png", "b.png"}) {
    QFile file(QDir(folder.path()).filePath(name));
    // Opening for writing creates an empty file. The files must exist, because a dialog in an
    // existing-files mode does not accept names it cannot find.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QWidget parent;
  FileDialogPrompts prompts(&parent);
  std::optional<Answer> answer;
  prompts.open({"Open image", true, false, true}, [&answer](Answer a) { answer = std::move(a); });
  QFileDialog* dialog = shown_dialog(parent);
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(folder.path());
  // Several names go into the dialog's name field as separate quoted strings.
  dialog->selectFile("\"a.png\" \"b.png\"");
  // accept is protected in QFileDialog but public in QDialog. It is virtual, so the call through
  // the base still runs the file dialog's own checks.
  static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<Paths>(*answer));
  const std::filesystem::path base = folder.path().toStdString();
  EXPECT_EQ(std::get<Paths>(*answer), (Paths{base / "a.png", base / "b.png"}));
}

TEST(FileDialogPrompts, SaveStartsInTheFolderWithTheSuggestedName) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QWidget parent;
  FileDialogPrompts prompts(&parent);
  std::optional<Answer> answer;
  prompts.save({folder.path().toStdString(), "logo.svg"}, [&answer](Answer a) { answer = std::move(a); });
  QFileDialog* dialog = shown_dialog(parent);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // Canonical paths resolve symbolic links, so a temporary folder reached through a link still
  // compares equal.
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
  // Nothing is typed first, so the name in the answer can only be the suggested one.
  static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<Paths>(*answer));
  const Paths& paths = std::get<Paths>(*answer);
  // Saving answers with the same list type as opening, but with exactly one path.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].filename(), "logo.svg");
}

}  // namespace
}  // namespace quillory::gui::prompts
