#pragma once
// The platform's prompts and clipboard as the window uses them. A prompt
// answers later, on the UI thread, with one of three outcomes; tests script
// the answers through the same interface the file dialogs implement.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class QMimeData;
class QWidget;

namespace quillory::gui::prompts {

struct Dismissed {};
// The prompt could not be shown or could not give paths; the text is one
// sentence for the status line.
struct Failure {
  std::string text;
};
// The chosen paths, in the order the prompt gave them.
using Paths = std::vector<std::filesystem::path>;
using Answer = std::variant<Dismissed, Failure, Paths>;
using AnswerHandler = std::function<void(Answer)>;

struct OpenRequest {
  std::string prompt;  // the prompt's title, "Open image" or "Export folder"
  bool files = true;
  bool directories = false;
  bool multiple = false;
};

struct SaveRequest {
  std::filesystem::path directory;
  std::string suggested_name;
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Both return at once; the handler runs later, exactly once, on the UI thread.
  virtual void open(const OpenRequest& request, AnswerHandler answer) = 0;
  virtual void save(const SaveRequest& request, AnswerHandler answer) = 0;
};

// The file dialogs of the toolkit, window-modal over the given parent (or
// application-modal without one). The parent, the window, outlives its
// prompts; when it closes it takes an open dialog with it and the handler
// never runs.
class FileDialogPrompts final : public Prompts {
 public:
  explicit FileDialogPrompts(QWidget* parent = nullptr);
  void open(const OpenRequest& request, AnswerHandler answer) override;
  void save(const SaveRequest& request, AnswerHandler answer) override;

 private:
  QWidget* parent_;
};

// The clipboard's contents as a list of entries.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
struct TextEntry {
  std::string text;
};
// Encoded image bytes; empty when the clipboard names an image but holds no data.
struct ImageEntry {
  SharedBytes bytes;
};
struct FilePathsEntry {
  Paths paths;
};
using ClipboardEntry = std::variant<TextEntry, ImageEntry, FilePathsEntry>;
using ClipboardReader = std::function<std::vector<ClipboardEntry>()>;

// The entries of one clipboard offer: file paths, then text, then the image.
// The image is the "image/png" data as offered when there is any, so a PNG
// reaches the worker byte for byte; only an offer without PNG data is taken
// from the toolkit's decoded image and encoded as PNG here.
std::vector<ClipboardEntry> clipboard_entries(const QMimeData* data);

// Reads the application's clipboard (in-process under the offscreen platform).
std::vector<ClipboardEntry> read_system_clipboard();

}  // namespace quillory::gui::prompts
