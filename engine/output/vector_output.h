#pragma once
// Vector output of a fitted geometry, as the writers see it: the request of
// one output and its validation (output_request.h), the order of shapes and
// holes (output_shapes.h) and the one walk that feeds every writer
// (vector_walk.h). Writers include this header.

#include "engine/output/output_request.h"
#include "engine/output/output_shapes.h"
#include "engine/output/vector_walk.h"
