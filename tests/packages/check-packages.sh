#!/usr/bin/env bash
# Checks the Debian packages of ./dev package: what each holds, its control data, and that
# the desktop entries, the AppStream metainfo and lintian find no error. Exit 77 (skipped)
# when the packages have not been built.
set -uo pipefail
dir=${1:-build/package}
shopt -s nullglob
debs=("$dir"/helmhouse_*.deb "$dir"/ledgerhand_*.deb)
if [ ${#debs[@]} -lt 2 ]; then
    echo "skipped: no packages in $dir (run ./dev package first)"
    exit 77
fi
failed=0
# ./dev package installs these; without them a check would fail for no reason of the packages.
for tool in desktop-file-validate appstreamcli lintian dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL $tool is not installed (./dev package installs it)"
        failed=1
    fi
done
check() { # check DESCRIPTION COMMAND...
    if "${@:2}" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi
}
contains() { # contains DEB PATH
    dpkg-deb --contents "$1" | awk '{print $6}' | grep -qx "./$2"
}
helm=$(ls "$dir"/helmhouse_*.deb) ledger=$(ls "$dir"/ledgerhand_*.deb)
for f in usr/bin/helmhouse usr/bin/helmhouse-cli usr/share/applications/helmhouse.desktop \
         usr/share/icons/hicolor/scalable/apps/helmhouse.svg usr/share/icons/hicolor/48x48/apps/helmhouse.png \
         usr/share/icons/hicolor/256x256/apps/helmhouse.png usr/share/man/man1/helmhouse.1.gz \
         usr/share/man/man1/helmhouse-cli.1.gz usr/share/doc/helmhouse/copyright \
         usr/share/doc/helmhouse/examples/helmhouse.service usr/share/metainfo/io.github.helmhouse.Helmhouse.metainfo.xml; do
    check "helmhouse holds /$f" contains "$helm" "$f"
done
for f in usr/bin/ledgerhand usr/bin/ledgerhand-cli usr/share/applications/ledgerhand.desktop \
         usr/share/icons/hicolor/scalable/apps/ledgerhand.svg usr/share/icons/hicolor/16x16/apps/ledgerhand.png \
         usr/share/man/man1/ledgerhand.1.gz usr/share/man/man1/ledgerhand-cli.1.gz usr/share/doc/ledgerhand/copyright \
         usr/share/metainfo/io.github.helmhouse.Ledgerhand.metainfo.xml; do
    check "ledgerhand holds /$f" contains "$ledger" "$f"
done
check "the stand-in is not in helmhouse" bash -c "! dpkg-deb --contents '$helm' | grep -q standin"
check "helmhouse depends on Qt (found by dpkg-shlibdeps)" bash -c "dpkg-deb --field '$helm' Depends | grep -q libqt6widgets6"
check "ledgerhand depends on SQLite" bash -c "dpkg-deb --field '$ledger' Depends | grep -q libsqlite3"
check "one version for both" bash -c "[ \"\$(dpkg-deb --field '$helm' Version)\" = \"\$(dpkg-deb --field '$ledger' Version)\" ]"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$helm" "$work"
dpkg-deb -x "$ledger" "$work"
check "desktop entries valid" desktop-file-validate "$work"/usr/share/applications/*.desktop
check "Ledgerhand opens SQLite files" grep -q 'MimeType=application/vnd.sqlite3;application/x-sqlite3;' \
    "$work/usr/share/applications/ledgerhand.desktop"
check "AppStream metainfo valid" appstreamcli validate --no-net "$work"/usr/share/metainfo/*.xml
check "lintian finds no error" bash -c "! lintian '$helm' '$ledger' 2>&1 | grep -q '^E:'"
for exe in helmhouse helmhouse-cli ledgerhand ledgerhand-cli; do
    check "$exe --version" bash -c "'$work/usr/bin/$exe' --version | grep -q ' [0-9]'"
    check "$exe --help on stdout" bash -c "'$work/usr/bin/$exe' --help | grep -q usage"
done
check "a usage error exits 2 on stderr" bash -c "'$work/usr/bin/ledgerhand-cli' 2>/dev/null; [ \$? -eq 2 ]"
[ $failed -eq 0 ] && echo "all package checks passed"
exit $failed
