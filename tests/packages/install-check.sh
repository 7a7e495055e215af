#!/usr/bin/env bash
# As root on a build machine: installs the packages with apt, runs the installed programs,
# removes the packages again and checks that none of their files is left.
set -euo pipefail
dir=$(cd "${1:-build/package}" && pwd)
apt-get install -y -qq "$dir"/helmhouse_*.deb "$dir"/ledgerhand_*.deb >/dev/null
helmhouse-cli --version
ledgerhand-cli --version
work=$(mktemp -d)
ledgerhand-cli demo "$work/Lorebook.DB" && echo "demo database written"
files=$(dpkg -L helmhouse ledgerhand | grep -v '/$' || true)
apt-get purge -y -qq helmhouse ledgerhand >/dev/null
left=0
for f in $files; do
    if [ -f "$f" ]; then echo "left behind: $f"; left=1; fi
done
rm -rf "$work"
[ $left -eq 0 ] && echo "installed, ran and removed without a trace"
exit $left
