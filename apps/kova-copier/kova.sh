#!/bin/sh
# sh /media/.../kova.sh: the stick's programs cannot run from it (FAT is mounted showexec); the copier runs from a private copy and puts kova on the desktop.
d=$(dirname "$0"); t=$(mktemp "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/kova-copier.XXXXXX") && cp "$d/kova-copier" "$t" && chmod 700 "$t" && "$t" "$d"; s=$?; rm -f "$t"; exit $s
