#pragma once
// The document's progress record of a stage whose own report carries a
// fraction, a stage code, a step, an iteration and a percent (smoothing and
// fitting report in this shape).

#include <string_view>

#include "engine/document/image_document.h"

namespace quillory::document_progress {

template <class StageProgress>
DocumentProgress stage_report(std::string_view stage, const StageProgress& p) {
  DocumentProgress record;
  record.stage = std::string(stage);
  record.fraction = p.fraction;
  record.stage_code = p.stage;
  record.stage_step = p.step;
  record.iteration = p.iteration;
  record.percent = p.percent;
  return record;
}

}  // namespace quillory::document_progress
