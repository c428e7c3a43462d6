#!/usr/bin/env bash
# Measures the project's extraction, download and whole unattended install against the
# unzip, bsdtar and curl command lines, as whole processes, side by side in one run.
#
#   bench/run.sh [--quick] [--build-dir DIR] [--no-build] [GROUP...]
#
# GROUPS: extract download install differential startup memory micro (default: all of them).
# --quick: fewer rounds and runs, for a first look; the full run is what docs/performance.md
# quotes. Results (hyperfine JSON, peak memory, summary.md) go to DIR/bench-results.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=build-bench
QUICK=0
NO_BUILD=0
SELECTED=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) QUICK=1 ;;
    --build-dir) BUILD=$2; shift ;;
    --no-build) NO_BUILD=1 ;;
    extract|download|install|differential|startup|memory|micro) SELECTED+=("$1") ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#SELECTED[@]} -eq 0 ] && SELECTED=(extract download install differential startup memory micro)
wants() { local g; for g in "${SELECTED[@]}"; do [ "$g" = "$1" ] && return 0; done; return 1; }

# Rounds alternate which side goes first; every ratio is taken within one round, so a machine
# that gets busier or quieter during the run moves both sides of a ratio together.
if [ "$QUICK" = 1 ]; then
  ROUNDS=2 RUNS=3 BIG_RUNS=2 WARMUP=1
else
  ROUNDS=5 RUNS=6 BIG_RUNS=3 WARMUP=1
fi

source scripts/setup.sh
# Only the benchmarks need these: the reference tools, the timer and the summary.
morvane_install_packages hyperfine libarchive-tools curl time python3 p7zip-full

