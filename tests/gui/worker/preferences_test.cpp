/*
 * Checks where the preferences file lives, its exact text, and what loading, saving and
 * remembering images do to it. A default record is compared with text built by hand from
 * fragments, so a changed key, default or indent shows up as a byte difference. The fixture tests
 * then write a file into a scratch folder, load it, and look at the resulting record or the error
 * sentence, and often at the folder itself. Temporary names come from a counter that runs on
 * across saves within the process, so the tests about names first ask for one and count from
 * there.
 */
#include "gui/worker/preferences.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include "engine/core/platform.h"

#include "engine/decode/png_input.h"
#include "engine/encode/png_encoder.h"
#include "engine/profiles/array_file.h"
#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui::preferences {
namespace {

namespace fs = std::filesystem;

// The default file, worked out by hand from the key order and the defaults;
// @CWD@ stands for the working folder.
constexpr std::string_view kDefaultProfileTail = R"(      "complexity": 5,
      "minimumPixels": 0,
      "artifactRejection": 0,
      "clusterColors": true,
      "paletteMode": @PM@,
      "palette": [],
      "smoothness": 6,
      "detectCorners": true,
      "curveComplexity": 6,
      "smoothingAntiAlias": true
    },
    "colorCount": 2,
    "basicColorCount": 0,
    "paletteColorCount": @PCC@,
    "recommendedBackgroundMode": 0
  },)";

// Searching resumes behind the inserted text, so a replacement that itself contains the marker is
// not expanded again. The marker must not be empty: an empty one matches at any position and the
// loop would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Builds one profile block from the five values in which the two default profiles differ; the rest
// is fixed text. The block starts with a line break and ends with a comma, so blocks can be
// appended one after another.
std::string profile_text(std::string_view key, int category, int quality, int background_mode, int palette_mode,
                         int palette_color_count) {
  std::string head = R"(
  "@KEY@": {
    "settings": {
      "category": @C@,
      "quality": @Q@,
      "sensitivity": 1,
      "advanced": false,
      "antiAlias": true,
      "backgroundMode": @BM@,
      "background": [
        0.0,
        0.0,
        0.0,
        1.0
      ],
)";
  head = replaced(head, "@KEY@", key);
  head = replaced(head, "@C@", std::to_string(category));
  head = replaced(head, "@Q@", std::to_string(quality));
  head = replaced(head, "@BM@", std::to_string(background_mode));
  // Marker replacement works on an owned string, hence the copy of the constant tail. The mode
  // goes in here and the count in the next step.
  std::string tail = replaced(std::string(kDefaultProfileTail), "@PM@", std::to_string(palette_mode));
  return head + replaced(tail, "@PCC@", std::to_string(palette_color_count));
}

// Both choices of a fresh save target share one format, so a single marker fills the two places.
// The folder marker stays in the text for the caller to replace.
std::string save_text(std::string_view key, std::string_view format) {
  return replaced(replaced(R"(
  "@KEY@": {
    "basic": {
      "format": "@F@",
      "directory": "@CWD@",
      "expanded": false
    },
    "advanced": {
      "format": "@F@",
      "directory": "@CWD@",
      "expanded": false
    }
  },)",
                           "@KEY@", key),
                  "@F@", format);
}

// Joins the fragments in the order in which the keys stand in the file. There is no line break
// after the last brace, and the comparison is exact, so adding one on either side makes the tests
// fail.
std::string default_text() {
  std::string text = R"({
  "skipReview": false,
  "autoPalette": true,
  "autoSegmentation": true,
  "autoVectorization": true,
  "directories": {
    "capacity": 4,
    "directories": []
  },
  "sourceDirectory": "@CWD@",)";
  text += profile_text("selected", -1, 1, -1, 1, 0);
  // The batch profile differs from the selected one in all five arguments, for example quality 3
  // against 1 and palette mode 3 against 1, so swapped profiles would be noticed.
  text += profile_text("batch", 3, 3, 1, 3, 3);
  text += R"(
  "batchDirectory": "@CWD@",
  "recentBasicSettings": [],
  "format": "svg",
  "layout": "grouped-cutouts",
  "curveMode": "dense-lines",
  "thinStroke": false,
  "compactEps": false,)";
  text += save_text("quickSave", "ai");
  text += save_text("bitmapSave", "png");
  text += R"(
  "bitmapScale": 1.0,
  "dragResult": {
    "basic": {
      "format": "ai",
      "minimize": true
    },
    "advanced": {
      "format": "ai",
      "minimize": true
    }
  },
  "sources": {
    "capacity": 3,
    "files": []
  },
  "threads": 0
})";
  // One pass at the end fills the folder marker in the source, batch and save entries together.
  // The working folder is read at the time of the call, so the expected text fits wherever the
  // tests are started.
  return replaced(text, "@CWD@", fs::current_path().string());
}

