#!/usr/bin/env bash
# Builds the Debian package of a build folder and checks it as a user's machine would see it:
#   check_package.sh BUILD_DIR SOURCE_DIR VERSION
# lintian (no error, no warning), desktop-file-validate and appstreamcli on what it installs, the
# files a desktop looks for, and then the programs unpacked into a temporary root with dpkg-deb -x
# and run from there with an environment that names nothing of the build: --version, and two
# headless tours, one with no config file (the notice names where to write it) and one with a
# config file in the user's config folder (the book list shows that store's catalogue). The app
# must say in its log that it found its files in the unpacked tree, and the stripped binaries must
# hold no path of the source tree.
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
version=$3
id=app.orvessa.Orvessa

work=$(mktemp -d "${TMPDIR:-/tmp}/orvessa-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

echo "== cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/cpack/orvessa_"$version"_*.deb) || fail "no orvessa_${version}_*.deb was made"

echo "== lintian"
# As root lintian warns about itself on stderr; only its tags count.
lintian --fail-on error,warning "$deb" 2>/dev/null ||
  { lintian "$deb" 2>&1 >&2 || true; fail "lintian reports errors or warnings"; }

echo "== unpack"
root="$work/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# What a menu, a task bar and man look for.
grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "the desktop entry does not name the icon $id"
grep -qx "StartupWMClass=$id" "$share/applications/$id.desktop" ||
  fail "the desktop entry's StartupWMClass is not the window's class $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not launch $id.desktop"
grep -q "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml" || fail "the metainfo lists no release $version"
for size in 16 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a ${size}x$size PNG"
done
[ -s "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
for page in orvessa orvessa-cloud; do
  gzip -t "$share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip'd"
  zcat "$share/man/man1/$page.1.gz" | grep -q "^\.TH .*\"orvessa $version\"" || fail "$page.1 does not carry version $version"
done
for binary in orvessa orvessa-cloud; do
  if grep -q -F "$source" "$root/usr/bin/$binary"; then
    fail "usr/bin/$binary holds a path of the source tree $source"
  fi
done

# The programs run as a user's would: HOME and PATH of their own, from the root folder, with
# nothing in the environment that leads to the build.
home="$work/home"
mkdir -p "$home"
run() {
  (cd / && env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@")
}

echo "== --version"
[ "$(run "$root/usr/bin/orvessa" --version)" = "orvessa $version" ] || fail "orvessa --version is not 'orvessa $version'"
[ "$(run "$root/usr/bin/orvessa-cloud" --version)" = "orvessa-cloud $version" ] ||
  fail "orvessa-cloud --version is not 'orvessa-cloud $version'"

# tour DATA_DIR SCRIPT: a headless run of the unpacked app; its answers go to DATA_DIR/out.jsonl.
tour() {
  local data=$1 script=$2
  mkdir -p "$data"
  run "$root/usr/bin/orvessa" --headless --fast --data-dir "$data" --screenshot-dir "$data/shots" \
    --script "$script" >"$data/out.jsonl" 2>"$data/stderr.txt" ||
    { cat "$data/out.jsonl" "$data/stderr.txt" >&2; fail "the tour $(basename "$script") failed"; }
  grep -qF "assets: $share/orvessa (installed, beside $root/usr/bin/orvessa)" "$data/orvessa.log" ||
    { cat "$data/orvessa.log" >&2; fail "the log does not say the files were found in $share/orvessa"; }
}
# The scripts are copied out, so that the runs read nothing of the source tree but what they are given.
here="$work/scripts"
mkdir -p "$here"
cp "$(dirname "$0")"/*.script "$here"/

echo "== first start, nothing configured"
tour "$work/first" "$here/unconfigured.script"
grep -qF "config: none at $home/.config/orvessa/config.json" "$work/first/orvessa.log" ||
  fail "the log does not say the config file is absent"
grep -qF '"name":"Setup_notice_path_txt"' "$work/first/out.jsonl" &&
  grep -qF '"text":"~/.config/orvessa/config.json"' "$work/first/out.jsonl" ||
  { cat "$work/first/out.jsonl" >&2; fail "the first screen does not name ~/.config/orvessa/config.json"; }
file -b "$work/first/shots/book_list.png" | grep -q "^PNG image data" || fail "the tour's screenshot was not drawn"

echo "== a catalogue in the user's config"
catalogue="$work/catalogue"
run "$root/usr/bin/orvessa-cloud" --docstore "sqlite:$catalogue/docstore.sqlite" set orvessa/livro1 \
  '{"id_livro":1,"titulo":"O Livro de Rute","trimestre":"Janeiro, Fevereiro, Março 2024","categoria":"Adultos","data_para_publicar":{"$timestamp":"2023-12-30T03:00:00Z"}}' ||
  fail "orvessa-cloud could not write the catalogue"
mkdir -p "$home/.config/orvessa"
cat >"$home/.config/orvessa/config.json" <<JSON
{"docstore": "sqlite:$catalogue/docstore.sqlite", "storage": "dir:$catalogue/bucket"}
JSON
tour "$work/configured" "$here/configured.script"
grep -qF "config: $home/.config/orvessa/config.json" "$work/configured/orvessa.log" ||
  fail "the log does not name the user's config file"

echo "package check: passed ($(basename "$deb"))"
