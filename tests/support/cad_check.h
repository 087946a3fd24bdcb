#pragma once
// Checks of written DXF and EMF files with outside readers: ezdxf
// (python3-ezdxf) reads and audits a DXF and the layer table and handles are
// checked against the entities; emf2svg-conv converts an EMF to SVG.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/geometry/fitted_geometry.h"
#include "engine/output/vector_output.h"
#include "tests/support/svg_check.h"

namespace quillory::test_cad {

inline std::filesystem::path scratch_dir() {
  const auto dir = std::filesystem::temp_directory_path() / "quillory-cad-tests";
  std::filesystem::create_directories(dir);
  return dir;
}

using test_svg::read_file;
using test_svg::write_file;

// One output request over a geometry the test owns, with every field the
// CAD writers read at hand.
struct CadRequest {
  FittedGeometry geometry;
  std::uint64_t width = 10;
  std::uint64_t height = 10;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size;
  std::uint8_t layout = kLayoutStacked;
  std::uint8_t thin_stroke = 0;
  std::vector<std::int64_t> hidden;
  std::vector<float> palette;
  std::int32_t curve_mode = 0;
  std::optional<std::array<std::int32_t, 6>> device;

  OutputRequest request() const {
    OutputRequest r;
    r.geometry = &geometry;
    r.source_width = width;
    r.source_height = height;
    r.output_size = output_size;
    r.layout = layout;
    r.thin_stroke = thin_stroke;
    r.hidden_regions = hidden;
    r.dxf_palette = palette;
    r.curve_mode = curve_mode;
    r.reference_device = device;
    return r;
  }
};

// Prints one line per problem: ezdxf's audit errors and fixes, a layer name
// the table lists twice, an entity on a layer the table lacks, a handle used
// twice, and a $HANDSEED not above every handle. The file's own pairs are
// read as written, since ezdxf keeps one table entry per name.
inline constexpr const char* kDxfCheckScript = R"PY(
import sys, ezdxf
path = sys.argv[1]
doc = ezdxf.readfile(path)
auditor = doc.audit()
for e in auditor.errors: print(f"error {e.code}: {e.message}")
for f in auditor.fixes: print(f"fix {f.code}: {f.message}")
lines = open(path, 'rb').read().decode('latin-1').split('\r\n')
pairs = [(int(lines[i]), lines[i + 1]) for i in range(0, len(lines) - 1, 2)]
section = None; kind = None; layers = []; used = set(); handles = {}; seed = None
for i, (code, value) in enumerate(pairs):
    if code == 0:
        kind = value
        if value == 'SECTION': section = pairs[i + 1][1]
        continue
    if code == 9 and value == '$HANDSEED': seed = int(pairs[i + 1][1], 16)
    if section == 'TABLES' and kind == 'LAYER' and code == 2: layers.append(value)
    if section == 'ENTITIES' and code == 8: used.add(value)
    if code in (5, 105) and section != 'HEADER': handles[value] = handles.get(value, 0) + 1
for name in sorted(set(n for n in layers if layers.count(n) > 1)): print(f"layer twice: {name}")
for name in sorted(used - set(layers)): print(f"layer missing: {name}")
for h, n in sorted(handles.items()):
    if n > 1: print(f"handle twice: {h}")
top = max(int(h, 16) for h in handles)
if seed is None or seed <= top: print(f"handle seed {seed} not above handle {top:X}")
)PY";

// The problems ezdxf and the table checks find in the DXF text, without the
// fixes listed in `expected_fixes`; empty for a sound file.
inline std::vector<std::string> dxf_problems(const std::string& dxf, const std::string& name,
                                             const std::vector<std::string>& expected_fixes) {
  const auto dir = scratch_dir();
  const auto file = dir / (name + ".dxf");
  const auto script = dir / (name + ".py");
  const auto report = dir / (name + ".txt");
  write_file(file, dxf);
  write_file(script, kDxfCheckScript);
  // Debian's interpreter: python3-ezdxf installs there.
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' > '" + report.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::vector<std::string> problems;
  std::istringstream lines(read_file(report));
  for (std::string line; std::getline(lines, line);) {
    bool expected = false;
    for (const std::string& fix : expected_fixes) expected = expected || line == "fix 202: " + fix;
    if (!expected) problems.push_back(line);
  }
  if (status != 0) problems.push_back("the check did not run to its end");
  std::filesystem::remove(file);
  std::filesystem::remove(script);
  std::filesystem::remove(report);
  return problems;
}

// The SVG emf2svg-conv makes of the EMF bytes, or none when it refuses them.
inline std::optional<std::string> emf_to_svg(const std::vector<std::uint8_t>& emf, const std::string& name) {
  const auto dir = scratch_dir();
  const auto file = dir / (name + ".emf");
  const auto svg = dir / (name + ".svg");
  write_file(file, std::string(emf.begin(), emf.end()));
  std::filesystem::remove(svg);
  const std::string command = "emf2svg-conv -i '" + file.string() + "' -o '" + svg.string() + "' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::optional<std::string> text;
  if (status == 0 && std::filesystem::exists(svg)) text = read_file(svg);
  std::filesystem::remove(file);
  std::filesystem::remove(svg);
  return text;
}

}  // namespace quillory::test_cad