// Begins with a space because it follows the specific message directly, without any other
// separator.
constexpr std::string_view kLoadTail =
    " The file was not changed. Repair it, or move it aside to start with defaults, then restart Quillory.";

// Binary mode keeps line ends as they are on disk, which the byte comparisons need. A file that
// cannot be opened yields an empty string, so comparing with non-empty text still fails as it
// should.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content completely, so a short case cannot keep the end of a longer one. The
// parent folder has to exist. The stream closes on return, which puts the bytes in place before
// the next load.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A solid BGRA picture.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  // The shade is the blue byte. Green 20 and red 30 differ from it in the calls that read a pixel
  // back, so swapped channels would show. The count is widened to 64 bits before multiplying, so
  // large sizes cannot wrap.
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i) pixels.insert(pixels.end(), {shade, 20, 30, 255});
  return pixels;
}

// Produces the form a cached preview has in the file: an array of numbers from 0 to 255, not text.
Json json_bytes(std::span<const std::uint8_t> bytes) {
  Json array = Json::array();
  for (const std::uint8_t byte : bytes) array.push_back(byte);
  return array;
}

// A valid entry except that it has no previewPng key. Tests add the key as null, as bytes or as
// something wrong, because a missing key and a null one are treated differently.
const Json kRecentFile = {
    {"filename", "/pictures/a.png"}, {"description", "2x1, 10.0 B"}, {"thumbnailDimensions", {32, 16}}};

// The recent-file history is the one part a file cannot leave out: an empty object is refused for
// lacking it. Starting from this minimal object lets a test reach the checks on other keys.
Json with_files(Json files) { return Json{{"sources", {{"capacity", 3}, {"files", std::move(files)}}}}; }

// Gives a test its own folder and a path inside it. The file is not created here, so a test that
// needs one saves or writes it first. The folder is removed even when an assertion ended the test
// early.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test_folders::fresh_scratch_folder("quillory-preferences-");
    file_ = folder_ / "gui.json";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The order of a directory listing is unspecified, so callers compare the whole list only when
  // one entry is expected and otherwise check the count.
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder_)) entries.push_back(entry.path().filename());
    return entries;
  }

  fs::path folder_;
  fs::path file_;
};

