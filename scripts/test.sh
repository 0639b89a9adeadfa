#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test; also
# builds the deliverables as scripts/run.sh does, so that warnings only the
# optimiser sees fail here too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${KVX_JOBS:-$(nproc)}

release=${KVX_BUILD:-build/release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF
cmake --build "$release" -j "$jobs"

build=${KVX_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON -DKVX_TESTS=ON -DKVX_READ_FAULTS=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
