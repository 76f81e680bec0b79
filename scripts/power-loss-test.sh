#!/usr/bin/env bash
# power-loss-test.sh [STATES] [SEED]: records a switch-over of the console
# program call by call, builds the disk states a power loss during it may
# leave (unsynced writes kept up to some point, or any subset of them in any
# order; unsynced folder entries lost), completes each with a new run and
# compares it with one uninterrupted run; every value the state changed must
# be in its durable journal. Its tenants have 24,000 Datanorm articles each,
# enough for the store to hold posts back while a full group waits for the
# journal.
#   STATES  states per model (default 500)
#   SEED    the random choice of states (default: the process id)
# ZAM_BUILD_DIR names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
states=${1:-500}
seed=${2:-$$}
build=${ZAM_BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tests_power_loss -j 2 >/dev/null

# tmpfs where there is one: the states are built, not left by a real power loss.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
echo "States per model: $states; seed $seed"
ZAM_POWER_LOSS_STATES=$states ZAM_POWER_LOSS_SEED=$seed ZAM_POWER_LOSS_DATANORM=24000 \
    "$build/bin/tests_power_loss" --gtest_brief=1
