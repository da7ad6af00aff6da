#!/usr/bin/env bash
# Builds what the update web location serves from a build folder:
#
#   publish-update.sh BUILD_DIR OUT_DIR [SKINS_DIR]
#
# OUT_DIR then holds, as Tarnwick and Fenlow expect below the location:
#   fenlow.dat              [File] Version, Name, SHA256; [FENLOW] Version
#   zip/tarnwick.zip        the program (tarnwick, its web-mail module
#                           tarnwick-webmail.so and Lang/), made by Info-ZIP zip
#   zip/fenlow              the updater
#   zip/skins/skins.dat     one section per skin: Version, File, SHA256
#   zip/skins/<skin>.zip    each folder of SKINS_DIR (default: skins/ of the
#                           source tree, when there is one)
# Versions come from the version markers the executables carry, and the
# programs go without their debug information, as run.sh --own installs
# them. Everything is checked and made aside before the first file is
# written into OUT_DIR, so a build folder without its programs or a
# SKINS_DIR that is not there leaves OUT_DIR as it was. The information
# files are written last, so a client never finds one that names an archive
# not yet in place.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR [SKINS_DIR]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
case "$2" in /*) out=$2 ;; *) out=$(pwd)/$2 ;; esac
if [ $# -ge 3 ]; then
  [ -d "$3" ] || { echo "publish: the skins folder $3 is missing; nothing was published" >&2; exit 1; }
  skins=$(cd "$3" && pwd)
else
  skins=$src/skins
fi

tarnwick=$build/monitor/tarnwick
webmail=$build/monitor/tarnwick-webmail.so
fenlow=$build/updater/fenlow
for f in "$tarnwick" "$fenlow"; do
  [ -x "$f" ] || { echo "publish: $f is missing; build first" >&2; exit 1; }
done
[ -f "$webmail" ] || { echo "publish: $webmail is missing; build first" >&2; exit 1; }
command -v zip >/dev/null || { echo "publish: Info-ZIP zip is missing (scripts/setup.sh installs it)" >&2; exit 1; }

version_of() {
  grep -aoE 'TW-FILEVERSION:[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+' "$1" | head -n1 | cut -d: -f2
}
sha256_of() { sha256sum "$1" | cut -d' ' -f1; }
# [About] Version of a skin's ".skn" file (any letter case), "0" without one.
skin_version() {
  local skn
  skn=$(find "$1" -maxdepth 1 -type f -iname "$(basename "$1").skn" | head -n1)
  [ -n "$skn" ] || { echo 0; return; }
  tr -d '\r' <"$skn" | awk -F= '
    /^\[/ { about = (tolower($0) == "[about]") ; next }
    about && tolower($1) == "version" { print $2; found = 1; exit }
    END { if (!found) print 0 }'
}
# publish_program SRC DST MODE: SRC without debug information or symbol
# table, as run.sh --own installs it (the dynamic symbols the web-mail
# module links against stay); what is no ELF object (a script) carries
# none and is copied as it is.
publish_program() {
  if [ "$(head -c4 "$1")" = $'\x7fELF' ]; then
    strip --strip-unneeded -o "$2" "$1"
  else
    cp "$1" "$2"
  fi
  chmod "$3" "$2"
}
# Writes a file through a temporary beside it.
put() {
  local target=$1
  cat >"$target.tmp.$$"
  mv -f "$target.tmp.$$" "$target"
}

tv=$(version_of "$tarnwick")
fv=$(version_of "$fenlow")
[ -n "$tv" ] && [ -n "$fv" ] || { echo "publish: no version marker in the executables" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/program" "$stage/zip/skins"
publish_program "$tarnwick" "$stage/program/tarnwick" 0755
publish_program "$webmail" "$stage/program/tarnwick-webmail.so" 0644
if [ -d "$build/monitor/Lang" ]; then
  cp -r "$build/monitor/Lang" "$stage/program/Lang"
elif [ -d "$src/Lang" ]; then
  cp -r "$src/Lang" "$stage/program/Lang"
fi
(cd "$stage/program" && zip -q -X -r "$stage/zip/tarnwick.zip" .)
publish_program "$fenlow" "$stage/zip/fenlow" 0755

skinsdat=""
if [ -d "$skins" ]; then
  for dir in "$skins"/*/; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir")
    case "$name" in *[!A-Za-z0-9._\ -]* | .*) echo "publish: skipping skin folder '$name'" >&2; continue ;; esac
    (cd "$skins" && zip -q -X -r "$stage/zip/skins/$name.zip" "$name")
    skinsdat+="[$name]"$'\r\n'"Version=$(skin_version "$dir")"$'\r\n'"File=$name.zip"$'\r\n'
    skinsdat+="SHA256=$(sha256_of "$stage/zip/skins/$name.zip")"$'\r\n'
  done
fi
printf '%s' "$skinsdat" >"$stage/zip/skins/skins.dat"
printf '[File]\r\nVersion=%s\r\nName=tarnwick.zip\r\nSHA256=%s\r\n[FENLOW]\r\nVersion=%s\r\n' \
  "$tv" "$(sha256_of "$stage/zip/tarnwick.zip")" "$fv" >"$stage/fenlow.dat"

# Only now is OUT_DIR written: the archives, then the information files.
mkdir -p "$out/zip/skins"
for f in "$stage"/zip/skins/*.zip; do
  if [ -f "$f" ]; then mv -f "$f" "$out/zip/skins/"; fi
done
mv -f "$stage/zip/tarnwick.zip" "$stage/zip/fenlow" "$out/zip/"
put "$out/zip/skins/skins.dat" <"$stage/zip/skins/skins.dat"
put "$out/fenlow.dat" <"$stage/fenlow.dat"

echo "publish: Tarnwick $tv and Fenlow $fv in $out"