// Feeds the lookup from a map, so the rules are tested without touching the real environment. The
// first variable is used as given, even when relative; the config home counts only when absolute;
// then comes the home folder, and last a path below the working folder.
TEST(PreferencesLocation, EnvironmentPrecedence) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    Vars vars;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"QUILLORY_PREFERENCES", "/etc/q/p.json"}, {"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/etc/q/p.json"},
      {{{"QUILLORY_PREFERENCES", "rel.json"}}, "rel.json"},
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/quillory/gui.json"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/quillory/gui.json"},
      {{}, "./quillory/gui.json"},
      // Empty counts as unset.
      {{{"QUILLORY_PREFERENCES", ""}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/quillory/gui.json"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/quillory/gui.json"},
      {{{"HOME", ""}}, "./quillory/gui.json"},
      {{{"QUILLORY_PREFERENCES", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}}, "./quillory/gui.json"},
      // A relative config home is ignored.
      {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}, "/home/u/.config/quillory/gui.json"},
      {{{"XDG_CONFIG_HOME", "./cfg"}}, "./quillory/gui.json"},
  };
  for (const Case& c : cases) {
    // An absent variable gives no value while an empty one gives an empty string. The lookup must
    // keep the two apart, since treating empty as unset is the job of the code under test.
    const fs::path found = location([&](const char* name) -> std::optional<std::string> {
      const auto it = c.vars.find(name);
      if (it == c.vars.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(found, c.expected) << c.expected;
  }
}

// The real environment, changed in a child process only.
TEST(PreferencesLocation, DefaultPathReadsTheProcessEnvironment) {
  const auto child = [](const char* preferences, const char* config, const char* home, const char* expected) {
    const auto set = [](const char* name, const char* value) {
      // A null pointer removes the variable, which also clears a value inherited from the shell
      // that started the tests. An empty string leaves it set but empty.
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("QUILLORY_PREFERENCES", preferences);
    set("XDG_CONFIG_HOME", config);
    set("HOME", home);
    // The exit code carries the result, because an expectation that fails inside the child is not
    // counted by the parent process.
    std::exit(Preferences::default_path() == fs::path(expected) ? 0 : 1);
  };
  // The statement runs in a separate process that ends by itself, so the changed variables do not
  // reach later tests. Code 0 means that the paths matched.
  EXPECT_EXIT(child("/p/gui.json", "/cfg", "/h", "/p/gui.json"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child("", "/cfg", "/h", "/cfg/quillory/gui.json"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child(nullptr, "cfg", "/h", "/h/.config/quillory/gui.json"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child(nullptr, "", "", "./quillory/gui.json"), ::testing::ExitedWithCode(0), "");
}

// Goes round once: defaults to text, text to disk, disk to a record, and that record to text
// again. Comparing with the handwritten text on both sides keeps a matching mistake in reader and
// writer from passing unseen.
TEST_F(PreferencesTest, DefaultFileTextAndEveryValueLoadsBack) {
  const Preferences defaults = Preferences::create(file_);
  EXPECT_EQ(defaults.text().value(), default_text());
  ASSERT_TRUE(defaults.save());
  EXPECT_EQ(file_bytes(file_), default_text());

  const auto loaded = Preferences::load(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The loaded record keeps the path it came from, so a later save goes back to the same file.
  EXPECT_EQ(loaded->path, file_);
  EXPECT_EQ(loaded->text().value(), default_text());
  EXPECT_EQ(loaded->selected, default_single_profile());
  EXPECT_EQ(loaded->batch, default_batch_profile());
  EXPECT_EQ(loaded->quick_save, defaults.quick_save);
  EXPECT_EQ(loaded->bitmap_save, defaults.bitmap_save);
  EXPECT_EQ(loaded->drag_result, defaults.drag_result);
  EXPECT_EQ(loaded->bitmap_scale, 1.0);
}

TEST_F(PreferencesTest, MissingFileGivesDefaultsAndCreatesNothing) {
  // Neither the file nor its folder exists. That is a first start and not an error, so loading
  // succeeds with defaults.
  const fs::path nested = folder_ / "not-yet" / "gui.json";
  const auto loaded = Preferences::load(nested);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text().value(), default_text());
  // Checked before the save below, since loading must leave the disk alone and the save creates
  // this folder.
  EXPECT_FALSE(fs::exists(nested.parent_path()));
  // The first save makes the folder.
  ASSERT_TRUE(loaded->save());
  EXPECT_EQ(file_bytes(nested), default_text());
}

TEST_F(PreferencesTest, UnreadableFileFailsWithTheSystemText) {
  // A folder in place of the file exists but cannot be read as one. This separates a read failure,
  // which must be reported, from a missing file, which gives defaults.
  fs::create_directories(file_);
  const auto loaded = Preferences::load(file_);
  ASSERT_FALSE(loaded);
  // The expected wording is taken from the error code at run time, because the system's text
  // differs between platforms.
  EXPECT_EQ(loaded.error().message, "Cannot load preferences " + file_.string() + ": Cannot read preferences: " +
                                        std::make_error_code(std::errc::is_a_directory).message() +
                                        std::string(kLoadTail));
}

TEST_F(PreferencesTest, DamagedFileFailsWrappedAndIsLeftByteForByte) {
  const Json file_entry = kRecentFile;
  Json no_preview = kRecentFile;
  // Lays the given keys over an otherwise acceptable object. Without the valid empty history the
  // load would stop at that check and the key under test would not be reached.
  const auto sources_with = [](Json extra) {
    Json object = with_files(Json::array());
    for (auto& [key, value] : extra.items()) object[key] = value;
    return object.dump();
  };
  Json big = kRecentFile;
  // The value 256 is one past the largest byte. It stands second, and the expected message calls
  // it element 1, so positions are counted from zero.
  big["previewPng"] = Json::array({1, 256});
  Json text_preview = kRecentFile;
  text_preview["previewPng"] = "89504e47";
  struct Case {
    std::string bytes;
    std::string message;  // empty: the parser's own description follows "Cannot read preferences: "
  };
  // An empty file counts as damaged, unlike a missing one. The numeric rows sit at the edges: a
  // scale of 0 or -0.0 is not positive, 257 is one above the largest thread count and -1 one below
  // the smallest.
  const Case cases[] = {
      {"", ""},
      {"{\"skipReview\": tru}", ""},
      {"null", "Preferences must be a JSON object."},
      {"[]", "Preferences must be a JSON object."},
      {"7", "Preferences must be a JSON object."},
      {"{}", "Invalid recent-file history."},
      {sources_with({{"skipReview", nullptr}}), "Preference skipReview must be boolean."},
      {sources_with({{"thinStroke", 1}}), "Preference thinStroke must be boolean."},
      {sources_with({{"format", "SVG"}}), "Unknown export format in preferences."},
      {sources_with({{"format", nullptr}}), "Export format must be text."},
      {sources_with({{"layout", "stack"}}), "Unknown shape mode in preferences."},
      {sources_with({{"layout", 2}}), "Shape mode must be text."},
      {sources_with({{"curveMode", "Splines"}}), "Unknown DXF curve mode in preferences."},
      {sources_with({{"curveMode", false}}), "DXF curve mode must be text."},
      {with_files(Json::array({no_preview})).dump(), "Recent image is missing its cached previewPng."},
      {with_files(Json::array({big})).dump(),
       "Invalid cached thumbnail: previewPng element 1 is not an integer from 0 to 255."},
      {with_files(Json::array({text_preview})).dump(),
       "Invalid cached thumbnail: previewPng must be an array of bytes."},
      {sources_with({{"sourceDirectory", 5}}), "Source directory must be text."},
      {sources_with({{"batchDirectory", nullptr}}), "Batch directory must be text."},
      {sources_with({{"quickSave", Json::object()}}), "Quick Save preferences require basic and advanced choices."},
      {sources_with({{"dragResult", Json::object()}}), "Unknown Drag result format in preferences."},
      {sources_with({{"bitmapScale", 0}}), "Bitmap scale must be positive and finite."},
      {sources_with({{"bitmapScale", -0.0}}), "Bitmap scale must be positive and finite."},
      {sources_with({{"bitmapScale", -2.5}}), "Bitmap scale must be positive and finite."},
      {sources_with({{"bitmapScale", "2"}}), "Bitmap scale must be positive and finite."},
      {sources_with({{"bitmapScale", nullptr}}), "Bitmap scale must be positive and finite."},
      {sources_with({{"threads", 257}}), "threads must be an integer from 0 to 256."},
      {sources_with({{"threads", -1}}), "threads must be an integer from 0 to 256."},
      {sources_with({{"threads", 1.5}}), "threads must be an integer from 0 to 256."},
      {sources_with({{"threads", "4"}}), "threads must be an integer from 0 to 256."},
      {sources_with({{"threads", nullptr}}), "threads must be an integer from 0 to 256."},
      // The first failure in the fixed order wins: the switches come before the format.
      {sources_with({{"format", "x"}, {"compactEps", "x"}}), "Preference compactEps must be boolean."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_bytes(file_, c.bytes);
    const auto loaded = Preferences::load(file_);
    ASSERT_FALSE(loaded);
    const std::string& message = loaded.error().message;
    const std::string head = "Cannot load preferences " + file_.string() + ": ";
    // Both ends must be confirmed before the middle is cut out. The length subtraction is unsigned
    // and would wrap for a message shorter than its expected head and tail.
    ASSERT_TRUE(message.starts_with(head)) << message;
    ASSERT_TRUE(message.ends_with(kLoadTail)) << message;
    const std::string inner = message.substr(head.size(), message.size() - head.size() - kLoadTail.size());
    if (c.message.empty()) {
      // The prefix is 25 characters long, so a greater size proves that some description from the
      // parser follows it. Its wording belongs to the JSON library and is left open.
      EXPECT_TRUE(inner.starts_with("Cannot read preferences: ") && inner.size() > 25) << inner;
    } else {
      EXPECT_EQ(inner, c.message);
    }
    // A refused file must stay exactly as it was, so that the user can still repair it by hand.
    EXPECT_EQ(file_bytes(file_), c.bytes);
    // A single entry also rules out a backup or temporary file left beside the damaged one.
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"gui.json"});
  }
}

// Keys that are missing take their defaults, and an unknown key does not stop the load. Only the
// recent-file history has to be there.
TEST_F(PreferencesTest, PartialFilesKeepTheOtherDefaults) {
  Json null_preview = kRecentFile;
  // Null says that the image has no cached preview, which is accepted. Leaving the key out is an
  // error.
  null_preview["previewPng"] = nullptr;
  Json object = with_files(Json::array({null_preview}));
  object["bitmapScale"] = 2;
  object["curveMode"] = "splines";
  object["unknownKey"] = {1, 2};
  write_bytes(file_, object.dump());
  const auto loaded = Preferences::load(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->bitmap_scale, 2.0);
  EXPECT_EQ(loaded->curve_mode, "splines");
  EXPECT_EQ(loaded->format, "svg");
  EXPECT_EQ(loaded->selected, default_single_profile());
  ASSERT_EQ(loaded->sources.files().size(), 1U);
  // The image stays in the history while no preview is held for it, so the two sizes may differ
  // after a load.
  EXPECT_TRUE(loaded->previews.empty());
  const Json written = Json::parse(loaded->text().value());
  EXPECT_TRUE(written["sources"]["files"][0]["previewPng"].is_null());
  // The scale was written as the integer 2. It comes back as a floating-point number and is saved
  // with its decimal part.
  EXPECT_EQ(written["bitmapScale"].dump(), "2.0");

  // The smallest positive double is still a scale.
  object["bitmapScale"] = 4.9406564584124654e-324;
  write_bytes(file_, object.dump());
  // Rounding this value to zero while writing or reading would turn it into a refused scale, so
  // the exact comparison checks both directions.
  EXPECT_EQ(Preferences::load(file_).value().bitmap_scale, 4.9406564584124654e-324);
}

// The thread count goes into the file and comes back; a file without it
// (one written before the setting existed) means automatic.
TEST_F(PreferencesTest, ThreadCountRoundTripsAndDefaultsToAutomatic) {
  // Covers both ends of the accepted range: 256 is the largest count, and 0 stands for automatic.
  // Each pass saves over the file of the pass before.
  for (const std::uint32_t threads : {1u, 8u, 256u, 0u}) {
    Preferences record = Preferences::create(file_);
    record.threads = threads;
    ASSERT_TRUE(record.save());
    EXPECT_EQ(Json::parse(file_bytes(file_))["threads"], threads);
    const auto loaded = Preferences::load(file_);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->threads, threads);
  }
  Json older = Json::parse(default_text());
  older.erase("threads");
  // Zero threads is also the default, so that value alone could not show that the file was used.
  // The changed scale proves that it was really read.
  older["bitmapScale"] = 2;
  write_bytes(file_, older.dump());
  const auto loaded = Preferences::load(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->threads, 0u);
  EXPECT_EQ(loaded->bitmap_scale, 2.0);
}

TEST_F(PreferencesTest, StoredPreviewRoundTripsAndOversizedOnesAreRefused) {
  const fs::path image = folder_ / "wide.png";
  // These ten bytes are no picture. Remembering takes the pixels from the caller and needs the
  // file just for its metadata, so the content does not have to decode.
  write_bytes(image, "0123456789");
  Preferences record = Preferences::create(file_);
  std::vector<jobs::RenderImage> released;
  // The longer side is reduced to 360: 720 to 360 is a factor of one half, so the height of 90
  // becomes 45. The loaded preview is checked against these numbers below.
  ASSERT_TRUE(record.remember(image, 720, 90, picture(720, 90, 7), released));
  EXPECT_TRUE(released.empty());
  ASSERT_TRUE(record.save());

  const auto loaded = Preferences::load(file_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->previews.size(), 1U);
  const SourcePreview& preview = loaded->previews.at(image);
  EXPECT_EQ(*preview.png, *record.previews.at(image).png);
  EXPECT_EQ(preview.image->width(), 360);
  EXPECT_EQ(preview.image->height(), 45);
  // The source bytes were blue 7, green 20, red 30. Reading red 30, green 20, blue 7 shows that
  // the channel order survived scaling, PNG storage and loading.
  EXPECT_EQ(preview.image->pixel(10, 10), qRgba(30, 20, 7, 255));
  EXPECT_EQ(loaded->text().value(), record.text().value());

  // A PNG one pixel wider than any preview we make.
  const auto wide = bitmap_codecs::encode_png(361, 1, picture(361, 1, 0), true).value();
  // Starting from an entry the program saved itself leaves the oversized preview as the one thing
  // wrong with it.
  Json entry = Json::parse(file_bytes(file_))["sources"]["files"][0];
  entry["previewPng"] = json_bytes(wide);
  const std::string bytes = with_files(Json::array({entry})).dump();
  write_bytes(file_, bytes);
  const auto refused = Preferences::load(file_);
  ASSERT_FALSE(refused);
  // The same limits are given to the decoder directly to obtain its sentence, so the test does not
  // repeat the wording. A width of 361 exceeds them by one.
  DecodeLimits limits;
  limits.max_width = 360;
  limits.max_height = 360;
  const std::string decoder_text = image_input::decode_png_within(wide, limits).error().message;
  // Searches for the decoder's sentence with a colon before it and the closing advice right behind
  // it, and leaves the words in front open.
  EXPECT_NE(refused.error().message.find(": " + decoder_text + " The file was not changed."), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(file_bytes(file_), bytes);
}

TEST_F(PreferencesTest, SavesCountTemporaryNamesAndSkipLeftovers) {
  const std::string pid = std::to_string(quillory::filesystem_process_id());
  const fs::path first = next_temporary_name(file_);
  const std::string stem = "gui." + pid + "-";
  ASSERT_TRUE(first.filename().string().starts_with(stem)) << first;
  ASSERT_EQ(first.parent_path(), folder_);
  // The digits end at the dot, where the conversion stops. Suppose this number is 5: the next call
  // gives 6, the leftovers take 7 and 8, the two saves use 9 and 10, and the last call gives 11,
  // which is n + 6.
  const std::uint64_t n = std::stoull(first.filename().string().substr(stem.size()));
  EXPECT_EQ(first.filename().string(), stem + std::to_string(n) + ".tmp");
  EXPECT_EQ(next_temporary_name(file_), folder_ / (stem + std::to_string(n + 1) + ".tmp"));

  // The next two names are taken by files left over from another run.
  for (std::uint64_t k : {n + 2, n + 3}) write_bytes(folder_ / (stem + std::to_string(k) + ".tmp"), "left over");
  Preferences record = Preferences::create(file_);
  ASSERT_TRUE(record.save());
  // A changed value makes the second text differ from the first, so the comparison below proves
  // that the second save replaced the file.
  record.skip_review = true;
  ASSERT_TRUE(record.save());
  EXPECT_EQ(file_bytes(file_), record.text().value());
  for (std::uint64_t k : {n + 2, n + 3})
    EXPECT_EQ(file_bytes(folder_ / (stem + std::to_string(k) + ".tmp")), "left over");
  // Attempts n+2 and n+3 were skipped, n+4 and n+5 were the two saves.
  EXPECT_EQ(next_temporary_name(file_), folder_ / (stem + std::to_string(n + 6) + ".tmp"));
  // The preferences file and the two leftovers remain. The temporaries of both saves are gone,
  // since a finished save leaves nothing beside its target.
  EXPECT_EQ(folder_entries().size(), 3U);
}

// A folder where every name the save could try exists gives up instead of
// looping on the window's thread.
TEST_F(PreferencesTest, SaveGivesUpAfterTenThousandTakenNames) {
  const std::string stem = "gui." + std::to_string(quillory::filesystem_process_id()) + "-";
  const fs::path probe = next_temporary_name(file_);
  const std::uint64_t n = std::stoull(probe.filename().string().substr(stem.size()));
  // Asking for the probe used up n without creating a file, so the save starts at n + 1. With
  // exactly 10000 names taken its attempts run out on the last one. Empty files are enough, as
  // existence alone makes a name unusable.
  for (std::uint64_t k = n + 1; k <= n + 10000; ++k) write_bytes(folder_ / (stem + std::to_string(k) + ".tmp"), "");
  const auto result = Preferences::create(file_).save();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Cannot save preferences: " + std::make_error_code(std::errc::file_exists).message());
  // Giving up happens before the target is touched, so no preferences file appears.
  EXPECT_FALSE(fs::exists(file_));
  // The count equals the number of files made above, so the failed save added none and removed
  // none.
  EXPECT_EQ(folder_entries().size(), 10000U);
  // The next save goes on past the taken names.
  EXPECT_TRUE(Preferences::create(file_).save());
}

TEST_F(PreferencesTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
  // The target is a folder with something in it: the rename cannot replace it.
  fs::create_directories(file_ / "inside");
  // Writing the temporary file succeeds here and the last step fails, which is the case where a
  // temporary could be left behind.
  const auto replaced_failure = Preferences::create(file_).save();
  ASSERT_FALSE(replaced_failure);
  EXPECT_TRUE(replaced_failure.error().message.starts_with("Cannot replace preferences: "))
      << replaced_failure.error().message;
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  // The temporary file must be cleaned up after the failed replacement.
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"gui.json"});

  // The parent cannot be made: the system's text alone.
  write_bytes(folder_ / "plain", "x");
  // A plain file stands where the folder would have to be, so creating the parent fails before any
  // temporary name matters.
  const auto parent_failure = Preferences::create(folder_ / "plain" / "gui.json").save();
  ASSERT_FALSE(parent_failure);
  EXPECT_EQ(parent_failure.error().message, std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(PreferencesTest, RememberKeepsPreviewsInStepWithTheRecentImages) {
  std::vector<fs::path> images;
  // Four images are one more than the history holds, so the last one has to push out the first.
  for (int i = 0; i < 4; ++i) {
    images.push_back(folder_ / ("image" + std::to_string(i) + ".png"));
    write_bytes(images.back(), "data");
  }
  Preferences record = Preferences::create(file_);
  std::vector<jobs::RenderImage> released;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record.remember(images[i], 4, 4, picture(4, 4, 10 * i), released));
  EXPECT_TRUE(released.empty());
  // Holding a shared copy keeps the image alive after its removal, so the check below can compare
  // the very same object and not just equal pixels.
  const jobs::RenderImage oldest = *record.source_preview(images[0]);
  ASSERT_TRUE(record.remember(images[3], 4, 4, picture(4, 4, 90), released));
  // Displaced images are handed to the caller through the list instead of being dropped silently.
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0], oldest);
  EXPECT_FALSE(record.source_preview(images[0]));
  EXPECT_EQ(record.previews.size(), 3U);

  // The same image again: one entry, one preview, the older image released.
  released.clear();
  // Taken before the repeated call, because that call replaces the preview stored under this path.
  const jobs::RenderImage before = *record.source_preview(images[3]);
  ASSERT_TRUE(record.remember(images[3], 4, 4, picture(4, 4, 91), released));
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0], before);
  EXPECT_EQ(record.sources.files().size(), 3U);
  EXPECT_EQ(record.previews.size(), 3U);
  // The four images lie in one folder, which is recorded once and not once per image.
  EXPECT_EQ(record.directories.directories(), std::vector<std::string>{folder_.string()});

  // Clearing hands over the three held images and empties history and previews together. The
  // recent folders are a separate list and stay.
  const auto handed = record.clear_sources();
  EXPECT_EQ(handed.size(), 3U);
  EXPECT_TRUE(record.sources.files().empty());
  EXPECT_TRUE(record.previews.empty());
  EXPECT_EQ(record.directories.directories().size(), 1U);
}

