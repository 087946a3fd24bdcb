#include "gui/app/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "gui/app/main_window.h"
#include "gui/widgets/embedded_assets.h"
#include "gui/worker/preferences.h"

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

namespace {

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// What the platform layer said while the application was being built.
std::string platform_problem;
QtMessageHandler previous_handler = nullptr;

std::string first_line(const QString& text) {
  const QString line = text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
  return line.toStdString();
}

// Without a display the toolkit ends the process from inside the
// application's constructor; this turns that into the start-up failure
// sentence and exit code 1. Nothing else runs yet (no worker, no window), so
// ending the process at once is safe. The platform layer's own warnings are
// kept for the sentence instead of being printed.
void startup_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::string reason = platform_problem.empty() ? first_line(message) : platform_problem;
    if (!reason.empty() && reason.back() != '.') reason += '.';
    print_line("Cannot open Quillory window: " + reason);
    std::_Exit(kExitFailure);
  }
  const bool platform = context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa");
  if (platform) {
    // The first warning names the cause ("could not connect to display");
    // the rest repeats it in the toolkit's words.
    if ((type == QtWarningMsg || type == QtCriticalMsg) && platform_problem.empty()) {
      platform_problem = first_line(message);
    }
    return;
  }
  if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const ParseResult parsed = parse_command_line(arguments, default_smoke_output());
  if (!parsed.command_line) {
    print_line(parsed.usage);
    return parsed.exit_code;
  }
  const CommandLine& line = *parsed.command_line;

  // The toolkit sees only the program's name: every argument belongs to the
  // command line above. Its own options come from the environment
  // (QT_QPA_PLATFORM, QT_STYLE_OVERRIDE, ...).
  int toolkit_argc = 1;
  char* toolkit_argv[] = {argv[0], nullptr};
  previous_handler = qInstallMessageHandler(startup_message_handler);
  QApplication application(toolkit_argc, toolkit_argv);
  qInstallMessageHandler(previous_handler);
  // The application takes the C library's locale from the environment; in
  // a decimal-comma locale printf and strtod would then read and write
  // "0,5". Numbers stay in the C form everywhere.
  std::setlocale(LC_NUMERIC, "C");
  QGuiApplication::setApplicationName(QStringLiteral("Quillory"));
  QGuiApplication::setDesktopFileName(QStringLiteral("dev.brel.quillory"));

  if (auto fonts = assets::register_fonts(); !fonts) {
    print_line("Cannot load bundled fonts: " + fonts.error());
    return kExitFailure;
  }

  auto window = MainWindow::create(preferences::Preferences::default_path());
  if (!window) {
    print_line("Cannot start Quillory: " + window.error());
    return kExitFailure;
  }
  QuilloryApp& app = (*window)->app();
  if (line.smoke_output) {
    app.start_smoke(*line.image, *line.smoke_output);
  } else if (line.image) {
    app.open_at_start(*line.image);
  }

  int code = kExitOk;
  if (!line.smoke_output || !app.smoke.exit_code) {
    (*window)->center_on_screen();
    (*window)->show();
    (*window)->activateWindow();
    (*window)->setFocus();
    code = application.exec();
  }

  // The worker goes first, while everything it might still touch exists:
  // asked to stop, its channel closed, its thread joined.
  if (app.worker) app.worker->cancel();
  app.worker.reset();

  if (line.smoke_output) {
    // A window closed before the export's own close is a self test that did
    // not finish, never a pass.
    const smoke::Ending ending = smoke::ending(app.smoke);
    if (!ending.line.empty()) print_line(ending.line);
    code = ending.code;
  }
  window->reset();
  return code;
}

}  // namespace quillory::gui::startup
