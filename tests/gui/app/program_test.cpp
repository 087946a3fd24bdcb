// The program as its users start it: a child process with its own
// environment, observed by its exit code, its standard error and the files
// it leaves behind.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/profiles/saved_profiles.h"
#include "gui/app/smoke.h"
#include "gui/app/startup.h"
#include "gui/worker/preferences.h"
#include "tests/gui/worker/scratch_folder.h"
#include "tests/gui/worker/worker_test_images.h"

namespace quillory::gui {
namespace {

// A code of -1 means the child never started or was killed at the time limit, and -2 that it
// crashed. The tests expect 0, 1 or 2, so neither can pass for a real exit.
struct Finished {
  int code = -1;
  std::string error;  // standard error, whole
  qint64 pid = 0;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The stream closes on return, so a child started afterwards reads the complete file.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the built program in a folder of its own, which also holds its preferences, temporary files
// and runtime directory, so that a test neither sees nor touches the settings of the person
// running it.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test_folders::fresh_scratch_folder("quillory-program-");
    runtime_ = folder_ / "runtime";
    std::filesystem::create_directory(runtime_);
    // The toolkit warns on standard error when the runtime directory is open to other users, so it
    // is limited to its owner.
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A clean environment: preferences in the test's folder, the temporary
  // folder there too, offscreen unless a test says otherwise.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // What remains of the system environment is kept, such as the search path. LC_ALL outranks
    // LC_NUMERIC, which outranks LANG, so all three must go for the locale not to leak in from the
    // machine.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_NUMERIC", "LANG"}) env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // profiles.json is read from the same folder as this file, which the damaged-settings test
    // relies on.
    env.insert("QUILLORY_PREFERENCES", QString::fromStdString((folder_ / "gui.json").string()));
    env.insert("TMPDIR", QString::fromStdString(folder_.string()));
    // A desktop session always has one; without it the toolkit warns on
    // standard error, which the smoke run must leave empty.
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
    return env;
  }

  // Blocks until the child ends, allowing 30 seconds to start and 300 to finish. The early returns
  // leave code at -1 and error empty.
  Finished run(const QStringList& arguments, const QProcessEnvironment& env) const {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(folder_.string()));
    process.start(QStringLiteral(QUILLORY_GUI_PROGRAM), arguments);
    Finished finished;
    if (!process.waitForStarted(30000)) return finished;
    // QProcess reports a process id of 0 once the child has ended, so it is taken now; the default
    // output name of a smoke run contains it.
    finished.pid = process.processId();
    // A child that reads standard input sees its end at once instead of waiting for the test.
    process.closeWriteChannel();
    if (!process.waitForFinished(300000)) {
      process.kill();
      // The killed child must be gone before process is destroyed at the return.
      process.waitForFinished();
      return finished;
    }
    // exitCode means something only after a normal exit, so a crash gets its own value.
    finished.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    finished.error = process.readAllStandardError().toStdString();
    return finished;
  }
  Finished run(const QStringList& arguments) const { return run(arguments, environment()); }

  // Three flat blocks as a small BMP: a whole trace in a moment, where the
  // format or the file name is what the test is about.
  QString blocks_image() const {
    const std::vector<std::uint8_t> bmp = test_images::bmp(24, 20, test_images::blocks);
    write_file(folder_ / "blocks.bmp", std::string_view(reinterpret_cast<const char*>(bmp.data()), bmp.size()));
    return QString::fromStdString((folder_ / "blocks.bmp").string());
  }

  std::filesystem::path folder_;
  std::filesystem::path runtime_;
};

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A bad command line is refused before the toolkit starts, so it needs no
// display at all.
TEST_F(Program, BadCommandLinesExitTwoWithoutADisplay) {
  QProcessEnvironment env = environment();
  // The display variables are already removed, so a run that got as far as the toolkit would have
  // no screen to open and could not end with code 2 and the bare usage line.
  env.remove("QT_QPA_PLATFORM");
  // Only --smoke with nothing after it earns the smoke usage; one argument too many falls back to
  // the general one. The last row pins that the toolkit's own -platform switch is refused as well.
  const struct {
    QStringList arguments;
    std::string_view usage;
  } rows[] = {
      {{"a.png", "b.png"}, startup::kUsage},
      {{"--smoke"}, startup::kSmokeUsage},
      {{"--smoke", "in.png", "out.svg", "extra"}, startup::kUsage},
      {{"-platform", "offscreen"}, startup::kUsage},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    const Finished finished = run(row.arguments, env);
    EXPECT_EQ(finished.code, 2);
    EXPECT_EQ(finished.error, std::string(row.usage) + "\n");
  }
}

