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

for tool in data measure peer_zlib peer_lzss peer_stored; do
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
    # The large files stay: what cp copies.
    rm -rf small
    # Text, and data of which a part is noise (the percentage that packs it about 1.5 to 1).
    "$tools/data" lod zlib.lod 64 2097152
    "$tools/data" lod zlib-mixed.lod 64 2097152 44
    "$tools/data" cif lzss.cif 64 1048576
    "$tools/data" cif lzss-mixed.cif 64 1048576 34
    "$tools/data" lod big.lod 1 268435456
    "$tools/data" stored few.pak few 10 1 0 64
    "$tools/data" stored many.pak many 100000 100 0 64
    rm -rf few many
  )
  touch "$scratch/data/$stamp"
fi
data=$scratch/data
outputs=$scratch/out
rm -rf "$outputs"

# One run of the command in a new output directory; sets t and m from "seconds peak-KiB",
# and a command that fails ends the benchmark. With keep=1 the outputs of a pair are
# removed only after it: ext4 passes over the inodes of files deleted in the last minutes
# when it makes new ones, which would slow each run of many small files down by what the
# run before left behind. Large outputs go before the next run, so that gigabytes waiting
# to be written out do not slow the runs after them.
run_number=0
keep=0
measure() {
  ((keep)) || rm -rf "$outputs"
  run_number=$((run_number + 1))
  local out=$outputs/$run_number
  mkdir -p "$out"
  sync
  "$tools/measure" "$out" "$@" >"$scratch/last"
  read -r t m <"$scratch/last"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

table=$scratch/table.md
{
  echo "| Work | Peer | kestrax s (min-max) | peer s (min-max) | kestrax / peer | goal | kestrax peak MiB | peer peak MiB |"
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
        measure "$kestrax" $args
        k_times+=("$t")
        ((m > k_mem)) && k_mem=$m
      else
        measure "$@"
        p_times+=("$t")
        ((m > p_mem)) && p_mem=$m
      fi
    done
  done
  rm -rf "$outputs"
  local k p k_range p_range
  k=$(printf '%s\n' "${k_times[@]}" | median)
  p=$(printf '%s\n' "${p_times[@]}" | median)
  k_range=$(printf '%s\n' "${k_times[@]}" | sort -n | sed -n '1p;$p' | paste -sd-)
  p_range=$(printf '%s\n' "${p_times[@]}" | sort -n | sed -n '1p;$p' | paste -sd-)
  awk -v w="$work" -v n="$peer_name" -v k="$k" -v p="$p" -v g="$goal" -v km="$k_mem" -v pm="$p_mem" \
    -v kr="$k_range" -v pr="$p_range" \
    'BEGIN { r = k / p; printf "| %s | %s | %.3f (%s) | %.3f (%s) | %.2f | %s %s | %.1f | %.1f |\n",
             w, n, k, kr, p, pr, r, (r <= g ? "met:" : "missed:"), "<= " g, km / 1024, pm / 1024 }' >>"$table"
  tail -n 1 "$table"
}

# Small files: made by several threads ahead of the writer, and by one.
keep=1
pair "20000 small files in 100 directories, stored" '`tar -xf`' 0.4 \
  "-IDPAK $data/small.pak" tar -xf "$data/small.tar"
pair "20000 small files in 100 directories, stored, --jobs=1" '`tar -xf`' 1.0 \
  "--jobs=1 -IDPAK $data/small.pak" tar -xf "$data/small.tar"
keep=0
# The four large files against tar, cp and the two bare ways to copy them: copy_file_range,
# and pread and write through 128 KiB, from the container's offsets.
large_files=()
while IFS=$'\t' read -r name offset size _; do
  large_files+=("$(basename "$name")" "$offset" "$size")
done < <("$kestrax" --list=tsv -IDPAK "$data/large.pak")
pair "four stored files of 256 MiB" '`tar -xf`' 0.6 \
  "-IDPAK $data/large.pak" tar -xf "$data/large.tar"
pair "four stored files of 256 MiB" '`cp --reflink=never` of the same files' 1.0 \
  "-IDPAK $data/large.pak" cp -r --reflink=never "$data/large/." .
pair "four stored files of 256 MiB" "bare copy_file_range loop" 1.05 \
  "-IDPAK $data/large.pak" "$tools/peer_stored" range "$data/large.pak" "${large_files[@]}"
pair "four stored files of 256 MiB" "bare 128 KiB pread/write loop" 1.05 \
  "-IDPAK $data/large.pak" "$tools/peer_stored" loop "$data/large.pak" "${large_files[@]}"

