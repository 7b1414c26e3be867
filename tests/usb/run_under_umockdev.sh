#!/bin/sh
# Runs a test program through umockdev-wrapper (given as the first argument),
# which preloads umockdev's library. Under AddressSanitizer that library comes
# before the sanitizer's runtime in the library list; the two work together,
# but the runtime refuses to start unless told that the order is intended.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec "$@"
