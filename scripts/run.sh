#!/usr/bin/env bash
# Builds the system and runs the agent on the emulated default host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${KVX_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

if [ -x "$build/bin/nxmagent" ]; then
  exec "$build/bin/nxmagent" "$@"
fi
echo "Built: $(ls "$build/bin" | tr '\n' ' ')"
echo "The agent program nxmagent is not part of the tree yet; once it is, this command starts it on the emulated default host."
