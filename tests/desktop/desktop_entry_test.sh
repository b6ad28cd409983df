#!/usr/bin/env bash
# The install target puts a valid desktop entry in place that hands velmora:// links to the
# installed client.
set -euo pipefail
prefix=$(mktemp -d /tmp/vl-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$VL_BINARY_DIR" --prefix "$prefix" > /dev/null
entry=$(ls "$prefix"/share/applications/*.desktop)
desktop-file-validate "$entry"
grep -qx 'MimeType=x-scheme-handler/velmora;' "$entry"
grep -q '^Exec=.*/velmora-desktop %u$' "$entry"
echo PASS
