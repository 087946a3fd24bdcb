// Anchors the front-end library so that it exists before its first module.
namespace quillory::gui {
void front_library_anchor() {}
}  // namespace quillory::gui
