#!/bin/sh
# Runs a test program through umockdev-wrapper (given as the first argument),
# which preloads umockdev's library. Under AddressSanitizer that library comes
# before the sanitizer's runtime in the library list; the two work together,
# but the runtime refuses to start unless told that the order is intended.
# Under ThreadSanitizer, races inside umockdev and the libraries it brings
# (not built for it) are suppressed.
here=$(dirname "$0")
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/umockdev_tsan.supp"
export ASAN_OPTIONS TSAN_OPTIONS
exec "$@"
