# Sourced by the benchmark scripts: BUILD from the first argument, a work directory removed
# on exit, and the helpers that time and weigh commands.
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ms() { date +%s%3N; }
# Peak memory in MB from a /usr/bin/time -f %M file (its last line: a failing command adds one before it).
mb() { echo $(( $(tail -n 1 "$1") / 1024 )); }
# A / B with two decimals; a B of 0 counts as 1.
ratio() { awk "BEGIN{printf \"%.2f\", $1/($2 > 0 ? $2 : 1)}"; }
