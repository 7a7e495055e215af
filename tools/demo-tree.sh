#!/usr/bin/env bash
# Lays out a demo server tree of stand-in servers (once) with a Config.ini pointing at it.
set -euo pipefail
build=$1 tree=$2
mkdir -p "$tree"
