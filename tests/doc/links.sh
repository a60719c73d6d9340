#!/bin/sh
# Every relative link of each Markdown page leads to a file that exists,
# and a link to a section (#name) to a heading of that page, named as
# GitHub names it. Links with a scheme (https:, man:) are not followed.
#   tests/doc/links.sh PAGE.md...
set -euf
[ $# -gt 0 ] || { echo "links: no page given" >&2; exit 2; }

# The section names of a page: each heading outside code, lower-cased,
# without punctuation, blanks as hyphens, a repeat numbered as GitHub does.
anchors() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      name = tolower($0)
      sub(/^#+ /, "", name)
      gsub(/[^a-z0-9 _-]/, "", name)
      gsub(/ /, "-", name)
      if (name in seen) print name "-" seen[name]++
      else { print name; seen[name] = 1 }
    }' "$1"
}

# The link targets of a page outside code (fenced or indented), one a line.
targets() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced || /^    / { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        print substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

status=0
for page in "$@"; do
  [ -f "$page" ] || { echo "links: $page: no such page" >&2; status=1; continue; }
  dir=$(dirname "$page")
  for target in $(targets "$page"); do
    case $target in [a-z]*:*) continue ;; esac
    path=${target%%#*}
    file=$page
    [ -z "$path" ] || file=$dir/$path
    if [ ! -e "$file" ]; then
      echo "links: $page: $target: no such file" >&2
      status=1
      continue
    fi
    case $target in
      *#*)
        if ! anchors "$file" | grep -qxF -- "${target#*#}"; then
          echo "links: $page: $target: no such section in $file" >&2
          status=1
        fi
        ;;
    esac
  done
done
exit "$status"