BUILD=$(realpath -m "$BUILD")
if [ "$NO_BUILD" = 0 ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" >"$BUILD/bench-build.log" 2>&1 ||
    { tail -30 "$BUILD/bench-build.log"; echo "run.sh: the Release build failed" >&2; exit 1; }
fi

EXTRACT=$BUILD/bench/morvane-extract-driver
DOWNLOAD=$BUILD/bench/morvane-download-driver
MAKE_ARCHIVES=$BUILD/bench/morvane-make-archives
MICRO=$BUILD/bench/morvane-micro-bench
QT_MINIMAL=$BUILD/bench/morvane-qt-minimal
SERVICE=$BUILD/tools/status-service/morvane-status-service
UPDATE=$BUILD/morvane-update

DATA=$BUILD/bench-data
RESULTS=$BUILD/bench-results
ARCHIVES=$DATA/archives
mkdir -p "$DATA" "$ARCHIVES"
rm -rf "$RESULTS"
mkdir -p "$RESULTS/json"

need() {
  local missing=() f
  for f in "$@"; do [ -x "$f" ] || missing+=("${f#"$BUILD"/}"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "run.sh: skipping $GROUP: not built: ${missing[*]}" | tee -a "$RESULTS/skipped.txt" >&2
  return 1
}

# --- The machine and the versions ---------------------------------------------------------
{
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "mode: $([ "$QUICK" = 1 ] && echo quick || echo full), $ROUNDS rounds of $RUNS runs" \
       "($BIG_RUNS for the big archive) per side, $WARMUP warm-up per side and round"
  echo "nproc: $(nproc)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "memory: $(free -m | awk '/^Mem:/ {print $2 " MiB"}')"
  echo "kernel: $(uname -r)"
  echo "compiler: $(c++ --version | head -1)"
  echo "unzip: $(unzip -v | head -1)"
  echo "bsdtar: $(bsdtar --version)"
  echo "curl: $(curl --version | head -1)"
  echo "hyperfine: $(hyperfine --version)"
  for lib in libzip libdeflate libcurl zlib; do
    echo "$lib: $(pkg-config --modversion "$lib" 2>/dev/null || echo unknown)"
  done
  git -C "$ROOT" log -1 --format='commit: %h %s'
  echo "uncommitted paths in the tree: $(git -C "$ROOT" status --porcelain | wc -l)"
} >"$RESULTS/machine.txt"
cat "$RESULTS/machine.txt"

# --- Archives ------------------------------------------------------------------------------
GROUP=archives
if need "$MAKE_ARCHIVES"; then
  for name in typical typical-next big small idle; do
    if [ ! -f "$ARCHIVES/$name.zip" ] || [ "$MAKE_ARCHIVES" -nt "$ARCHIVES/$name.zip" ]; then
      "$MAKE_ARCHIVES" "$ARCHIVES" "$name" &
    fi
  done
  wait
else
  exit 1
fi
for name in typical typical-next big small idle; do
  [ -f "$ARCHIVES/$name.zip" ] || { echo "run.sh: $name.zip was not generated" >&2; exit 1; }
done

# --- hyperfine pairs -----------------------------------------------------------------------
# pair NAME RUNS PROJECT REFERENCE [hyperfine options...]: ROUNDS hyperfine runs of the two
# commands, the project first in odd rounds and the reference first in even ones.
pair() {
  local name=$1 runs=$2 project=$3 reference=$4
  shift 4
  local round
  # Other work on the machine shows in its load; the summary gives it beside each pair.
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for round in $(seq 1 "$ROUNDS"); do
    local order=(-n project "$project" -n reference "$reference")
    [ $((round % 2)) = 0 ] && order=(-n reference "$reference" -n project "$project")
    hyperfine --style none --warmup "$WARMUP" --runs "$runs" "$@" \
      --export-json "$RESULTS/json/$name.round$round.json" "${order[@]}" \
      >>"$RESULTS/hyperfine.log" 2>&1 ||
      { tail -20 "$RESULTS/hyperfine.log"; echo "run.sh: $name failed" >&2; return 1; }
  done
  printf '%s\t%s\t%s\n' "$name" "$load_before" "$(cut -d' ' -f1 /proc/loadavg)" \
    >>"$RESULTS/load.tsv"
  python3 bench/summarize.py line "$RESULTS/json" "$name"
}

# --- Extraction ----------------------------------------------------------------------------
# Fresh: an empty target folder before every run, both sides; existing: the target already
# holds the package's tree, so every file is replaced. sync keeps one run's page writeback out
# of the next run's time.
extract_pairs() {
  local name=$1 runs=$2 zip=$ARCHIVES/$1.zip tool
  local work=$DATA/extract
  local ours=$work/$name-project theirs=$work/$name-reference
  for tool in unzip bsdtar; do
    local reference
    if [ "$tool" = unzip ]; then
      reference="unzip -o -q $zip -d $theirs"
    else
      reference="bsdtar -xf $zip -C $theirs"
    fi
    pair "extract-$name-fresh-$tool" "$runs" "$EXTRACT $zip $ours" "$reference" \
      --prepare "rm -rf $ours $theirs && mkdir -p $ours $theirs && sync"
    pair "extract-$name-existing-$tool" "$runs" "$EXTRACT $zip $ours" "$reference" \
      --setup "rm -rf $ours $theirs && mkdir -p $ours $theirs && unzip -o -q $zip -d $ours &&
               unzip -o -q $zip -d $theirs" \
      --prepare sync
  done
  rm -rf "$ours" "$theirs"
}

# The extraction must be right before its speed means anything.
check_extraction() {
  local name=$1 zip=$ARCHIVES/$1.zip check=$DATA/check
  rm -rf "$check" && mkdir -p "$check/project" "$check/reference"
  "$EXTRACT" "$zip" "$check/project" || { echo "run.sh: driver failed on $name.zip" >&2; return 1; }
  unzip -q "$zip" -d "$check/reference"
  diff -r -q "$check/project" "$check/reference" >/dev/null ||
    { echo "run.sh: the driver's extraction of $name.zip differs from unzip's" >&2; return 1; }
  rm -rf "$check"
}

# Deflate64, as Windows' compressed folders write large archives: the typical package packed
# again by 7-Zip, made once. False, and the skip noted, without 7z.
make_deflate64_archive() {
  local d64=$ARCHIVES/deflate64.zip tree=$DATA/deflate64-tree
  if ! command -v 7z >/dev/null; then
    echo "run.sh: skipping the Deflate64 archive in $GROUP: 7z is not installed" |
      tee -a "$RESULTS/skipped.txt" >&2
    return 1
  fi
  [ -f "$d64" ] && [ "$d64" -nt "$ARCHIVES/typical.zip" ] && return 0
  rm -rf "$tree" "$d64" && mkdir -p "$tree"
  unzip -q "$ARCHIVES/typical.zip" -d "$tree"
  (cd "$tree" && 7z a -tzip -mm=Deflate64 "$d64" . >/dev/null)
  rm -rf "$tree"
}

GROUP=extract
if wants extract && need "$EXTRACT"; then
  echo "== extraction"
  for name in typical small big; do
    check_extraction "$name"
    runs=$RUNS
    [ "$name" = big ] && runs=$BIG_RUNS
    extract_pairs "$name" "$runs"
  done
  # Deflate64 against unzip and 7-Zip itself (bsdtar cannot read it).
  if make_deflate64_archive; then
    d64=$ARCHIVES/deflate64.zip
    check_extraction deflate64
    ours=$DATA/extract/deflate64-project theirs=$DATA/extract/deflate64-reference
    fresh="rm -rf $ours $theirs && mkdir -p $ours $theirs && sync"
    pair extract-deflate64-fresh-unzip "$RUNS" "$EXTRACT $d64 $ours" \
      "unzip -o -q $d64 -d $theirs" --prepare "$fresh"
    pair extract-deflate64-fresh-7z "$RUNS" "$EXTRACT $d64 $ours" \
      "7z x -y -o$theirs $d64" --prepare "$fresh"
    rm -rf "$ours" "$theirs"
  fi
fi

# --- The local status service --------------------------------------------------------------
# One folder per offer: each manifest offers one package dated far ahead of any local copy,
# or (none) one that is older than every local copy, for the program's idle size.
SERVICE_PIDS=()
stop_services() {
  local pid
  for pid in "${SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_services EXIT

# serve OFFER NAME DATE: starts a service on a free port for the folder of that offer and
# sets PORT.
serve() {
  local offer=$1 name=$2 date=$3 folder=$DATA/serve-$1
  rm -rf "$folder" && mkdir -p "$folder"
  ln "$ARCHIVES/typical.zip" "$folder/MORVTYP.zip"
  ln "$ARCHIVES/big.zip" "$folder/MORVBIG.zip"
  ln "$ARCHIVES/idle.zip" "$folder/MORVIDLE.zip"
  printf '%s\t%s\t%s\t%s\n' "$name" "$name.exe" "001" "$date" >"$folder/manifest.tsv"
  "$SERVICE" "$folder" 0 >"$folder/port.txt" 2>"$folder/service.log" &
  SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    PORT=$(head -1 "$folder/port.txt" 2>/dev/null || true)
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  echo "run.sh: the status service for $offer did not start" >&2
  cat "$folder/service.log" >&2
  return 1
}

# host OFFER PORT: a host installation whose Workspace.set points at itself and an
# environment file for the program; sets HOST.
host() {
  local offer=$1 port=$2
  HOST=$DATA/host-$offer
  rm -rf "$HOST" && mkdir -p "$HOST/Set" "$HOST/Morvane/Upgrade" "$HOST/Temp" "$HOST/reference"
  local fields=() i
  for i in $(seq 1 18); do fields+=("\"F$i\""); done
  fields[2]="\"$HOST/Morvane\""
  fields[6]="\"$HOST\""
  (IFS=,; echo "${fields[*]}") | sed 's/$/\r/' >"$HOST/Set/Workspace.set"
  printf '"BNCH0001","Banco di prova"\r\n' >"$HOST/Morvane/Upgrade/Uid.set"
  {
    echo "export MORVANE_QUERY_SERVICE_URL=http://127.0.0.1:$port/MorvaneFtp.asp"
    echo "export MORVANE_DOWNLOAD_BASE_URL=http://127.0.0.1:$port/MorvaneFtp/"
    echo "export QT_QPA_PLATFORM=offscreen"
  } >"$HOST/env.sh"
}

code_of() {
  case $1 in typical) echo MORVTYP ;; big) echo MORVBIG ;; idle) echo MORVIDLE ;; esac
}

