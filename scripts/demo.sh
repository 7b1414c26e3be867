#!/usr/bin/env bash
# Builds the project and runs the main job against a virtual camera: one
# snapshot into out/snapshot.png and a short recording into out/recording.avi.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Every option it relies on is passed (build/ is shared with scripts/test.sh,
# which passes its own).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF \
  -DORVANE_BUILD_BENCH=OFF -DORVANE_SANITIZE=OFF -DORVANE_TSAN=OFF
cmake --build build -j "$(nproc)" --target orvane-cli

out="$PWD/out"
# A private device directory and settings store: the demo's virtual camera is
# the only camera it sees, every run starts from the camera's defaults, and
# the user's own settings stay untouched.
export ORVANE_USB_DIR="$out/usb" XDG_CONFIG_HOME="$out/config"
rm -rf "$ORVANE_USB_DIR" "$XDG_CONFIG_HOME" "$out/snapshot.png" "$out/recording.avi"
mkdir -p "$out"
orvane=build/tools/orvane

# Each step runs on its own and says whether it worked; the summary lists
# what was made and what was not.
results=()
step() {
  local what=$1 file=$2
  shift 2
  echo
  echo "== orvane $*"
  if "$orvane" "$@" && { [ -z "$file" ] || [ -s "$file" ]; }; then
    results+=("ok      $what${file:+: $file}")
  else
    results+=("FAILED  $what (see the message above)")
  fi
}
step "camera information" "" --virtual info
step "snapshot" "$out/snapshot.png" --virtual snap --depth 8 "$out/snapshot.png"
step "3-second recording" "$out/recording.avi" --virtual record --depth 8 --duration 3 "$out/recording.avi"

echo
echo "== Summary"
failed=0
for r in "${results[@]}"; do
  echo "  $r"
  [[ $r == FAILED* ]] && failed=1
done
exit $failed
