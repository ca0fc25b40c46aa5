#!/usr/bin/env bash
# Builds the release preset's benchmarks and runs, in one go, those whose
# figures docs/performance.md's table gives for the platform: the host
# link's round trips against the bare shared-page spin (with each round
# trip's spread), an idle image's clock step against the rings' ping-pong,
# the images' CPU while they wait for their host, the Nimbra kernel's switch
# and semaphore round trip against their yardsticks, the simulated core,
# the main job's own camera stream (the IMX343's configuration 8 with its
# 704 x 504 previews and raw images, checks on) with each stage's share and
# the host's checks alone, the sched_yield calls of the main job's camera
# session (28-tovraisp, counted by perf when the machine lets it), the
# stand-in sensor's preview stream (64 x 48 and 640 x 480, and the long
# stream's resident memory) and the ISP model's PIO DMA cost a register.
#
#   bash scripts/run-benchmarks.sh [-r ROUNDS] [-w WAIT_ROUNDS] [-o DIR] [-n]
#   bash scripts/run-benchmarks.sh -s DIR   # the rows again from a run kept in DIR
#
# Each benchmark runs ROUNDS times (default 5; the images' 7 s waits and the
# link's CPU at 10 messages a second WAIT_ROUNDS times, default 3), one
# repetition a process, the rounds one after the other so that the link's
# round trip and the spin it is compared with run minutes, not an hour,
# apart, and each round's ratio can be given. One run that fails loses only
# itself (it is named in the output). Printed: the date, the load averages
# at the start and the end, and the figures as rows of docs/performance.md's table
# (the median of the rounds, their range beside). -o keeps every run's
# JSON in DIR (and its date and loads in DIR/run.txt); -n skips the build
# (NB_BUILD names the build folder, default build/release; NB_JOBS the
# build's jobs, default 6).
set -uo pipefail
rounds=5
wait_rounds=3
keep=
build=1
summary_only=
while getopts "r:w:o:ns:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    w) wait_rounds=$OPTARG ;;
    o) keep=$OPTARG ;;
    n) build= ;;
    s) summary_only=$OPTARG ;;
    *) exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n $summary_only ]]; then
  [[ -f $summary_only/run.txt ]] || { echo "run-benchmarks: no run kept in $summary_only" >&2; exit 2; }
  dir=$summary_only
  build=
fi
out=${NB_BUILD:-$root/build/release}
targets=(host_link_bench nimbra_bench simcore_bench host_camera_preview_bench soc_isp_pio_dma_bench isphost tovraisp)
if [[ -n $build && -z $summary_only ]]; then
  if [[ ! -f $out/build.ninja ]]; then
    (cd "$root" && cmake --preset release >/dev/null) || exit 1
  fi
  cmake --build "$out" -j "${NB_JOBS:-6}" --target "${targets[@]}" >/dev/null || {
    echo "run-benchmarks: the build failed" >&2
    exit 1
  }
fi
if [[ -n $summary_only ]]; then
  :
elif [[ -n $keep ]]; then
  mkdir -p "$keep" && dir=$keep
else
  dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
fi

link=$out/platform/host/host_link_bench
kernel=$out/firmware/nimbra/bench/nimbra_bench
core=$out/platform/core/simcore_bench
preview=$out/platform/host/camera/host_camera_preview_bench
pio=$out/platform/soc/isp/soc_isp_pio_dma_bench

