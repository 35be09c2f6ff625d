#!/usr/bin/env bash
# Configures, builds and runs every test, twice: the development build and the build under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default asan; do
  echo "== $preset =="
  cmake --workflow --preset "$preset"
done
