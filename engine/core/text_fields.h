#pragma once
// Splitting the lines of the embedded text tables into their fields.

#include <string_view>
#include <vector>

namespace quillory::text_fields {

// The pieces of `s` between separators; empty pieces are kept, so a line
// with n separators always gives n + 1 fields.
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace quillory::text_fields