# binary, benchmark name (as --benchmark_list_tests gives it), rounds. The
# link's round trip and its floors stand together so they run close in time.
quick=(
  "$link BM_NimbraEndpointRoundTrip/version:2/real_time"
  "$link BM_SharedPageSpinPingPong/real_time"
  "$link BM_MailboxRingPingPong/real_time"
  "$link BM_ClockStepIdleImage/version:2/real_time"
  "$link BM_NimbraEndpointRoundTripStartedOnOneProcessor/version:2/real_time"
  "$link BM_NimbraEndpointRoundTripOneProcessor/version:2/real_time"
  "$link BM_MailboxRoundTripImageProcess/version:2/real_time"
  "$link BM_MailboxRoundTripImageThread/version:2/real_time"
  "$link BM_NimbraEndpointRoundTrip/version:1/real_time"
  "$link BM_MailboxRoundTripImageProcess/version:1/real_time"
  "$link BM_MailboxRoundTripImageThread/version:1/real_time"
  "$link BM_ClockStepIdleImage/version:1/real_time"
  "$link BM_SharedPageFutexPingPong/real_time"
  "$link BM_SocketPairPingPong/real_time"
  "$kernel BM_BareRegisterSwitch"
  "$kernel BM_NimbraContextSwitch"
  "$kernel BM_TraceKitSwitchAccounting"
  "$kernel BM_PosixContextSwitch/real_time"
  "$kernel BM_NimbraSemaphoreRoundTrip"
  "$kernel BM_NimbraSemaphoreSignalTry"
  "$kernel BM_PosixSemaphoreRoundTrip/real_time"
  "$kernel BM_NimbraInterruptToThread"
  "$kernel BM_PosixInterruptToThread/real_time"
  "$core BM_FiberSwitchRoundTrip"
  "$core BM_CoreContextSwitch"
  "$core BM_InterruptRoundTrip"
  "$core BM_InterruptFromHostThread/real_time"
  "$pio BM_PioDmaClassicPackets"
  "$pio BM_PioDmaClassicReadBack"
  "$pio BM_PioDmaGenericPacket"
  "$preview MainJobImx343Stream/min_time:2.000/real_time"
  "$preview HostCheckCrc32"
  "$preview HostCheckRawImage"
  "$preview HostCheckPreview"
  "$preview ThirtyProcessedPreviews/1/real_time"
  "$preview ThirtyProcessedPreviews/2/real_time"
  "$preview ThirtyProcessedPreviews640x480/real_time"
)
slow=(
  "$preview LongStreamMemory/iterations:1/real_time"
  "$link BM_LinkCpuAtTenMessagesPerSecond/version:1/iterations:1/real_time"
  "$link BM_LinkCpuAtTenMessagesPerSecond/version:2/iterations:1/real_time"
)
for image in tovraisp kodo2 VelmorNuvoFW VelmorKavrenFirmware gfx bexlor nimbra_mgmt nimbra_diag; do
  slow+=("$link BM_ImageCpuWaitingForItsHost/$image/iterations:1/real_time")
done

