#!/bin/sh
# The manual page renders without a single groff warning, and man-db's
# lexgrog finds the NAME line that apropos and whatis index.
set -eu
page=$1
warnings=$(groff -ww -z -man "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  exit 1
fi
name=$(lexgrog "$page") || { printf '%s\n' "$name"; exit 1; }
case $name in
  *': "vellamor - '*) ;;
  *) printf 'lexgrog: %s\n' "$name"; exit 1 ;;
esac
