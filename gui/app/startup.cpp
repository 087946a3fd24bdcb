#include "gui/app/startup.h"

#include <string>
#include <vector>

#include "engine/core/platform.h"

namespace quillory::gui::startup {

ParseResult parse_command_line(std::span<const std::string_view> arguments,
                               const std::filesystem::path& default_smoke_output) {
  const auto refuse = [](std::string_view usage) { return ParseResult{std::nullopt, usage, kExitUsage}; };
  CommandLine line;
  std::size_t used = 0;
  if (!arguments.empty() && arguments[0] == "--smoke") {
    if (arguments.size() < 2) return refuse(kSmokeUsage);
    line.image = std::filesystem::path(std::string(arguments[1]));
    line.smoke_output = arguments.size() > 2 ? std::filesystem::path(std::string(arguments[2])) : default_smoke_output;
    used = arguments.size() > 2 ? 3 : 2;
  } else if (!arguments.empty()) {
    line.image = std::filesystem::path(std::string(arguments[0]));
    used = 1;
  }
  if (arguments.size() > used) return refuse(kUsage);
  return ParseResult{std::move(line), {}, kExitOk};
}

std::filesystem::path default_smoke_output() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  // TMPDIR naming a missing folder is reported by the export itself.
  if (error) folder = "/tmp";
  return folder / ("quillory-smoke-" + std::to_string(platform::process_id()) + ".svg");
}

}  // namespace quillory::gui::startup