# One run of one benchmark: round $1, binary $2, name $3.
run_one() {
  local file
  file=$dir/$(basename "$2")-$(echo "$3" | tr '/:' '__')-$1
  local pattern
  pattern=$(printf '%s' "$3" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  echo "round $1: $(basename "$2") $3" >&2
  "$2" --benchmark_filter="^$pattern\$" --benchmark_repetitions=1 --benchmark_out="$file.json" \
    --benchmark_out_format=json >"$file.txt" 2>&1 || echo "exit status $?" >>"$file.txt"
}

# The sched_yield calls of one run of the main job's camera session (its
# transcript only, no pictures), round $1: perf's count of the system
# call's entries, into yields-$1.count (nothing when perf cannot count it).
count_yields() {
  command -v perf >/dev/null || return 0
  echo "round $1: sched_yield calls of 28-tovraisp" >&2
  local counted
  counted=$(cd "$root" && NB_BUILD=$out NB_NO_FRAMES=1 perf stat -x, -e syscalls:sys_enter_sched_yield -- \
    bash scripts/demo.d/28-tovraisp.sh 2>&1 >/dev/null | awk -F, '/sched_yield/ {print $1}')
  [[ $counted =~ ^[0-9]+$ ]] && echo "$counted" >"$dir/yields-$1.count"
}

if [[ -z $summary_only ]]; then
  started=$(date -u '+%-d %b %Y %H:%M:%S UTC')
  load_start=$(cut -d' ' -f1-3 /proc/loadavg)
  for ((r = 1; r <= rounds; ++r)); do
    for entry in "${quick[@]}"; do run_one "$r" $entry; done
    count_yields "$r"
  done
  for ((r = 1; r <= wait_rounds; ++r)); do
    for entry in "${slow[@]}"; do run_one "$r" $entry; done
  done
  ended=$(date -u '+%-d %b %Y %H:%M:%S UTC')
  load_end=$(cut -d' ' -f1-3 /proc/loadavg)
  {
    echo "Run of $started to $ended on $(nproc) processors; load averages (1, 5, 15 minutes) $load_start at its start, $load_end at its end."
    echo "Each figure the median of $rounds runs (the images' waits, the link's CPU at 10 messages a second and the long stream: of $wait_rounds), the runs' range in brackets."
  } >"$dir/run.txt"
fi
cat "$dir/run.txt"
echo
python3 - "$dir" <<'EOF'
import glob, json, math, os, statistics, sys

runs, failed = {}, {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*-[0-9]*.txt"))):  # one run each, not run.txt
    base = path[:-4]
    data = None
    try:
        with open(base + ".json") as f:
            data = json.load(f)
    except (OSError, ValueError):
        pass
    entries = [b for b in (data or {}).get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
    if not entries:
        with open(path) as f:
            text = f.read().strip().splitlines()
        failed.setdefault(os.path.basename(base).rsplit("-", 1)[0], []).append(text[-1] if text else "no output")
        continue
    for b in entries:
        if b.get("error_occurred"):
            failed.setdefault(b["name"], []).append(b.get("error_message", "error"))
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        b["real_s"] = b["real_time"] * scale
        b["cpu_s"] = b["cpu_time"] * scale
        b["round"] = int(base.rsplit("-", 1)[1])
        runs.setdefault(b["name"], []).append(b)


def values(name, key):
    return [b[key] for b in runs.get(name, []) if key in b]


def num(x):
    if x == 0:
        return "0"
    if abs(x) >= 1000:
        return f"{round(x):,}"
    if abs(x) < 0.001:
        return f"{x:.{1 - math.floor(math.log10(abs(x)))}f}"
    return f"{x:.3g}"


def figure(xs, show, suffix, ranged=True):
    """The median of the runs, with their range unless they agree or ranged is False."""
    if not xs:
        return "not run"
    text = show(statistics.median(xs)) + suffix
    if ranged and len(xs) > 1 and min(xs) != max(xs):
        text += f" ({show(min(xs))}–{show(max(xs))}{suffix})"
    return text


def median(name, key):
    xs = values(name, key)
    return statistics.median(xs) if xs else None


def time(name, key="real_s", ranged=True):
    xs = values(name, key)
    m = statistics.median(xs) if xs else 1.0
    scale, u = next(((s / 1e3, u) for s, u in ((1e-6, "ns"), (1e-3, "µs"), (1.0, "ms")) if abs(m) < s), (1.0, "s"))
    return figure(xs, lambda x: num(x / scale), " " + u, ranged)


def micros(name, key, ranged=True):
    return figure(values(name, key), num, " µs", ranged)


def plain(name, key, factor=1.0, suffix="", ranged=True):
    return figure([x * factor for x in values(name, key)], num, suffix, ranged)


def ratio(top, bottom, aim, top_key="real_s", bottom_key=None):
    """The ratio of the medians, then in brackets each round's own ratio (the two runs of one round) and the aim."""
    bottom_key = bottom_key or top_key
    a, b = median(top, top_key), median(bottom, bottom_key)
    if a is None or not b:
        return f"no ratio (aim: {aim})"
    under = {y["round"]: y[bottom_key] for y in runs.get(bottom, []) if y.get(bottom_key)}
    pairs = [x[top_key] / under[x["round"]] for x in runs[top] if x["round"] in under]
    rounds = f"each round's {min(pairs):.1f}–{max(pairs):.1f}×; " if len(pairs) > 1 else ""
    return f"{a / b:.1f}× ({rounds}aim: {aim})"


def rate_spread(name):
    return (f"p90 {micros(name, 'p90_us', False)}, p99 {micros(name, 'p99_us', False)}, "
            f"{plain(name, 'slow_share', 100, ' %', False)} over 20 µs")


def yields():
    counts = []
    for path in sorted(glob.glob(os.path.join(sys.argv[1], "yields-*.count"))):
        with open(path) as f:
            counts.append(float(f.read()))
    return figure(counts, num, "", True) if counts else "not counted (no perf, or the machine does not let it count)"


def row(what, binary, figures):
    print(f"| {what} | `{binary}` | {figures} |")


L, K, C, P, S = ("platform/host/host_link_bench", "firmware/nimbra/bench/nimbra_bench", "platform/core/simcore_bench",
                 "platform/host/camera/host_camera_preview_bench", "platform/soc/isp/soc_isp_pio_dma_bench")
bare, switch = "BM_BareRegisterSwitch", "BM_NimbraContextSwitch"
row("register switch / kernel context switch (an iteration: two switches; CPU time)", K,
    f"bare switch {time(bare, 'cpu_s')}, Nimbra switch {time(switch, 'cpu_s')}: {ratio(switch, bare, '3×', 'cpu_s')}; "
    f"a POSIX mutex + condition variable hand-off {time('BM_PosixContextSwitch/real_time', 'cpu_s')} "
    f"of CPU, {time('BM_PosixContextSwitch/real_time', ranged=False)} wall")
row("trace-kit accounting per context switch (one switch's transitions and interrupt timing, inline)", K,
    time("BM_TraceKitSwitchAccounting", "cpu_s"))
sem, take = "BM_NimbraSemaphoreRoundTrip", "BM_NimbraSemaphoreSignalTry"
row("semaphore round trip (two switches), against a signal with a no-wait take", K,
    f"{time(sem, 'cpu_s')} against {time(take, 'cpu_s')}: {ratio(sem, take, '10×', 'cpu_s')}; POSIX threads "
    f"{time('BM_PosixSemaphoreRoundTrip/real_time', 'cpu_s')} "
    f"of CPU, {time('BM_PosixSemaphoreRoundTrip/real_time', ranged=False)} wall. The yardstick is a few "
    "nanoseconds of one thread's work (no switch), so it moves with the processor's clock and the run from one run "
    "to another by as much as twice (5.9 ns in one, 12.1 ns in another), and the ratio with it: the round trip's own "
    "time is the figure to compare between runs")
row("interrupt to woken thread", K,
    f"{time('BM_NimbraInterruptToThread', 'cpu_s')}; POSIX threads "
    f"{time('BM_PosixInterruptToThread/real_time', 'cpu_s')} "
    f"of CPU, {time('BM_PosixInterruptToThread/real_time', ranged=False)} wall")
v2, spin, ring = ("BM_NimbraEndpointRoundTrip/version:2/real_time", "BM_SharedPageSpinPingPong/real_time",
                  "BM_MailboxRingPingPong/real_time")
started, one = ("BM_NimbraEndpointRoundTripStartedOnOneProcessor/version:2/real_time",
                "BM_NimbraEndpointRoundTripOneProcessor/version:2/real_time")
process, thread = "BM_MailboxRoundTripImageProcess/version:{}/real_time", "BM_MailboxRoundTripImageThread/version:{}/real_time"
row("mailbox round trip host → image → host through the host link (each round trip also timed alone: the median "
    "round trip `p50_us`, `p90_us`, `p99_us`, and the share over 20 µs), the mailbox rings alone, and the floors of "
    "any link between two processes", L,
    f"version 2, a Nimbra endpoint: {micros(v2, 'p50_us')} in the median ({rate_spread(v2)}; on average "
    f"{time(v2)}): {ratio(v2, spin, '4×', 'p50_us')} the bare shared-page spin's {micros(spin, 'p50_us')}. "
    f"Started on one processor, then free: {micros(started, 'p50_us')} ({rate_spread(started)}). Both processes kept "
    f"on one processor: {micros(one, 'p50_us')} (p99 {micros(one, 'p99_us', ranged=False)}). The test image in its "
    f"own process {micros(process.format(2), 'p50_us')}, on a thread of the host's process "
    f"{micros(thread.format(2), 'p50_us')}. Version 1 (a frame each way): the Nimbra endpoint "
    f"{micros(v2.replace(':2', ':1'), 'p50_us')}, the test image in its own process "
    f"{micros(process.format(1), 'p50_us')}, on a thread {micros(thread.format(1), 'p50_us')}. Floors: the "
    f"mailbox rings' ping-pong {micros(ring, 'p50_us')}, a futex ping-pong "
    f"{micros('BM_SharedPageFutexPingPong/real_time', 'p50_us')}, a Unix-socket pair on average "
    f"{time('BM_SocketPairPingPong/real_time')}")
step = "BM_ClockStepIdleImage/version:{}/real_time"
row("one step of an idle Nimbra image's clock on the host's clock (ADVANCE_CLOCK of 1 ms; version 2 on the rings, "
    "version 1 a frame and its reply), with the wakes a step on each side", L,
    f"version 2: {time(step.format(2))} a step on average, {ratio(step.format(2), ring, 'within 10×')} the rings' "
    f"ping-pong's {time(ring, ranged=False)} on average; "
    f"{plain(step.format(2), 'host_wakes_per_step')} wakes a step on the host's side and "
    f"{plain(step.format(2), 'image_wakes_per_step')} on the image's; version 1: {time(step.format(1))}, "
    f"{plain(step.format(1), 'host_wakes_per_step')} and {plain(step.format(1), 'image_wakes_per_step')} wakes")
wait = "BM_ImageCpuWaitingForItsHost/{}/iterations:1/real_time"
cpu = "BM_LinkCpuAtTenMessagesPerSecond/version:{}/iterations:1/real_time"
images = ("tovraisp", "kodo2", "VelmorNuvoFW", "VelmorKavrenFirmware", "gfx", "bexlor", "nimbra_mgmt", "nimbra_diag")
row("CPU an image spends while it waits for its host (launched, its core started, no handshake: its CPU over 5 s "
    "after 2 s for its boot), and CPU both sides spend at 10 messages a second", L,
    ", ".join(f"{i.replace('_', '-')} {plain(wait.format(i), 'image_cpu_percent', 1, ' %')}" for i in images) +
    " of a core (aim: under 1 %); at 10 messages a second version 2 "
    f"{plain(cpu.format(2), 'image_cpu_percent', 1, ' %')} on the image's side and "
    f"{plain(cpu.format(2), 'host_cpu_percent', 1, ' %')} on the host's (version 1: "
    f"{plain(cpu.format(1), 'image_cpu_percent', 1, ' %')} and {plain(cpu.format(1), 'host_cpu_percent', 1, ' %')})")
row("simulated core: fiber switch round trip, context switch, interrupt round trip, interrupt raised from another "
    "host thread (CPU time)", C,
    f"{time('BM_FiberSwitchRoundTrip', 'cpu_s')}, {time('BM_CoreContextSwitch', 'cpu_s')}, "
    f"{time('BM_InterruptRoundTrip', 'cpu_s')}, {time('BM_InterruptFromHostThread/real_time', 'cpu_s')} "
    f"of CPU, {time('BM_InterruptFromHostThread/real_time', ranged=False)} wall")
one_ch, two_ch, big = ("ThirtyProcessedPreviews/1/real_time", "ThirtyProcessedPreviews/2/real_time",
                       "ThirtyProcessedPreviews640x480/real_time")
longest = "LongStreamMemory/iterations:1/real_time"


def model(name):
    return (f"{plain(name, 'model share', 100, ' %', ranged=False)} of the host time in the ISP model "
            f"({plain(name, 'model PIO DMA', 100, ' %', ranged=False)} PIO DMA transfers, "
            f"{plain(name, 'model frames', 100, ' %', ranged=False)} frames drawn and written, "
            f"{plain(name, 'model jobs', 100, ' %', ranged=False)} the jobs' pictures)")


stream = "MainJobImx343Stream/min_time:2.000/real_time"
row("the main job's camera stream through the camera host driver (28-tovraisp's step 7b on board 196): the "
    "IMX343's configuration 8, 2112 x 1512 raw images of 10 bits and 704 x 504 two-plane previews, 30 frames an "
    "iteration of one running stream on the host's clock, 16 metadata and preview buffers and 8 raw ones lent "
    "again as they come back, every raw image, preview and metadata buffer checked; each stage's share of the "
    "host time; the host's checks alone, a buffer each; the sched_yield calls of one run of 28-tovraisp", P,
    f"{plain(stream, 'frames/s')} frames a second of host time (aim: 30, the sensor's own; goal 60): the image's "
    f"process {plain(stream, 'image CPU share', 100, ' %')} of it in CPU (the ISP model's host time "
    f"{plain(stream, 'model share', 100, ' %')} of it), the host's checks {plain(stream, 'checks share', 100, ' %')} "
    f"(the host's process {plain(stream, 'host CPU share', 100, ' %')} in CPU, checks included). Checks alone: the "
    f"CRC-32 of a 20 KiB metadata buffer {time('HostCheckCrc32', 'cpu_s')}, a raw image "
    f"{time('HostCheckRawImage', 'cpu_s')}, a preview {time('HostCheckPreview', 'cpu_s')} (CPU time). "
    f"sched_yield calls in a run of 28-tovraisp: {yields()}")
row("the stand-in sensor's processed-preview stream through the camera host driver (the test image "
    "`tovraisp-stand-in-sensor`, the tests' 64 x 48 stand-in sensor; not the main job's stream, the row above): 30 "
    "two-plane 64 x 48 previews from CH_START to every buffer back (one channel, and channels 0 and 1 at once), 30 "
    "640 x 480 previews of a 640 x 480 pattern on one channel; a long stream of 2,000 64 x 48 frames with the image "
    "process's resident memory", P,
    f"64 x 48: {plain(one_ch, 'frames/s')} frames a second of host time on one channel, {model(one_ch)}; "
    f"{plain(two_ch, 'frames/s')} on two. 640 x 480: {plain(big, 'frames/s')} frames a second, {model(big)}. "
    f"The long stream: {plain(longest, 'frames/s')} frames a second; {plain(longest, 'MiB at 100')} MiB resident "
    f"at frame 100, {plain(longest, 'MiB at 1000')} MiB at 1,000, {plain(longest, 'MiB at 2000')} MiB at 2,000: "
    f"{plain(longest, 'B/frame 1000-2000')} bytes a frame over the second 1,000 (aim: none)")
row("the ISP model's PIO DMA engine, a register at a time: 16 classic packets of 64 registers into pipe 0's bank, "
    "their read-back, one generic packet of 1,024 words from memory", S,
    f"{plain('BM_PioDmaClassicPackets', 'ns_per_register', 1e9, ' ns')} a register written, "
    f"{plain('BM_PioDmaClassicReadBack', 'ns_per_register', 1e9, ' ns')} read back, "
    f"{plain('BM_PioDmaGenericPacket', 'ns_per_register', 1e9, ' ns')} through the generic packet")
if failed:
    print()
    for name, why in sorted(failed.items()):
        print(f"failed: {name}: {len(why)} run(s): {'; '.join(sorted(set(why)))}")
EOF
