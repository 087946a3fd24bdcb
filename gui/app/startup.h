#pragma once
// The process entry of the desktop program: the command line, read before
// the UI toolkit starts so that no argument ever reaches it; the toolkit's
// own options (platform, style, ...) come from its environment variables
// only. Then the application, the fonts, the window and the smoke run.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace quillory::gui::startup {

inline constexpr std::string_view kUsage = "Usage: quillory-gui [IMAGE] | --smoke IMAGE [OUTPUT.svg]";
inline constexpr std::string_view kSmokeUsage = "Usage: quillory-gui --smoke IMAGE [OUTPUT.svg]";

// Exit codes: a normal quit, a start or smoke-run failure, a bad command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
  std::optional<std::filesystem::path> image;
  std::optional<std::filesystem::path> smoke_output;  // set exactly for a smoke run
};

// What parsing decided: the command line to run, or the usage text to print
// (with its line break) and the code to exit with.
struct ParseResult {
  std::optional<CommandLine> command_line;
  std::string_view usage;
  int exit_code = kExitOk;
};

// The arguments after the program name, as the platform's bytes. Any first
// argument other than exactly "--smoke" is IMAGE, whatever it looks like.
ParseResult parse_command_line(std::span<const std::string_view> arguments,
                               const std::filesystem::path& default_smoke_output);

// The smoke run's output when none is given: "quillory-smoke-<pid>.svg" in the
// system's temporary folder.
std::filesystem::path default_smoke_output();

// The whole program: parses, starts the application and runs it; returns the
// process's exit code. The worker is stopped and joined before it returns.
int run(int argc, char** argv);

}  // namespace quillory::gui::startup
