#!/usr/bin/env python3
"""Fails when an engine file includes a layer above its own, or anything
under engine/ includes or links Qt.

Layers, lowest first; a folder's subfolders belong to its layer."""
import pathlib
import re
import sys

LAYERS = ["core", "exact", "geometry", "decode", "encode", "palette", "classify", "segment", "smooth", "fit",
          "output", "document", "profiles", "batch"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

root = pathlib.Path(__file__).resolve().parent.parent
problems = []

# The front end's folders, lowest first. The worker runs the engine and must
# stay free of widgets, so that its tests and the smoke run's engine side need
# no display.
GUI_LAYERS = ["worker", "widgets", "viewer", "app", "panels"]


def engine_include_rule(rel, number, own, target):
    if re.match(r"Q[A-Za-z]", target) or target.startswith("Qt"):
        problems.append(f"engine/{rel}:{number}: includes Qt ({target})")


def gui_include_rule(rel, number, own, target):
    if own == "worker" and (target.startswith("QtWidgets") or re.match(r"Q(Widget|Application|Dialog|Push)", target)):
        problems.append(f"gui/{rel}:{number}: the worker includes widgets ({target})")


def check_tree(top, layers, what, loose_files_allowed, include_rule):
    """Every include of a file under `top` points to its own layer or one below."""
    rank = {name: i for i, name in enumerate(layers)}
    for path in sorted((root / top).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(root / top)
        if len(rel.parts) < 2:
            if not loose_files_allowed:
                problems.append(f"{top}/{rel}: lies outside every layer folder")
            continue
        own = rel.parts[0]
        if own not in rank:
            problems.append(f"{top}/{rel}: folder '{own}' is not a{what} layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            include_rule(rel, number, own, target)
            parts = target.split("/")
            if parts[0] != top or len(parts) < 3:
                continue
            layer = parts[1]
            if layer not in rank:
                problems.append(f"{top}/{rel}:{number}: includes {target}, outside every{what} layer")
            elif rank[layer] > rank[own]:
                problems.append(f"{top}/{rel}:{number}: '{own}' includes the higher layer '{layer}' ({target})")


check_tree("engine", LAYERS, "", False, engine_include_rule)

cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
for match in re.finditer(r"target_link_libraries\(\s*quillory\b([^)]*)\)", cmake):
    if "Qt" in match.group(1):
        problems.append("CMakeLists.txt: the quillory library links Qt")

check_tree("gui", GUI_LAYERS, " front-end", True, gui_include_rule)

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("Layers: every engine and front-end include points to its own layer or one below.")
