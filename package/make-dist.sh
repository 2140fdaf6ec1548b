#!/usr/bin/env bash
# Packages what a windows build made: the per-user installer TovikMon-<version>.msi (wixl) and
# TovikMon-<version>-portable.zip. The version is the build's own (product-version.txt, written by CMake).
#
#   package/make-dist.sh BUILD_DIR OUT_DIR [--msi-only]
#
# BUILD_DIR holds TovikMon.exe, tovikmon-close.dll and, when that tool was built, tovikmon-profiles.exe,
# which then ships too.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build=${1:?usage: make-dist.sh BUILD_DIR OUT_DIR [--msi-only]}
out=${2:?usage: make-dist.sh BUILD_DIR OUT_DIR [--msi-only]}
msi_only=${3:-}
build="$(cd "$build" && pwd)"

version=$(tr -d '[:space:]' <"$build/product-version.txt")
for f in TovikMon.exe tovikmon-close.dll; do
    [ -f "$build/$f" ] || { echo "make-dist: $build/$f is missing; build the windows preset first" >&2; exit 1; }
done
shipped=(TovikMon.exe)
defines=()
if [ -f "$build/tovikmon-profiles.exe" ]; then
    shipped+=(tovikmon-profiles.exe)
    defines+=(-D ProfilesTool=1)
fi

# One product code per version, the same for every build of it: a newer version is a new product of the
# same upgrade code, which is what makes Windows Installer replace the older one.
product_code=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID("E93058DB-0C06-45EC-9919-52F9EAF6E75D"), "TovikMon " + sys.argv[1])).upper())' "$version")

mkdir -p "$out"
out="$(cd "$out" && pwd)"
msi="$out/TovikMon-$version.msi"
rm -f "$msi"
# wixl finds the files by their bare names in the folder it runs in.
stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage"
cp "${shipped[@]/#/$build/}" "$build/tovikmon-close.dll" "$here/Strings.xml" "$stage/"
(cd "$stage" && wixl --arch x64 -o "$msi" -D Version="$version" -D ProductCode="$product_code" "${defines[@]}" \
    "$here/TovikMon.wxs")
rm -rf "$stage"
echo "make-dist: $msi (${shipped[*]}, Strings.xml)"
[ "$msi_only" = --msi-only ] && exit 0

# The portable archive: one folder with the same files and a short text on starting it.
folder="TovikMon-$version"
rm -rf "$stage"
mkdir -p "$stage/$folder"
for f in "${shipped[@]}"; do
    cp "$build/$f" "$stage/$folder/"
done
cp "$here/Strings.xml" "$stage/$folder/"
sed "s/@VERSION@/$version/" "$here/Starting.txt" | sed 's/$/\r/' >"$stage/$folder/Starting.txt"
zip_file="$out/TovikMon-$version-portable.zip"
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" "$folder")
rm -rf "$stage"
echo "make-dist: $zip_file"
