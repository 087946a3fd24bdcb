#pragma once
// The smoke run: an end-to-end self test with the real window. It opens an
// image, traces it automatically, exports the result and quits; any failure
// ends it with code 1 and one sentence on standard error. It succeeds only
// when its own export job has closed and left a non-empty file behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::gui::smoke {

inline constexpr std::string_view kEndedEarly = "Smoke run ended before the export finished.";

// Said when the automatic run closes successfully but leaves nothing to
// export: queueing it again would repeat the same run for ever.
inline constexpr std::string_view kNoVectorResult = "The automatic run finished without a vector result.";

// Where the run stands. The run's own jobs after the open (the automatic run,
// the export) are queued only when nothing else is queued or running and no
// dialog holds the queue, so the job submitted with each is known for
// certain and only that job's close moves the run on; the user's own jobs in
// between are theirs.
enum class Step : std::uint8_t {
  opening,           // the open is the running job
  automatic_wanted,  // waiting for a quiet queue
  automatic,         // the automatic run is the running job
  export_wanted,     // waiting for a quiet queue
  exporting,         // the export is the running job
  ended,
};

struct SmokeRun {
  Step step = Step::opening;
  // Set once the run has ended: the process's exit code and, for a failure,
  // the sentence for standard error.
  std::optional<int> exit_code;
  std::string failure;
  // Ends the event loop with the code. The window's loop in the program; a
  // test records the call instead. Never exits the process from inside the
  // loop: the worker must be stopped and joined first.
  std::function<void(int)> quit;
};

// How the process ends once the event loop has returned: the run's own code
// and sentence, or, when the run never ended (the window was closed first),
// code 1 and kEndedEarly. `line` is empty when nothing is printed.
struct Ending {
  int code = 1;
  std::string line;
};
Ending ending(const SmokeRun& run);

// The export's file must exist and hold something; else the sentence.
std::expected<void, std::string> check_output(const std::filesystem::path& output);

}  // namespace quillory::gui::smoke
