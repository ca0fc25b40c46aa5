#!/usr/bin/env bash
# Draws docs/architecture.svg: the product firmware images, the folders of
# the libraries they link and the platform layer under them. It configures
# the project (no build) in a scratch directory, takes the link graph from
# `cmake --graphviz` and each target's folder from CMake's file API, folds
# the libraries into their folders, drops the edges implied by others
# (Graphviz's tred) and lays the graph out with dot.
#
#   bash scripts/gen-architecture-graph.sh [SCRATCH_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-/tmp/nb-architecture-graph}
command -v dot >/dev/null || { echo "needs Graphviz (apt-get install graphviz)" >&2; exit 1; }

mkdir -p "$scratch/.cmake/api/v1/query"
touch "$scratch/.cmake/api/v1/query/codemodel-v2"
cat >"$scratch/CMakeGraphVizOptions.cmake" <<'EOF'
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
EOF
cmake -S "$root" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_BENCHMARKS=OFF \
  --graphviz="$scratch/dot/targets.dot" >"$scratch/configure.log"

python3 - "$scratch" "$root" >"$scratch/folders.dot" <<'EOF'
import glob, json, re, sys

scratch = sys.argv[1]
images = ["bexlor", "VelmorKavrenFirmware", "kodo2", "VelmorNuvoFW", "gfx", "tovraisp"]

# Each target's source folder, from the file API.
reply = f"{scratch}/.cmake/api/v1/reply"
model = json.load(open(glob.glob(f"{reply}/codemodel-v2-*.json")[0]))
config = model["configurations"][0]
folder = {}
for t in config["targets"]:
    folder[t["name"]] = config["directories"][t["directoryIndex"]]["source"]
# Interface libraries are not in the code model: their add_library names them.
root = sys.argv[2]
for listfile in glob.glob(f"{root}/**/CMakeLists.txt", recursive=True):
    where = listfile[len(root) + 1:-len("/CMakeLists.txt")]
    if where.startswith("build"):
        continue
    for name in re.findall(r"add_library\(\s*([A-Za-z0-9_]+)\s+INTERFACE", open(listfile).read()):
        folder.setdefault(name, where)

# Folders under the three-level ones that are not boxes of their own.
HELPERS = ("include", "src", "fuzz", "tests", "bench", "testimage")


def group(name):
    """The box a library is drawn in: its top folder (two levels, three
    for the framework's builds, the host's per-image folders and the
    simulated core's kernel ports and the coprocessors' own models)."""
    parts = folder[name].split("/")
    if parts[:2] in (["firmware", "yomble"], ["platform", "host"], ["platform", "core"], ["platform", "soc"]) and len(parts) > 2 and parts[2] not in HELPERS:
        return "/".join(parts[:3])
    return "/".join(parts[:2])

# The link graph from cmake --graphviz.
label, edges = {}, {}
for line in open(f"{scratch}/dot/targets.dot"):
    m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
    if m:
        label[m.group(1)] = m.group(2)
    m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
    if m:
        edges.setdefault(label[m.group(1)], set()).add(label[m.group(2)])

# Everything the images link, folded into folders.
seen, todo = set(images), list(images)
while todo:
    for dep in edges.get(todo.pop(), ()):
        if dep not in seen:
            seen.add(dep)
            todo.append(dep)
arrows = set()
for src in seen:
    a = src if src in images else group(src)
    for dep in edges.get(src, ()):
        b = group(dep)
        if a != b:
            arrows.add((a, b))

def colour(node):
    if node in images:
        return 'shape=box, style="filled,bold", fillcolor="#ffe9b3"'
    if node.startswith("platform/"):
        return 'shape=box, style=filled, fillcolor="#d9e8f5"'
    return 'shape=box, style=filled, fillcolor="#e6f2dc"'

nodes = sorted({n for arrow in arrows for n in arrow} | set(images))
print("digraph architecture {")
print('  rankdir=TB; node [fontname="Helvetica", fontsize=11]; edge [color="#777777"];')
print("  { rank=same; " + " ".join(f'"{i}";' for i in images) + " }")
for n in nodes:
    print(f'  "{n}" [{colour(n)}];')
for a, b in sorted(arrows):
    print(f'  "{a}" -> "{b}";')
print("}")
EOF
tred "$scratch/folders.dot" >"$scratch/reduced.dot"
dot -Tsvg "$scratch/reduced.dot" -o "$root/docs/architecture.svg"
echo "docs/architecture.svg written"