start_services() {
  [ -n "${PORT_TYPICAL:-}" ] && return 0
  serve typical MORVTYP 31/12/2099 && PORT_TYPICAL=$PORT
  serve big MORVBIG 31/12/2099 && PORT_BIG=$PORT
  serve none MORVTYP 01/01/2001 && PORT_NONE=$PORT
}

# --- Download ------------------------------------------------------------------------------
GROUP=download
if wants download && need "$DOWNLOAD" "$SERVICE"; then
  echo "== download"
  start_services
  out=$DATA/download
  mkdir -p "$out"
  for name in typical big; do
    code=MORVTYP runs=$RUNS
    [ "$name" = big ] && code=MORVBIG runs=$BIG_RUNS
    url=http://127.0.0.1:$PORT_TYPICAL/MorvaneFtp/$code.zip
    "$DOWNLOAD" "$url" "$out/check.zip" && cmp -s "$out/check.zip" "$ARCHIVES/$name.zip" ||
      { echo "run.sh: the driver's download of $code.zip is wrong" >&2; exit 1; }
    pair "download-$name-curl" "$runs" "$DOWNLOAD $url $out/project.zip" \
      "curl -s -o $out/reference.zip $url" \
      --prepare "rm -f $out/project.zip $out/reference.zip && sync"
  done
  # A download taken up after a cut at half the big archive: the driver finds the first half
  # in its private folder with the body's record and asks for the rest; curl -C - does the
  # same from a half file. The whole downloads above are the cost it is set against.
  url=http://127.0.0.1:$PORT_TYPICAL/MorvaneFtp/MORVBIG.zip
  total=$(stat -c %s "$ARCHIVES/big.zip")
  half=$((total / 2))
  etag=$(curl -sI "$url" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: //p')
  partial=$out/.morvane-partial
  prepare_resumed="rm -rf $partial $out/project.zip $out/reference.zip && mkdir -m 700 $partial &&
    head -c $half $ARCHIVES/big.zip > $partial/project.zip &&
    printf 'morvane partial download 1\n%s\n%s\n%s\n' '$url' '$etag' $total > $partial/project.zip.record &&
    head -c $half $ARCHIVES/big.zip > $out/reference.zip && sync"
  bash -c "$prepare_resumed"
  "$DOWNLOAD" "$url" "$out/project.zip" && cmp -s "$out/project.zip" "$ARCHIVES/big.zip" &&
    curl -s -C - -o "$out/reference.zip" "$url" && cmp -s "$out/reference.zip" "$ARCHIVES/big.zip" ||
    { echo "run.sh: a resumed download of MORVBIG.zip is wrong" >&2; exit 1; }
  pair "download-big-resumed-half-curl" "$BIG_RUNS" "$DOWNLOAD $url $out/project.zip" \
    "curl -s -C - -o $out/reference.zip $url" --prepare "$prepare_resumed"
  # How fast the local service can deliver at all: curl throwing the body away.
  pair "download-big-curl-to-null" "$BIG_RUNS" "$DOWNLOAD $url $out/project.zip" \
    "curl -s -o /dev/null $url" --prepare "rm -f $out/project.zip && sync"
  rm -rf "$out"
fi

# --- Whole unattended install --------------------------------------------------------------
# The program in automatic mode against the same package fetched by curl and unpacked by
# unzip, both into a tree that already holds the package (an update, as in the field).
install_pair() {
  local offer=$1 port=$2 code=$3 runs=$4
  host "$offer" "$port"
  local zip=$ARCHIVES/$offer.zip
  local project="cd $HOST && . ./env.sh && $UPDATE 1"
  local url=http://127.0.0.1:$port/MorvaneFtp/$code.zip
  local reference="curl -s -o $HOST/Temp/reference.zip $url &&
    unzip -o -q $HOST/Temp/reference.zip -d $HOST/reference/"
  (cd "$HOST" && . ./env.sh && "$UPDATE" 1) >"$RESULTS/install-$offer.log" 2>&1 ||
    { cat "$RESULTS/install-$offer.log" >&2
      echo "run.sh: morvane-update 1 failed for $code" >&2; return 1; }
  unzip -q -o "$zip" -d "$HOST/reference/"
  # The upgrade folder also holds the host's own files (Uid.set, AutoUpdate.set).
  local differences
  differences=$(diff -r -q "$HOST/Morvane/Upgrade" "$HOST/reference" | grep -v 'Upgrade: ' || true)
  [ -z "$differences" ] ||
    { echo "run.sh: morvane-update did not install $code as unzip does:" >&2
      echo "$differences" | head >&2; return 1; }
  pair "install-$offer-curl+unzip" "$runs" "$project" "$reference" --prepare sync
}

GROUP=install
if wants install && need "$UPDATE" "$SERVICE"; then
  echo "== unattended install"
  start_services
  install_pair typical "$PORT_TYPICAL" MORVTYP "$RUNS"
  install_pair big "$PORT_BIG" MORVBIG "$BIG_RUNS"
fi

# --- A new release over a slow line --------------------------------------------------------
# The typical package's next release (its program and three data files changed) with the
# previous archive still in the download folder: the bytes the program fetches against the
# archive and against the changed entries' compressed bytes, its requests, several ranges per
# request and one range per request; then the whole unattended update on a line throttled to
# about 1 MB/s (the service dealing out 16 KiB every 16 ms) beside curl of the whole archive and
# unzip on the same line.
# serve_release NAME [--fault TARGET FAULT]...: the next release under MORVTYP.zip; sets PORT.
serve_release() {
  local name=$1 folder=$DATA/serve-$1
  shift
  rm -rf "$folder" && mkdir -p "$folder"
  ln "$ARCHIVES/typical-next.zip" "$folder/MORVTYP.zip"
  printf 'MORVTYP\tMORVTYP.exe\t001\t31/12/2099\n' >"$folder/manifest.tsv"
  "$SERVICE" "$folder" 0 "$@" >"$folder/port.txt" 2>"$folder/service.log" &
  SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    PORT=$(head -1 "$folder/port.txt" 2>/dev/null || true)
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  echo "run.sh: the status service for $name did not start" >&2
  return 1
}

# differential_run OFFER PORT: one unattended run over the previous release; prints the
# record's line of how the package came.
differential_run() {
  local offer=$1 port=$2
  host "$offer" "$port"
  unzip -q -o "$ARCHIVES/typical.zip" -d "$HOST/Morvane/Upgrade/"
  cp "$ARCHIVES/typical.zip" "$HOST/Temp/MORVTYP.zip"
  (cd "$HOST" && . ./env.sh && "$UPDATE" 1) >"$RESULTS/differential-$offer.log" 2>&1 ||
    { cat "$RESULTS/differential-$offer.log" >&2; echo "run.sh: the run over $offer failed" >&2
      return 1; }
  cmp -s "$HOST/Temp/MORVTYP.zip" "$ARCHIVES/typical-next.zip" ||
    { echo "run.sh: the rebuilt archive ($offer) is not the server's" >&2; return 1; }
  # The upgrade folder must be what unzip makes of the new release over the old one.
  local reference=$DATA/differential-reference differences
  rm -rf "$reference" && mkdir -p "$reference"
  unzip -q "$ARCHIVES/typical.zip" -d "$reference"
  unzip -q -o "$ARCHIVES/typical-next.zip" -d "$reference"
  differences=$(diff -r -q "$HOST/Morvane/Upgrade" "$reference" | grep -v 'Upgrade: ' || true)
  rm -rf "$reference"
  [ -z "$differences" ] || { echo "run.sh: the differential install ($offer) differs:" >&2
    echo "$differences" | head >&2; return 1; }
  grep -o 'Download [^ ]*MORVTYP.zip: .*' "$RESULTS/differential-$offer.log" | head -1
}

GROUP=differential
if wants differential && need "$UPDATE" "$SERVICE"; then
  echo "== a new release, differential"
  serve_release multi && PORT_MULTI=$PORT
  serve_release single --fault /MorvaneFtp/MORVTYP.zip multi-range-200 && PORT_SINGLE=$PORT
  serve_release slow --fault /MorvaneFtp/MORVTYP.zip drip:16384:16 && PORT_SLOW=$PORT
  multi_line=$(differential_run multi "$PORT_MULTI")
  single_line=$(differential_run single "$PORT_SINGLE")
  python3 bench/summarize.py differential "$ARCHIVES/typical.zip" "$ARCHIVES/typical-next.zip" \
    "$multi_line" "$single_line" >"$RESULTS/differential.txt"
  cat "$RESULTS/differential.txt"

  # The whole update on the slow line, and curl + unzip of the whole archive on the same line.
  host slow "$PORT_SLOW"
  unzip -q -o "$ARCHIVES/typical.zip" -d "$HOST/Morvane/Upgrade/"
  url=http://127.0.0.1:$PORT_SLOW/MorvaneFtp/MORVTYP.zip
  runs=$([ "$QUICK" = 1 ] && echo 1 || echo 3)
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  hyperfine --style none --runs "$runs" \
    --prepare "cp $ARCHIVES/typical.zip $HOST/Temp/MORVTYP.zip && sync" \
    --export-json "$RESULTS/json/differential-slow-line.round1.json" \
    -n project "cd $HOST && . ./env.sh && $UPDATE 1" \
    -n reference "curl -s -o $HOST/Temp/reference.zip $url &&
      unzip -o -q $HOST/Temp/reference.zip -d $HOST/reference/" \
    >>"$RESULTS/hyperfine.log" 2>&1 ||
    { tail -20 "$RESULTS/hyperfine.log"; echo "run.sh: the slow-line pair failed" >&2; exit 1; }
  printf '%s\t%s\t%s\n' differential-slow-line "$load_before" "$(cut -d' ' -f1 /proc/loadavg)" \
    >>"$RESULTS/load.tsv"
  python3 bench/summarize.py line "$RESULTS/json" differential-slow-line |
    tee -a "$RESULTS/differential.txt"
fi

# --- Start-up ------------------------------------------------------------------------------
# An unattended run with nothing newer on offer (start-up, the window shown, one check tick,
# the no-update report, the schedule file) against a Qt Widgets program that only shows a
# window and quits at its first 100 ms tick.
GROUP=startup
if wants startup && need "$UPDATE" "$SERVICE" "$QT_MINIMAL"; then
  echo "== start-up"
  start_services
  host none "$PORT_NONE"
  pair "startup-no-update-qt-minimal" "$RUNS" "cd $HOST && . ./env.sh && $UPDATE 1" \
    "QT_QPA_PLATFORM=offscreen $QT_MINIMAL"
fi

# --- Peak memory ---------------------------------------------------------------------------
# peak LABEL PREPARE COMMAND...: the median of three maximum resident set sizes of COMMAND
# alone, in KiB; the shell text PREPARE runs before each, outside the measurement.
peak() {
  local label=$1 prepare=$2
  shift 2
  local i values=()
  for i in 1 2 3; do
    sh -c "$prepare"
    /usr/bin/time -v -o "$RESULTS/time.txt" "$@" >/dev/null 2>&1 ||
      { echo "run.sh: $label failed under /usr/bin/time" >&2
        cat "$RESULTS/time.txt" >&2; return 1; }
    values+=("$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' \
      "$RESULTS/time.txt")")
  done
  printf '%s\t%s\n' "$label" "$(printf '%s\n' "${values[@]}" | sort -n | sed -n 2p)" \
    >>"$RESULTS/memory.tsv"
}

GROUP=memory
if wants memory; then
  echo "== peak memory"
  target=$DATA/memory
  fresh="rm -rf $target && mkdir -p $target"
  if need "$EXTRACT"; then
    for name in idle typical small big; do
      zip=$ARCHIVES/$name.zip
      peak "extract $name: project" "$fresh" "$EXTRACT" "$zip" "$target"
      peak "extract $name: unzip" "$fresh" unzip -o -q "$zip" -d "$target"
      peak "extract $name: bsdtar" "$fresh" bsdtar -xf "$zip" -C "$target"
    done
    if make_deflate64_archive; then
      zip=$ARCHIVES/deflate64.zip
      peak "extract deflate64: project" "$fresh" "$EXTRACT" "$zip" "$target"
      peak "extract deflate64: unzip" "$fresh" unzip -o -q "$zip" -d "$target"
      peak "extract deflate64: 7z" "$fresh" 7z x -y "-o$target" "$zip"
    fi
  fi
  if need "$DOWNLOAD" "$SERVICE"; then
    start_services
    for name in idle typical big; do
      url=http://127.0.0.1:$PORT_TYPICAL/MorvaneFtp/$(code_of "$name").zip
      peak "download $name: project" "$fresh" "$DOWNLOAD" "$url" "$target/d.zip"
      peak "download $name: curl" "$fresh" curl -s -o "$target/d.zip" "$url"
    done
  fi
  if need "$UPDATE" "$SERVICE"; then
    start_services
    for offer in none typical big; do
      port_var=PORT_${offer^^}
      host "$offer" "${!port_var}"
      (cd "$HOST" && . ./env.sh && peak "install $offer: project" : "$UPDATE" 1)
      [ "$offer" = none ] && continue
      peak "install $offer: curl" : curl -s -o "$HOST/Temp/r.zip" \
        "http://127.0.0.1:${!port_var}/MorvaneFtp/$(code_of "$offer").zip"
      peak "install $offer: unzip" : unzip -o -q "$HOST/Temp/r.zip" -d "$HOST/reference/"
    done
  fi
  rm -rf "$target"
fi

# --- Micro-benchmarks ----------------------------------------------------------------------
GROUP=micro
if wants micro && need "$MICRO"; then
  echo "== micro-benchmarks"
  "$MICRO" --benchmark_min_time="$([ "$QUICK" = 1 ] && echo 0.05 || echo 0.5)" \
    --benchmark_out="$RESULTS/micro.json" --benchmark_out_format=json | tee "$RESULTS/micro.txt"
fi

stop_services
trap - EXIT
# The installed trees take a gigabyte; the archives stay for the next run.
rm -rf "$DATA"/host-* "$DATA"/serve-*
python3 bench/summarize.py table "$RESULTS" | tee "$RESULTS/summary.md"
echo "Results in $RESULTS"