TEST_F(Program, NoDisplayIsAStartFailureNotACrash) {
  QProcessEnvironment env = environment();
  // The xcb platform needs an X server, and environment() has removed DISPLAY, so the window
  // cannot open.
  env.insert("QT_QPA_PLATFORM", "xcb");
  const Finished finished = run({}, env);
  EXPECT_EQ(finished.code, 1);
  EXPECT_TRUE(finished.error.starts_with("Cannot open Quillory window: ")) << finished.error;
  // Together with the prefix above, a single newline means the toolkit's own diagnostics do not
  // spill onto standard error.
  EXPECT_EQ(std::count(finished.error.begin(), finished.error.end(), '\n'), 1) << finished.error;
}

// A damaged settings file is the user's to repair: the program says so and
// leaves every byte of it where it was.
TEST_F(Program, DamagedSettingsFilesStopStartUpUntouched) {
  // The object is never closed, so no JSON parser can accept it.
  const std::string broken = "{\"format\": \"svg\",";
  write_file(folder_ / "gui.json", broken);
  // Loading the same file in the test gives the expected sentence, so a reworded message does not
  // break the comparison; only the prefix is fixed here.
  const auto loader = preferences::Preferences::load(folder_ / "gui.json");
  ASSERT_FALSE(loader.has_value());
  Finished finished = run({});
  EXPECT_EQ(finished.code, 1);
  EXPECT_EQ(finished.error, "Cannot start Quillory: " + loader.error().message + "\n");
  EXPECT_EQ(bytes_of(folder_ / "gui.json"), broken);

  // The broken preferences have to go first, or the next run could stop at them again and never
  // show the profiles error.
  std::filesystem::remove(folder_ / "gui.json");
  const std::string broken_profiles = "{\"profiles\": [}";
  write_file(folder_ / "profiles.json", broken_profiles);
  const auto profiles = SavedAdvancedProfiles::read_file(folder_ / "profiles.json");
  ASSERT_FALSE(profiles.has_value());
  finished = run({});
  EXPECT_EQ(finished.code, 1);
  EXPECT_TRUE(finished.error.starts_with("Cannot start Quillory: ")) << finished.error;
  // Here the loader's message may stand anywhere in the line, so it is searched for rather than
  // compared whole.
  EXPECT_NE(finished.error.find(profiles.error().message), std::string::npos) << finished.error;
  EXPECT_EQ(bytes_of(folder_ / "profiles.json"), broken_profiles);
  // Refusing to start must not leave default preferences behind either: the file was removed above
  // and has to stay absent.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gui.json"));
}

