#!/usr/bin/env bash
# Updating under Wine as a user meets it: the installed qor is the host the
# update test builds (it looks a second after start and takes this test's
# signer); the stand-in service offers a newer release over https, with a
# certificate authority of this run in the prefix's root store, as the
# installer of that version in a zip archive. Releases with a changed byte
# or another key's signature are refused and never offered; the signed one
# is offered, chosen from the tray's menu, installed passively, and the new
# version is the running host. Run by scripts/test-windows inside xvfb-run,
# with WINEPREFIX and the Wine server set up and no qor installed.
set -uo pipefail
build=$(cd "$1" && pwd)
setup=$2
wine=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
# shellcheck source=host/tests/windows/wine_checks.sh
. "$here/wine_checks.sh"
version=9.9.9
work=$(mktemp -d)
release=$work/release
mkdir -p "$release"
service=
host=
cleanup() {
  [[ -n $host ]] && kill "$host" 2>/dev/null
  [[ -n $service ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A certificate authority of this run, and the service's certificate for 127.0.0.1.
(
  cd "$work" || exit 1
  key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -days 2 -subj "/CN=qor update test authority" -keyout ca.key -out ca.pem &&
    openssl req "${key[@]}" -subj "/CN=127.0.0.1" -keyout server.key -out server.csr &&
    # Wine checks the server's name against the certificate's DNS names
    # only, so 127.0.0.1 is one of those too.
    echo "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1" >san.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem
) >/dev/null 2>&1
check "the prefix's root store takes this run's authority" \
  '"$wine" "$build/bin/qor_test_trust.exe" "$(win_path "$work/ca.pem")" >/dev/null 2>&1'
# A signer of releases and a stranger.
for name in release stranger; do minisign -G -W -p "$work/$name.pub" -s "$work/$name.key" >/dev/null; done
pubkey=$(base64 -w0 "$work/release.pub")
sign() {
  minisign -S -s "$work/$1.key" -m "$2" -x "$2.minisig" -t "qor $version" >/dev/null && base64 -w0 "$2.minisig"
}

# The release: the installer of the newer version, in a zip archive.
makensis -V2 -DVERSION=$version -DBIN="$build/installer" -DICON="$build/icons/app.ico" \
  -DOUTFILE="$work/qor-desktop-setup-$version.exe" "$root/packaging/windows/qor.nsi" >/dev/null
archive=$release/qor-desktop-$version.zip
python3 - "$work/qor-desktop-setup-$version.exe" "$archive" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "qor-desktop-setup-9.9.9.exe")
EOF
cp "$archive" "$work/good.zip"
good=$(sign release "$work/good.zip")
by_stranger=$(sign stranger "$work/good.zip")

node "$root/sim/service/server.mjs" --port 0 --outside-port 0 --tls "$work/server.pem" "$work/server.key" \
  --release "$release" >"$work/service.log" 2>&1 &
service=$!
wait_for 20 'grep -q "on https://127.0.0.1:" "$work/service.log"'
origin=$(grep -o 'https://127\.0\.0\.1:[0-9]*' "$work/service.log" | head -n 1)
publish() {
  printf '{"version":"%s","notes":"A newer qor","pub_date":"2026-12-01T00:00:00Z","platforms":{"windows-x86_64":{"url":"%s","signature":"%s"}}}' \
    "$version" "$origin/downloads/qor-desktop-$version.zip" "$1" >"$release/manifest.json"
}

# The running copy: qor installed, with the test's host in the program's place.
"$wine" "$setup" /S >/dev/null 2>&1
dir=$(unix_path "$(win_folder LOCALAPPDATA)\\Programs\\qor")
cp "$build/bin/qor-desktop-update-test.exe" "$dir/qor-desktop.exe"
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.qor.desktop.host'
log=$work/host.log
start_host() {
  : >"$log"
  QOR_ORIGIN=$origin QOR_LOG=debug QOR_TEST_UPDATE_PUBKEY=$pubkey "$wine" "$dir/qor-desktop.exe" >/dev/null 2>"$log" &
  host=$!
  wait_for 60 'grep -q "the tray icon is in the notification area" "$log"'
}

# Releases the host must refuse: each is logged and never offered.
flipped=$work/flipped.zip
cp "$work/good.zip" "$flipped"
python3 -c 'import sys; p=sys.argv[1]; b=bytearray(open(p,"rb").read()); b[len(b)//2]^=1; open(p,"wb").write(b)' "$flipped"
for round in "a flipped byte in the download|$flipped|$good|update check: The signature verification failed" \
             "a signature by another key|$work/good.zip|$by_stranger|update check: The signature was created with a different key than the one provided"; do
  IFS='|' read -r name served signature why <<<"$round"
  cp "$served" "$archive"
  publish "$signature"
  start_host
  check "$name: refused and logged" 'wait_for 30 "grep -qF \"$why\" \"$log\""'
  check "$name: never offered" '! grep -q "downloaded and verified" "$log"'
  quit_and_wait $host
  check "$name: the host quits from its menu with 0" '[[ $ended == 0 ]]'
done

# The signed release: offered after the first look, installed when chosen.
cp "$work/good.zip" "$archive"
publish "$good"
started=$(date +%s%N)
start_host
check "the signed release is found, downloaded and verified" \
  'wait_for 30 "grep -q \"update $version downloaded and verified; offering it in the tray\" \"$log\"" &&
   grep -q "update $version found; downloading" "$log"'
offered=$(date +%s%N)
# The update's item comes right after the menu's title.
click_icon 3
sleep 1
xdotool key Down
sleep 0.3
xdotool key Down
sleep 0.3
xdotool key Return
ended_code $host 30
check "choosing it ends the running host with 0" '[[ $ended == 0 ]]'
check "the install is logged" 'grep -q "installing update $version" "$log"'
check "the new version is installed and is the running host" \
  'wait_for 90 "[[ \$(reg_value \"\$entry\" DisplayVersion) == $version ]] && cmp -s \"\$dir/qor-desktop.exe\" \"\$build/installer/qor-desktop.exe\" && installed_running && tray_shown"'
echo "update round under Wine: start to offered $(( (offered - started) / 1000000 )) ms, start to the new version running $(( ($(date +%s%N) - started) / 1000000 )) ms"
if installed_running; then
  check "the new version quits from its menu" quit_installed
fi
"$wine" "$dir/uninstall.exe" /S >/dev/null 2>&1
wait_for 30 "[[ ! -e \$dir ]]"

report update "$log"
