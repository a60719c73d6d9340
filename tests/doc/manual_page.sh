#!/bin/sh
# Each manual page renders without a single groff warning, and man-db's
# lexgrog finds the NAME line that apropos and whatis index, under the
# page's own name.
#   tests/doc/manual_page.sh PAGE.1...
set -eu
for page in "$@"; do
  warnings=$(groff -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
  fi
  name=$(lexgrog "$page") || { printf '%s\n' "$name"; exit 1; }
  case $name in
    *": \"$(basename "$page" .1) - "*) ;;
    *) printf 'lexgrog: %s\n' "$name"; exit 1 ;;
  esac
done
