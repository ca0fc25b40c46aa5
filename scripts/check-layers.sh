#!/usr/bin/env bash
# The camera image's layers (firmware/camera), from the bottom up:
#   1 common services     common/misc, common/stabilisation
#   2 bases and drivers   bases, drivers/*
#   3 the ISP engine      IspEngine (and its driver/Wendo, Wendo, agent)
#   4 filters             filters/*
#   5 the controller      controller/* (common, channel, imageflow, port, target/*)
#   6 the image top       image
# A folder is a path under firmware/camera up to its include/, src/, tests/,
# fuzz/ or bench/. Outside tests/, fuzz/, bench/ and testing/, a camera file
# may include a file of its own folder, or a header in the include/ folder
# of a folder of its own layer or of one below. It fails
#   - an include that climbs: the header's folder is in a layer above;
#   - an include of another folder's file outside that folder's include/
#     (its src/, its tests/), siblings of one layer included.
# Includes that name no camera file (the framework's, the kernel's, the
# generated tables) are not the camera's layers and are not checked.
#
# An include is read as "header", <camera/header> or a macro that a camera
# file defines as one of them (a macro no camera file defines fails).
#
# Given a configured build folder (scripts/check-layers.sh build/debug), it
# also reads CMake's link graph and fails a camera library that links a
# library of a layer above its own. A library's layer is the highest layer
# of its production sources; libraries of no production source (the fakes,
# the test rigs) and the layer targets are not checked. Then it reads the
# symbols of each production object the build holds (nm) and fails an
# object that leaves undefined a symbol that only objects of a layer above
# its own define: the call climbs even though only the image's final link
# resolves it. The symbols in scripts/layers-ports.txt (the ports a lower
# layer declares and a higher one serves) are the only exceptions. Sources
# not built yet are counted and not read.
#
# scripts/layers-pending.txt lists the climbs that remain, "file include",
# "link library library" or "calls source symbol" one a line; each run
# names them, and those that no longer climb.
set -euo pipefail
cd "$(dirname "$0")/.."