# What the compressed containers hold, and how well it packed: decoded bytes per stored byte.
packed() { awk -v d="$2" -v s="$(stat -c %s "$1")" 'BEGIN { printf "%.2f:1", d / s }'; }
zlib_text="text, $(packed "$data/zlib.lod" $((64 << 21)))"
zlib_mixed="text and noise, $(packed "$data/zlib-mixed.lod" $((64 << 21)))"
lzss_text="text, $(packed "$data/lzss.cif" $((64 << 20)))"
lzss_mixed="text and noise, $(packed "$data/lzss-mixed.cif" $((64 << 20)))"
zlib_peer="read whole, uncompress, write"
lzss_peer="read whole, one-shot decode, write"
pair "64 zlib files of 2 MiB (H3LOD), $zlib_text" "$zlib_peer" 0.6 \
  "-H3LOD $data/zlib.lod" "$tools/peer_zlib" "$data/zlib.lod"
pair "64 LZSS files of 1 MiB (NANCY), $lzss_text" "$lzss_peer" 0.8 \
  "-NANCY $data/lzss.cif" "$tools/peer_lzss" "$data/lzss.cif"
# Decoding ahead on 1, 2, 4 and 8 threads; the data that packs less well on 1 and 8.
for jobs in 1 2 4 8; do
  zlib_goal=0.6 lzss_goal=0.8
  ((jobs == 8)) && zlib_goal=0.15 lzss_goal=0.2
  pair "64 zlib files of 2 MiB (H3LOD), $zlib_text, --jobs=$jobs" "$zlib_peer" "$zlib_goal" \
    "--jobs=$jobs -H3LOD $data/zlib.lod" "$tools/peer_zlib" "$data/zlib.lod"
  pair "64 LZSS files of 1 MiB (NANCY), $lzss_text, --jobs=$jobs" "$lzss_peer" "$lzss_goal" \
    "--jobs=$jobs -NANCY $data/lzss.cif" "$tools/peer_lzss" "$data/lzss.cif"
  ((jobs == 1 || jobs == 8)) || continue
  pair "64 zlib files of 2 MiB (H3LOD), $zlib_mixed, --jobs=$jobs" "$zlib_peer" "$zlib_goal" \
    "--jobs=$jobs -H3LOD $data/zlib-mixed.lod" "$tools/peer_zlib" "$data/zlib-mixed.lod"
  pair "64 LZSS files of 1 MiB (NANCY), $lzss_mixed, --jobs=$jobs" "$lzss_peer" "$lzss_goal" \
    "--jobs=$jobs -NANCY $data/lzss-mixed.cif" "$tools/peer_lzss" "$data/lzss-mixed.cif"
done

# VIEW of 100,000 entries against the kestrax of 46cae6f, the last commit before the
# directory was read in blocks: that commit's kestrax is built once into the scratch
# directory, from the repository this script is in.
before=46cae6f
before_build=$scratch/kestrax-$before
before_reason=""
if [[ ! -x $before_build/build/kestrax ]]; then
  repository=$here/..
  if ! command -v git >/dev/null; then
    before_reason="no git"
  elif ! git -C "$repository" cat-file -e "$before^{commit}" 2>/dev/null; then
    before_reason="commit $before is not in the repository"
  else
    echo "Building the kestrax of $before in $before_build (once)"
    rm -rf "$before_build"
    mkdir -p "$before_build/source"
    if ! { git -C "$repository" archive "$before" | tar -x -C "$before_build/source"; } ||
      ! cmake -S "$before_build/source" -B "$before_build/build" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DKESTRAX_WERROR=OFF >/dev/null ||
      ! cmake --build "$before_build/build" -j "$(nproc)" --target kestrax >/dev/null; then
      before_reason="the build of $before failed"
      rm -rf "$before_build"
    fi
  fi
fi
if [[ -z $before_reason ]]; then
  pair "VIEW of 100,000 entries" "\`kestrax -VIEW\` of $before" 0.35 \
    "-IDPAK -VIEW $data/many.pak" "$before_build/build/kestrax" -IDPAK -VIEW "$data/many.pak"
else
  echo "| VIEW of 100,000 entries | \`kestrax -VIEW\` of $before | not measured ($before_reason) | | | <= 0.35 | | |" >>"$table"
  tail -n 1 "$table"
fi