TEST_F(Program, SmokeRunOfAnUnreadableImageFailsWithItsSentence) {
  const std::string garbage = "this is not an image at all";
  write_file(folder_ / "garbage.png", garbage);
  // Decoding the same bytes in the test yields the sentence the child is expected to end with.
  const auto decoded =
      image_input::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
  ASSERT_FALSE(decoded.has_value());
  const struct {
    const char* what;
    std::filesystem::path image;
    std::string ending;
  } rows[] = {
      {"garbage", folder_ / "garbage.png", decoded.error().message + "\n"},
      {"missing", folder_ / "missing.png", "No such file or directory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::filesystem::path output = folder_ / (std::string(row.what) + ".svg");
    const Finished finished = run({"--smoke", text(row.image), text(output)});
    EXPECT_EQ(finished.code, 1);
    EXPECT_TRUE(finished.error.ends_with(row.ending)) << finished.error;
    EXPECT_EQ(std::count(finished.error.begin(), finished.error.end(), '\n'), 1) << finished.error;
    // A failed run leaves no output, not even an empty file.
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(Program, SmokeRunOfAnUnresolvablePathEndsAtOnce) {
  // The empty string still counts as an argument, so the command line is accepted and the failure
  // comes from resolving the path: code 1, not 2.
  const Finished finished = run({"--smoke", "", text(folder_ / "out.svg")});
  EXPECT_EQ(finished.code, 1);
  EXPECT_TRUE(finished.error.starts_with("Cannot resolve the source path: ")) << finished.error;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out.svg"));
}

// Mean absolute difference over every channel of two same-sized pictures,
// both composited on white.
double mean_channel_difference(QImage a, QImage b) {
  // Without a common background, transparent pixels would be compared by the colour hidden under
  // their alpha.
  const auto on_white = [](QImage image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
  };
  a = on_white(std::move(a));
  b = on_white(std::move(b));
  double total = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  }
  return total / (3.0 * a.width() * a.height());
}

TEST_F(Program, SmokeRunTracesTheSampleToAnSvgThatLooksLikeIt) {
  const std::filesystem::path output = folder_ / "out.svg";
  const Finished finished = run({"--smoke", QStringLiteral(QUILLORY_SAMPLE_IMAGE), text(output)});
  ASSERT_EQ(finished.code, 0) << finished.error;
  EXPECT_EQ(finished.error, "");
  const QImage sample(QStringLiteral(QUILLORY_SAMPLE_IMAGE));
  ASSERT_FALSE(sample.isNull());
  QProcess render;
  // rsvg-convert is a separate program that must be on the search path, so the SVG is judged by a
  // renderer other than the toolkit. It draws at the sample's exact size because the comparison
  // goes pixel by pixel.
  render.start("rsvg-convert", {"-w", QString::number(sample.width()), "-h", QString::number(sample.height()),
                                text(output), "-o", text(folder_ / "out.png")});
  ASSERT_TRUE(render.waitForFinished(60000));
  ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
  const QImage traced(text(folder_ / "out.png"));
  ASSERT_EQ(traced.size(), sample.size());
  // The trace keeps every region's colour; only the anti-aliased rims differ.
  EXPECT_LT(mean_channel_difference(sample, traced), 8.0);
}

TEST_F(Program, SmokeRunWritesTheFormatOfItsOutput) {
  // The file name's extension is all that asks for PDF; no option names the format.
  const std::filesystem::path output = folder_ / "out.pdf";
  const Finished finished = run({"--smoke", blocks_image(), text(output)});
  ASSERT_EQ(finished.code, 0) << finished.error;
  EXPECT_TRUE(bytes_of(output).starts_with("%PDF-"));
}

TEST_F(Program, SmokeRunWithoutOutputWritesIntoTheTemporaryFolder) {
  const Finished finished = run({"--smoke", blocks_image()});
  ASSERT_EQ(finished.code, 0) << finished.error;
  // TMPDIR points at the test's folder, and the child's process id is part of the name, which is
  // why run() records it.
  const std::filesystem::path expected = folder_ / ("quillory-smoke-" + std::to_string(finished.pid) + ".svg");
  ASSERT_TRUE(std::filesystem::exists(expected));
  EXPECT_TRUE(bytes_of(expected).starts_with("<?xml"));
}

// The toolkit sets the C library's locale from the environment; a
// decimal-comma locale must not reach a single number in the file.
TEST_F(Program, SmokeRunWritesTheSameBytesInADecimalCommaLocale) {
  // Constructing a named locale throws when the system does not have it. Without this probe the
  // child would fall back to the C locale, and the test would pass without ever meeting a decimal
  // comma.
  try {
    std::locale probe("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    FAIL() << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh generates it";
  }
  QProcessEnvironment comma = environment();
  // LC_ALL overrides every other locale variable, so one entry is enough to switch the child.
  comma.insert("LC_ALL", "de_DE.UTF-8");
  QProcessEnvironment plain = environment();
  plain.insert("LC_ALL", "C");
  // The sample's anti-aliased edges give fractional coordinates everywhere.
  const QString image = QStringLiteral(QUILLORY_SAMPLE_IMAGE);
  const Finished under_comma = run({"--smoke", image, text(folder_ / "comma.svg")}, comma);
  const Finished under_c = run({"--smoke", image, text(folder_ / "c.svg")}, plain);
  ASSERT_EQ(under_comma.code, 0) << under_comma.error;
  ASSERT_EQ(under_c.code, 0) << under_c.error;
  const std::string a = bytes_of(folder_ / "comma.svg");
  // bytes_of gives an empty string for a missing file, so two missing outputs would otherwise
  // compare as equal.
  EXPECT_FALSE(a.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole SVG files.
  EXPECT_TRUE(a == bytes_of(folder_ / "c.svg"));
}

}  // namespace
}  // namespace quillory::gui
