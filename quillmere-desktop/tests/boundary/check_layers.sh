#!/bin/sh
# The layering of the desktop library, checked on its sources:
# - drawing (src/ui) only reads: it includes no header of a platform service, worker, camera,
#   reader, discovery or the backend, and calls nothing that writes the disk, the clipboard or
#   starts a process; screens get their state as const and return what the user asked for;
# - the application state (src/app) never includes drawing.
# Prints every offending line and fails when there is one.
set -u
src="${1:?usage: check_layers.sh DESKTOP_SRC_DIR}"
status=0

report() {
  # $1: what is wrong, then the grep output on standard input.
  found=$(cat)
  if [ -n "$found" ]; then
    printf '%s\n%s\n' "$1" "$found" >&2
    status=1
  fi
}

grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](system/|camera/|decode/|fast/|app/backend\.hpp|app/desktop_backend\.hpp|photo/vips_init\.hpp|recent/recent(_internal)?\.hpp|fstream|cstdio|thread|quillmere/channel\.hpp)' \
  "$src"/ui/*.cpp "$src"/ui/*.hpp | report "drawing includes a header that reaches disk, clipboard, processes or workers:"

grep -nE '(const_cast|\.backend\(\)|->backend\(\)|(^|[^a-z_])system::|open_web\(|recent::(clear|remove|save_copy|set_saved_to|record)|set_clipboard_text|\bupload\()' \
  "$src"/ui/*.cpp "$src"/ui/*.hpp | report "drawing acts on the application, the disk, the clipboard or a process:"

grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"ui/' "$src"/app/*.cpp "$src"/app/*.hpp |
  report "the application state includes drawing:"

grep -nE '\bdraw[a-z_]*\((QuillmereApp|[A-Za-z]+State|[A-Za-z]+Flow)&' \
  "$src"/ui/*.hpp "$src"/ui/*.cpp | report "a screen takes its state as writable:"

exit $status