# The library: random 64 KiB reads of a 256 MiB zlib-compressed file cost one decode.
build=$(dirname "$kestrax")
cc -O2 -std=c11 -Wall -I"$here/../include" -o "$tools/library_reads" "$here/library_reads.c" \
  -L"$build" -lkestrax -Wl,-rpath,"$build"
read -r one_decode random_reads < <("$tools/library_reads" "$data/big.lod" 4096)
library_line=$(printf 'Library, 256 MiB zlib file: one whole decode %.3f s; 4096 random 64 KiB reads %.3f s (%.2f decodes)' \
  "$one_decode" "$random_reads" "$(awk -v a="$random_reads" -v b="$one_decode" 'BEGIN { print a / b }')")

# The mount: a 256 MiB stored file read through it against the same bytes read from the
# container, and a mounted H3LOD copied out with cp -r against extracting it. Each run
# mounts afresh, so that no run reads what the one before left in the mount's cache.
mount_line="Mount: not measured (no /dev/fuse or fusermount3)"
if [[ -e /dev/fuse ]] && command -v fusermount3 >/dev/null; then
  mnt=$scratch/mnt
  mkdir -p "$mnt"
  mount_pid() { pgrep -f -- "--mount=$mnt" | head -1; }
  read -r _ first_offset first_size _ < <("$kestrax" --list=tsv -IDPAK "$data/large.pak" | head -1)
  first=$("$kestrax" --list=tsv -IDPAK "$data/large.pak" | head -1 | cut -f1)
  # The decoded bytes the mount holds in memory files: its cache, beside its own memory.
  memory_files() {
    local total=0 fd
    for fd in /proc/"$1"/fd/*; do
      [[ $(readlink "$fd") == /memfd:* ]] && total=$((total + $(stat -L -c %s "$fd")))
    done
    echo "$total"
  }
  m_times=() d_times=() c_times=() e_times=() peak=0 cached=0
  for ((i = 0; i < runs; ++i)); do
    "$kestrax" --mount="$mnt" --background -IDPAK "$data/large.pak"
    measure dd if="$mnt/$first" of=/dev/null bs=1M
    m_times+=("$t")
    fusermount3 -u "$mnt"
    measure dd if="$data/large.pak" of=/dev/null bs=1M iflag=skip_bytes,count_bytes \
      skip="$first_offset" count="$first_size"
    d_times+=("$t")
    "$kestrax" --mount="$mnt" --background -H3LOD "$data/zlib.lod"
    rm -rf "$scratch/copy"
    mkdir -p "$scratch/copy"
    measure cp -r "$mnt/." "$scratch/copy/"
    c_times+=("$t")
    hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$(mount_pid)/status")
    ((hwm > peak)) && peak=$hwm
    held=$(memory_files "$(mount_pid)")
    ((held > cached)) && cached=$held
    fusermount3 -u "$mnt"
    measure "$kestrax" -H3LOD "$data/zlib.lod"
    e_times+=("$t")
  done
  rm -rf "$outputs" "$scratch/copy"
  m=$(printf '%s\n' "${m_times[@]}" | median)
  d=$(printf '%s\n' "${d_times[@]}" | median)
  c=$(printf '%s\n' "${c_times[@]}" | median)
  e=$(printf '%s\n' "${e_times[@]}" | median)
  mount_line=$(awk -v m="$m" -v d="$d" -v c="$c" -v e="$e" -v p="$peak" -v k="$cached" 'BEGIN {
    printf "Mount: 256 MiB stored file %.3f s against dd of the container %.3f s (%.2f, goal <= 1.5); ", m, d, m / d
    printf "cp -r of the mounted H3LOD %.3f s against extracting it %.3f s (%.2f, goal <= 1.5); ", c, e, c / e
    printf "peak memory of the mount %.1f MiB, and %.1f MiB of decoded files in its cache (budget 64)", p / 1024, k / 1048576 }')
fi

# Peak memory must not grow with the number of entries.
declare -A mem
for container in few many; do
  measure "$kestrax" -IDPAK "$data/$container.pak"
  mem[$container]=$m
done
rm -rf "$outputs"
echo
cat "$table"
echo
printf 'Peak memory of kestrax for 10 entries: %.1f MiB; for 100000 entries: %.1f MiB\n' \
  "$(awk -v m="${mem[few]}" 'BEGIN { print m / 1024 }')" "$(awk -v m="${mem[many]}" 'BEGIN { print m / 1024 }')"
echo "$library_line"
echo "$mount_line"
echo "Machine: $(nproc) cores (the default --jobs uses $(nproc) up to 16), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), Linux $(uname -r)"
