#!/usr/bin/env bash
# Crash-recovery stress of the write-ahead log: a child process commits
# numbered statements to a log with managed snapshots and is killed with
# SIGKILL at random moments, ITERATIONS times (default 2000); after each kill
# the database is reopened and checked for every commit the child saw.
#
#   tests/stress/wal_crash_loop.sh [ITERATIONS] [BUILD_DIR]
set -euo pipefail
iterations="${1:-2000}"
build="${2:-build/dev}"
binary="$build/tests/cpp/test_wal"
if [[ ! -x "$binary" ]]; then
  echo "missing $binary: build the test_wal target first" >&2
  exit 2
fi
ZELK_WAL_CRASH_ITERATIONS="$iterations" exec "$binary" \
  --gtest_filter='WalCrash.KilledAtRandomMomentsLosesNoReportedCommit'
