// The command line is read before the toolkit starts: each row is a whole
// argument list after the program name.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <string_view>
#include <vector>

#include "gui/app/startup.h"

namespace quillory::gui::startup {
namespace {

// Exit code 0 stands for a parsed command line and an empty usage; otherwise image and
// smoke_output stay empty and are not compared.
struct Row {
  const char* what;
  std::vector<std::string_view> arguments;
  int exit_code;
  std::string_view usage;
  std::optional<std::string> image;
  std::optional<std::string> smoke_output;
};

TEST(CommandLine, EachFormGivesItsRunOrItsUsage) {
  // A fixed path handed to the parser, so the rows do not depend on the process id that the real
  // default contains.
  const std::filesystem::path fallback = "/tmp/quillory-smoke-77.svg";
  // Position decides the meaning: "--smoke" counts only as the first argument. So {"--smoke",
  // "in.png"} is a smoke run that writes to the fallback, while {"in.png", "--smoke"} is just two
  // images and ends with code 2.
  const Row rows[] = {
      {"no arguments", {}, 0, "", std::nullopt, std::nullopt},
      {"one image", {"in.png"}, 0, "", "in.png", std::nullopt},
      {"an option-like image", {"--help"}, 0, "", "--help", std::nullopt},
      {"two images", {"a.png", "b.png"}, 2, kUsage, std::nullopt, std::nullopt},
      {"smoke alone", {"--smoke"}, 2, kSmokeUsage, std::nullopt, std::nullopt},
      {"smoke with an image", {"--smoke", "in.png"}, 0, "", "in.png", fallback.string()},
      {"smoke with an output", {"--smoke", "in.png", "out.pdf"}, 0, "", "in.png", "out.pdf"},
      {"smoke with an extra argument",
       {"--smoke", "in.png", "out.svg", "extra"},
       2,
       kUsage,
       std::nullopt,
       std::nullopt},
      {"smoke whose image looks like an option", {"--smoke", "-x"}, 0, "", "-x", fallback.string()},
      {"a toolkit option is an image", {"-platform", "offscreen"}, 2, kUsage, std::nullopt, std::nullopt},
      {"a lone toolkit option is an image", {"-platform"}, 0, "", "-platform", std::nullopt},
      {"smoke is compared byte for byte", {"--Smoke", "in.png"}, 2, kUsage, std::nullopt, std::nullopt},
      {"smoke not first is an image", {"in.png", "--smoke"}, 2, kUsage, std::nullopt, std::nullopt},
      {"an empty image", {""}, 0, "", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ParseResult parsed = parse_command_line(row.arguments, fallback);
    EXPECT_EQ(parsed.exit_code, row.exit_code);
    EXPECT_EQ(parsed.usage, row.usage);
    // Ties the two results together: a command line is present exactly when the exit code is 0. It
    // also guards the reads below.
    ASSERT_EQ(parsed.command_line.has_value(), row.exit_code == 0);
    // A row that ends in a usage text has no paths left to compare.
    if (!parsed.command_line) continue;
    // Absent compares as "none" so a missing value and a wrong one both show.
    const auto text = [](const std::optional<std::filesystem::path>& path) {
      // Converted to optional strings so that they compare directly with the row's columns.
      return path ? std::optional<std::string>(path->string()) : std::nullopt;
    };
    EXPECT_EQ(text(parsed.command_line->image), row.image);
    EXPECT_EQ(text(parsed.command_line->smoke_output), row.smoke_output);
  }
}

TEST(CommandLine, UsageTexts) {
  // The table compares with these same constants and so would not notice a changed wording; the
  // literal text is pinned here.
  EXPECT_EQ(kUsage, "Usage: quillory-gui [IMAGE] | --smoke IMAGE [OUTPUT.svg]");
  EXPECT_EQ(kSmokeUsage, "Usage: quillory-gui --smoke IMAGE [OUTPUT.svg]");
}

TEST(CommandLine, DefaultSmokeOutputIsNamedByTheProcess) {
  const std::filesystem::path output = default_smoke_output();
  EXPECT_EQ(output.parent_path(), std::filesystem::temp_directory_path());
  // The process id in the name keeps two runs at the same time from writing to one file.
  EXPECT_EQ(output.filename().string(),
            "quillory-smoke-" + std::to_string(QCoreApplication::applicationPid()) + ".svg");
}

}  // namespace
}  // namespace quillory::gui::startup