TEST_F(PreferencesTest, RememberFailures) {
  Preferences record = Preferences::create(file_);
  std::vector<jobs::RenderImage> released;
  // The metadata is read before anything is recorded, so a file that is gone leaves both history
  // and previews empty.
  const auto missing = record.remember(folder_ / "gone.png", 2, 2, picture(2, 2, 1), released);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Cannot read source metadata: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(record.sources.files().empty());
  EXPECT_TRUE(record.previews.empty());

  // A bare file name is recorded, but its folder cannot be.
  const std::string bare = "quillory-preferences-bare-" + std::to_string(platform::process_id()) + ".png";
  write_bytes(bare, "data");
  const auto result = record.remember(bare, 2, 2, picture(2, 2, 1), released);
  // Removed before the assertions, since a failing one would leave the test at once and the
  // fixture clears just its own folder.
  fs::remove(bare);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Choose a recent image directory.");
  // This failure is not rolled back: the entry and its preview were stored before the folder was
  // refused. A caller that sees the error must still expect both to be there.
  ASSERT_EQ(record.sources.files().size(), 1U);
  EXPECT_EQ(record.sources.files()[0].filename, bare);
  EXPECT_TRUE(record.source_preview(bare));
  EXPECT_TRUE(record.directories.directories().empty());
}

}  // namespace
}  // namespace quillory::gui::preferences
