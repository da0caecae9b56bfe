#!/usr/bin/env bash
# Measures kestrax against the tools people compare it with, on data made here:
#
#   bench/run.sh KESTRAX SCRATCH [RUNS]
#
# Each pair runs RUNS times (5 unless given), the two commands alternating, each run in a
# fresh output directory; the table shows the medians, their ratio and peak memory. The
# data is made once in SCRATCH and kept there for the next run.
set -euo pipefail
kestrax=$(realpath "$1")
scratch=$2
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
tools=$scratch/tools
mkdir -p "$tools"

for tool in data measure peer_zlib peer_lzss; do
  if [[ ! -x $tools/$tool || $here/$tool.c -nt $tools/$tool || $here/peer.h -nt $tools/$tool ]]; then
    cc -O2 -std=c11 -Wall -o "$tools/$tool" "$here/$tool.c" -lz
  fi
done

# The data, made once: the stamp names the generator it came from. The archives for tar hold
# the files in the containers' order.
stamp=$(sha256sum "$here/data.c" | cut -c1-16)
if [[ ! -f $scratch/data/$stamp ]]; then
  echo "Making the data in $scratch/data (once)"
  rm -rf "$scratch/data"
  mkdir -p "$scratch/data"
  (
    cd "$scratch/data"
    "$tools/data" stored small.pak small 20000 100 0 4096
    tar --sort=name -cf small.tar -C small .
    "$tools/data" stored large.pak large 4 1 268435456 268435456
    tar --sort=name -cf large.tar -C large .
    rm -rf small large
    "$tools/data" lod zlib.lod 64 2097152
    "$tools/data" cif lzss.cif 64 1048576
    "$tools/data" stored few.pak few 10 1 0 64
    "$tools/data" stored many.pak many 100000 100 0 64
    rm -rf few many
  )
  touch "$scratch/data/$stamp"
fi
data=$scratch/data
out=$scratch/out

# One run: "seconds peak-KiB" of the command in an empty output directory.
measure() {
  rm -rf "$out"
  mkdir "$out"
  sync
  "$tools/measure" "$out" "$@"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

table=$scratch/table.md
{
  echo "| Work | Peer | kestrax s | peer s | kestrax / peer | goal | kestrax peak MiB | peer peak MiB |"
  echo "|---|---|---|---|---|---|---|---|"
} >"$table"

# pair WORK PEER-NAME GOAL "KESTRAX-ARGS" PEER-COMMAND...
pair() {
  local work=$1 peer_name=$2 goal=$3 args=$4
  shift 4
  local k_times=() p_times=() k_mem=0 p_mem=0 t m
  for ((i = 0; i < runs; ++i)); do
    # The two alternate, and which goes first alternates too.
    local order="k p"
    ((i % 2)) && order="p k"
    for side in $order; do
      if [[ $side == k ]]; then
        # shellcheck disable=SC2086
        read -r t m < <(measure "$kestrax" $args)
        k_times+=("$t")
        ((m > k_mem)) && k_mem=$m
      else
        read -r t m < <(measure "$@")
        p_times+=("$t")
        ((m > p_mem)) && p_mem=$m
      fi
    done
  done
  local k p
  k=$(printf '%s\n' "${k_times[@]}" | median)
  p=$(printf '%s\n' "${p_times[@]}" | median)
  awk -v w="$work" -v n="$peer_name" -v k="$k" -v p="$p" -v g="$goal" -v km="$k_mem" -v pm="$p_mem" \
    'BEGIN { r = k / p; printf "| %s | %s | %.3f | %.3f | %.2f | %s %s | %.1f | %.1f |\n",
             w, n, k, p, r, (r <= g ? "met:" : "missed:"), "<= " g, km / 1024, pm / 1024 }' >>"$table"
  tail -n 1 "$table"
}

pair "20000 small files in 100 directories, stored" '`tar -xf`' 0.8 \
  "-IDPAK $data/small.pak" tar -xf "$data/small.tar"
pair "four stored files of 256 MiB" '`tar -xf`' 0.6 \
  "-IDPAK $data/large.pak" tar -xf "$data/large.tar"
pair "64 zlib files of 2 MiB (H3LOD)" "read whole, uncompress, write" 0.6 \
  "-H3LOD $data/zlib.lod" "$tools/peer_zlib" "$data/zlib.lod"
pair "64 LZSS files of 1 MiB (NANCY)" "read whole, one-shot decode, write" 0.8 \
  "-NANCY $data/lzss.cif" "$tools/peer_lzss" "$data/lzss.cif"

# Peak memory must not grow with the number of entries.
declare -A mem
for container in few many; do
  read -r t m < <(measure "$kestrax" -IDPAK "$data/$container.pak")
  mem[$container]=$m
done
rm -rf "$out"
echo
cat "$table"
echo
printf 'Peak memory of kestrax for 10 entries: %.1f MiB; for 100000 entries: %.1f MiB\n' \
  "$(awk -v m="${mem[few]}" 'BEGIN { print m / 1024 }')" "$(awk -v m="${mem[many]}" 'BEGIN { print m / 1024 }')"
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), Linux $(uname -r)"