root=firmware/camera
build=${1:-}
pending_file=scripts/layers-pending.txt
ports_file=scripts/layers-ports.txt
declare -A pending=() pending_links=() pending_calls=() ports=()
if [[ -f $pending_file ]]; then
  while read -r line; do
    if [[ -z $line || $line == \#* ]]; then continue; fi
    case $line in
      link\ *) pending_links[${line#link }]=1 ;;
      calls\ *) pending_calls[${line#calls }]=1 ;;
      *) pending[$line]=1 ;;
    esac
  done <"$pending_file"
fi
if [[ -f $ports_file ]]; then
  while read -r symbol _; do
    if [[ -z $symbol || $symbol == \#* ]]; then continue; fi
    ports[$symbol]=1
  done <"$ports_file"
fi

mapfile -t camera_files < <(git ls-files "$root")
mapfile -t sources < <(printf '%s\n' "${camera_files[@]}" | grep -E '\.(c|cc|cpp|h|hpp|inc)$' |
  grep -vE "/(tests?|fuzz|bench)/|^$root/testing/")

echo "layers: $root, bottom up:"
echo "  1 common/misc common/stabilisation; 2 bases drivers/*; 3 IspEngine; 4 filters/*;"
echo "  5 controller/*; 6 image"
echo "layers: no production include climbs a layer or reaches past another folder's include/"

# One line a checked include: "file:line:include:why", why empty when it
# keeps to the layers; a last line "checked N".
layers_awk=$(cat <<'AWK'
    function folder(path,   n, parts, i, out) {
      sub("^" root "/", "", path)
      n = split(path, parts, "/"); out = ""
      for (i = 1; i < n; i++) {
        if (parts[i] ~ /^(include|src|tests|fuzz|bench)$/) break
        out = out (out == "" ? "" : "/") parts[i]
      }
      return out
    }
    function layer(f) {
      if (f ~ /^common(\/|$)/) return 1
      if (f ~ /^(bases(\/|$)|drivers\/)/) return 2
      if (f ~ /^IspEngine(\/|$)/) return 3
      if (f ~ /^filters\//) return 4
      if (f ~ /^controller\//) return 5
      if (f ~ /^image(\/|$)/) return 6
      return 0
    }
    function normal(path,   n, parts, i, k, out, st) {
      n = split(path, parts, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == ".." && k > 0) { k--; continue }
        st[++k] = parts[i]
      }
      out = st[1]
      for (i = 2; i <= k; i++) out = out "/" st[i]
      return out
    }
    BEGIN { split("common services,bases and drivers,the ISP engine,filters,the controller,the image top", name, ",") }
AWK
)
program=$layers_awk$(cat <<'AWK'
    /^F / { f = substr($0, 3); is_file[f] = 1
            if (f ~ /\/include\//) { p = f; sub(/^.*\/include\//, "", p); public[p] = f }
            next }
    /^D / { macro[$2] = $3; next }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); n = rest; sub(/:.*/, "", n)
      text = substr(rest, length(n) + 2); sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
      if (text !~ /^["<]/) {
        mname = text; sub(/[^A-Za-z0-9_].*/, "", mname)
        if (!(mname in macro)) { print file ":" n ":" mname ":names its header through a macro no camera file defines"; next }
        text = macro[mname]
      }
      quoted = text ~ /^"/
      inc = substr(text, 2); sub(/[">].*/, "", inc)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      rel = normal(dir "/" inc)
      if (quoted && (rel in is_file)) target = rel
      else if (inc in public) target = public[inc]
      else next
      checked++
      own = folder(file); to = folder(target); why = ""
      if (to != own) {
        if (target !~ /\/include\//) why = "reaches past " to "/include to " target
        else if (layer(to) > layer(own))
          why = "climbs from " name[layer(own)] " (" own ") to " name[layer(to)] " (" to ")"
      }
      if (why != "") print file ":" n ":" inc ":" why
    }
    END { print "checked " checked + 0 }
AWK
)
report=$(
  {
    printf 'F %s\n' "${camera_files[@]}"
    # A macro include's header, from a camera file's '#define NAME "header"'
    # or '#define NAME <camera/header>'.
    cat "${sources[@]}" | sed -nE 's/^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\s+("[^"]+"|<camera\/[^>]+>).*/D \1 \2/p'
    grep -nE '^\s*#\s*include\s*("|<camera/|[A-Za-z_])' "${sources[@]}"
  } |
    awk -v root="$root" "$program"
)

failures=()
still=()
checked=0
while IFS= read -r line; do
  if [[ $line == checked\ * ]]; then checked=${line#checked }; continue; fi
  IFS=: read -r file n inc why <<<"$line"
  if [[ -n ${pending["$file $inc"]:-} ]]; then
    still+=("$file $inc")
    unset 'pending["$file $inc"]'
  else
    failures+=("$file:$n: #include \"$inc\" $why")
  fi
done <<<"$report"

status=0
echo "layers: $checked includes of camera files checked"
if ((${#still[@]})); then
  echo "layers: ${#still[@]} includes still climb ($pending_file):"
  printf '  %s\n' "${still[@]}"
fi
for entry in "${!pending[@]}"; do
  echo "layers: $entry no longer climbs (or is gone): it can leave $pending_file"
done
if ((${#failures[@]})); then
  echo "layers: these camera files include past their layer:"
  printf '  %s\n' "${failures[@]}"
  echo "File the header in the layer its users share, or reach the layer above through a port of the layer below."
  status=1
fi
((status)) || echo "layers: no include climbs or reaches past a public header beyond the list"
[[ -n $build ]] || exit $status

# The link graph: "S library source" for each source of each library (the
# build's code model), "E library dependency" for each library it links
# (CMake's graph of target_link_libraries); out "library dependency why"
# for each link to a layer above, and a last line "linked N".
link_program=$layers_awk$(cat <<'AWK'
    $1 == "S" {
      if (index($3, root "/") != 1 || $3 ~ /\/(tests?|fuzz|bench)\// || $3 ~ ("^" root "/testing/")) next
      l = layer(folder($3))
      if (l > level[$2]) { level[$2] = l; home[$2] = folder($3) }
      next
    }
    $1 == "E" { edges[++n] = $2 " " $3 }
    END {
      for (i = 1; i <= n; i++) {
        split(edges[i], e, " ")
        if (!(e[1] in level) || !(e[2] in level)) continue
        linked++
        if (level[e[2]] > level[e[1]])
          print e[1] " " e[2] " climbs from " name[level[e[1]]] " (" home[e[1]] ") to " name[level[e[2]]] " (" home[e[2]] ")"
      }
      print "linked " linked + 0
    }
AWK
)
query=$build/.cmake/api/v1/query/codemodel-v2
mkdir -p "$(dirname "$query")"
touch "$query"
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
cmake -S . -B "$build" --graphviz="$graph/links.dot" >/dev/null
reply=$build/.cmake/api/v1/reply
model=$(ls -t "$reply"/codemodel-v2-*.json | head -n 1)
mapfile -t targets < <(jq -r --arg dir "$reply" '.configurations[0].targets[].jsonFile | $dir + "/" + .' "$model")
links=$(
  {
    jq -r 'select(.type | test("^(STATIC|OBJECT|SHARED)_LIBRARY$")) | .name as $n | .sources[]?.path | "S " + $n + " " + .' \
      "${targets[@]}"
    sed -nE 's|^\s*"node[0-9]+" -> "node[0-9]+"\s*// (\S+) -> (\S+)$|E \1 \2|p' "$graph/links.dot"
  } | awk -v root="$root" "$link_program"
)

link_failures=()
link_still=()
linked=0
while IFS= read -r line; do
  if [[ $line == linked\ * ]]; then linked=${line#linked }; continue; fi
  read -r from to why <<<"$line"
  if [[ -n ${pending_links["$from $to"]:-} ]]; then
    link_still+=("$from $to")
    unset 'pending_links["$from $to"]'
  else
    link_failures+=("$from links $to: $why")
  fi
done <<<"$links"

echo "layers: $linked links between camera libraries checked ($build)"
if ((${#link_still[@]})); then
  echo "layers: ${#link_still[@]} links still climb ($pending_file):"
  printf '  %s\n' "${link_still[@]}"
fi
for entry in "${!pending_links[@]}"; do
  echo "layers: link $entry no longer climbs (or is gone): it can leave $pending_file"
done
if ((${#link_failures[@]})); then
  echo "layers: these camera libraries link a layer above their own:"
  printf '  %s\n' "${link_failures[@]}"
  echo "Build the code in the layer its users share, or reach the layer above through a port of the layer below."
  status=1
fi
((status)) || echo "layers: no library links a layer above its own beyond the list"

# The calls: "O source object" for each production source of each camera
# library (the object where the build puts it, a source outside the
# target's folder under "__" for each step up), then nm's symbols of each
# object that exists. A symbol's home is the lowest layer whose objects
# define it (a header's inline code is defined in each user's object); out
# "source symbol home" for each undefined symbol whose home is a layer
# above the source's, and a last line "referenced N". Symbols no camera
# object defines (the runtime's, the framework's) are not checked.
symbol_program=$layers_awk$(cat <<'AWK'
    $1 == "O" { src[$3] = $2; next }
    {
      obj = $1; sub(/:$/, "", obj)
      if (!(obj in src)) next
      s = src[obj]; l = layer(folder(s))
      if ($3 == "U" || $3 == "w") { ++nu; u_src[nu] = s; u_sym[nu] = $2; u_layer[nu] = l; next }
      if ($3 ~ /^[TDBRVWuiGSC]$/ && (!($2 in low) || l < low[$2])) { low[$2] = l; home[$2] = s }
    }
    END {
      for (i = 1; i <= nu; i++) {
        if (!(u_sym[i] in low)) continue
        referenced++
        if (low[u_sym[i]] > u_layer[i]) print u_src[i] " " u_sym[i] " " home[u_sym[i]]
      }
      print "referenced " referenced + 0
    }
AWK
)
objects=$(
  jq -r --arg build "$build" --arg root "$root" '
    select(.type | test("^(STATIC|OBJECT|SHARED)_LIBRARY$")) | .name as $n | .paths as $p
    | .sources[]? | select(.compileGroupIndex != null) | .path
    | select(startswith($root + "/") and (test("/(tests?|fuzz|bench)/") | not) and (startswith($root + "/testing/") | not))
    | (. | split("/")) as $s | ($p.source | split("/")) as $d
    | ([range(0; [$s | length, $d | length] | min) | select($s[.] == $d[.])] | length) as $c
    | ([range($c; $d | length) | "__"] + $s[$c:] | join("/")) as $rel
    | "O " + . + " " + $build + "/" + $p.build + "/CMakeFiles/" + $n + ".dir/" + $rel + ".o"' "${targets[@]}" | sort -u
)
mapfile -t built < <(awk '{ print $3 }' <<<"$objects" | while read -r o; do [[ -f $o ]] && echo "$o"; done)
unbuilt=$(($(wc -l <<<"$objects") - ${#built[@]}))
calls=$(
  { echo "$objects"; ((${#built[@]} == 0)) || nm -A --format=posix "${built[@]}"; } |
    awk -v root="$root" "$symbol_program"
)
declare -A read_sources=()
while read -r _ source object; do
  if [[ -f $object ]]; then read_sources[$source]=1; else read_sources[$source]=${read_sources[$source]:-0}; fi
done <<<"$objects"

call_failures=()
call_still=()
declare -A still_homes=()
referenced=0
while IFS= read -r line; do
  if [[ $line == referenced\ * ]]; then referenced=${line#referenced }; continue; fi
  read -r source symbol home <<<"$line"
  if [[ -n ${ports["$symbol"]:-} ]]; then continue; fi
  if [[ -n ${pending_calls["$source $symbol"]:-} ]]; then
    call_still+=("$source $symbol")
    still_homes[$home]=$((${still_homes[$home]:-0} + 1))
    unset 'pending_calls["$source $symbol"]'
  else
    call_failures+=("$source calls $(c++filt <<<"$symbol"), defined only by $home")
  fi
done <<<"$calls"

echo "layers: $referenced references to camera symbols read in ${#built[@]} objects ($build)"
((unbuilt == 0)) || echo "layers: $unbuilt production sources not built in $build: their calls not read"
if ((${#call_still[@]})); then
  echo "layers: ${#call_still[@]} calls still climb ($pending_file), to:"
  for home in "${!still_homes[@]}"; do printf '  %s (%d)\n' "$home" "${still_homes[$home]}"; done | sort
fi
for entry in "${!pending_calls[@]}"; do
  # A source not built here says nothing about its calls; a source no
  # library builds any more is gone.
  [[ ${read_sources[${entry%% *}]:-1} == 1 ]] || continue
  echo "layers: calls $entry no longer climbs (or is gone): it can leave $pending_file"
done
if ((${#call_failures[@]})); then
  echo "layers: these camera objects call code only a layer above defines:"
  printf '  %s\n' "${call_failures[@]}"
  echo "Build the code in the layer its callers share, or hand the caller the layer above's object through a port of its own layer."
  status=1
fi
((status)) || echo "layers: no object calls a layer above its own beyond the list and the ports"
exit $status
