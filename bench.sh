#!/bin/bash
# Measures the switch-over against its floors: ./bench.sh [RUNS]
# Builds zam-perf and the demo generator in build-bench/, generates the two
# installations once (cached in build-bench/installations/), then runs the
# engine and the floor programs on fresh copies and prints medians of RUNS
# runs (default 3), the ratios and whether each target is met.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zam_ensure_packages

runs=${1:-3}
build=${ZAM_BENCH_BUILD:-build-bench} # another build folder of this clone may be named
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target zam-perf make-demo-installation

cache="$build/installations"
mkdir -p "$cache"
# NAME ARTICLES DATANORM_ARTICLES
sizes=("100k 100000 1000000" "10k 10000 100000")
args=()
for size in "${sizes[@]}"; do
    read -r name articles datanorm <<<"$size"
    dir="$cache/$name-a$articles-d$datanorm"
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir"
        echo "Erzeuge $dir …"
        "$build/bin/make-demo-installation" "$dir" --tenants 1 --articles "$articles" --datanorm "$datanorm" >/dev/null
        touch "$dir/.complete"
    fi
    args+=("$name=$dir")
done

exec "$build/bin/zam-perf" --runs "$runs" --window --work "$build/work" "${args[@]}"
