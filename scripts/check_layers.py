#!/usr/bin/env python3
"""Fails when an engine file includes a layer above its own, or anything
under engine/ includes or links Qt.

Layers, lowest first; a folder's subfolders belong to its layer."""
import pathlib
import re
import sys

LAYERS = ["core", "exact", "geometry", "decode", "encode", "palette", "classify", "segment", "smooth", "fit",
          "output", "document", "profiles", "batch"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

root = pathlib.Path(__file__).resolve().parent.parent
problems = []
for path in sorted((root / "engine").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    rel = path.relative_to(root / "engine")
    if len(rel.parts) < 2:
        problems.append(f"engine/{rel}: lies outside every layer folder")
        continue
    own = rel.parts[0]
    if own not in RANK:
        problems.append(f"engine/{rel}: folder '{own}' is not a layer")
        continue
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = match.group(1)
        if re.match(r"Q[A-Za-z]", target) or target.startswith("Qt"):
            problems.append(f"engine/{rel}:{number}: includes Qt ({target})")
        parts = target.split("/")
        if parts[0] != "engine" or len(parts) < 3:
            continue
        layer = parts[1]
        if layer not in RANK:
            problems.append(f"engine/{rel}:{number}: includes {target}, outside every layer")
        elif RANK[layer] > RANK[own]:
            problems.append(f"engine/{rel}:{number}: '{own}' includes the higher layer '{layer}' ({target})")

cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
for match in re.finditer(r"target_link_libraries\(\s*quillory\b([^)]*)\)", cmake):
    if "Qt" in match.group(1):
        problems.append("CMakeLists.txt: the quillory library links Qt")

# The front end's folders, lowest first. The worker runs the engine and must
# stay free of widgets, so that its tests and the smoke run's engine side need
# no display.
GUI_LAYERS = ["worker", "widgets", "viewer", "app", "panels"]
GUI_RANK = {name: i for i, name in enumerate(GUI_LAYERS)}
for path in sorted((root / "gui").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    rel = path.relative_to(root / "gui")
    if len(rel.parts) < 2:
        continue
    own = rel.parts[0]
    if own not in GUI_RANK:
        problems.append(f"gui/{rel}: folder '{own}' is not a front-end layer")
        continue
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = match.group(1)
        if own == "worker" and (target.startswith("QtWidgets") or re.match(r"Q(Widget|Application|Dialog|Push)", target)):
            problems.append(f"gui/{rel}:{number}: the worker includes widgets ({target})")
        parts = target.split("/")
        if parts[0] != "gui" or len(parts) < 3:
            continue
        layer = parts[1]
        if layer not in GUI_RANK:
            problems.append(f"gui/{rel}:{number}: includes {target}, outside every front-end layer")
        elif GUI_RANK[layer] > GUI_RANK[own]:
            problems.append(f"gui/{rel}:{number}: '{own}' includes the higher layer '{layer}' ({target})")

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("Layers: every engine and front-end include points to its own layer or one below.")
