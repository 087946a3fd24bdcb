#pragma once
// The modal dialog the window may show, as plain data: which dialog is open
// and what it carries. At most one is open at a time; while one is, no
// queued job is submitted. Copying a dialog copies its payloads, except the
// pasted image bytes, which are shared read-only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillory::gui {

// A workflow panel command (run by the confirmation's "Continue").
struct WorkflowAction;

namespace form {
// One whole number for a numeric setting, named by its settings key.
struct Numeric {
  std::string_view key;  // a literal such as "colorCount"
};
struct PaletteColor {
  std::uint64_t index = 0;
};
struct PaintColor {};
struct Save {
  bool bitmap = false;  // false for the vector quick save
};
struct Rename {
  std::string name;  // the profile's current name
};
// A yes/no question; the action runs only when the user confirms. Actions
// are values that never change once made, so copies share one.
struct Confirm {
  std::string message;
  std::shared_ptr<const WorkflowAction> action;
};
// A preview of one image file.
struct Message {
  std::filesystem::path path;
};
struct BrowseEntry {
  std::filesystem::path path;
  bool is_folder = false;
};
struct Browse {
  std::filesystem::path folder;
  std::vector<BrowseEntry> entries;
};
}  // namespace form

using Form = std::variant<form::Numeric, form::PaletteColor, form::PaintColor, form::Save, form::Rename, form::Confirm,
                          form::Message, form::Browse>;

namespace dialog {
struct About {};
// Pasting would discard edits; holds the pasted image until the answer.
struct ReplaceImage {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};
// The batch's overwrite question: the outputs that already exist.
struct ReplaceBatchOutputs {
  std::vector<std::string> names;
};
}  // namespace dialog

using Dialog = std::variant<dialog::About, dialog::ReplaceImage, dialog::ReplaceBatchOutputs, Form>;

}  // namespace quillory::gui
