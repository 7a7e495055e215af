#!/usr/bin/env bash
# Lays out a demo server tree of stand-in servers with a Config.ini pointing at it.
# The tree is made once; the stand-ins are links to the freshly built program.
set -euo pipefail
build=$(cd "$1" && pwd) tree=$2
standin="$build/tools/standin-server/standin-server"
mkdir -p "$tree"
tree=$(cd "$tree" && pwd)
declare -A programs=([Vaulthost]=Vaulthost.exe [Keyhost]=Keyhost.exe [Realmbase]=Realmhost.exe
                     [Tallyhost]=Tallyworks.exe [Keyport]=Keyport.exe [Pickport]=Pickport.exe
                     [Playport]=Playport.exe)
for dir in "${!programs[@]}"; do
    mkdir -p "$tree/$dir"
    ln -sf "$standin" "$tree/$dir/${programs[$dir]}"
    [ -f "$tree/$dir/standin.ini" ] || printf '[Standin]\r\nReadyDelay=800\r\nLogLines=3\r\n' > "$tree/$dir/standin.ini"
done
if [ ! -f "$tree/Config.ini" ]; then
    printf '[GameConf]\r\nGameDirectory=%s/\r\nStopTimeOut=5000\r\n' "$tree" > "$tree/Config.ini"
    # The servers' configuration files, as the one-key page writes them.
    mkdir -p "$tree/Vaulthost/FDB"
    (cd "$tree" && "$build/helmhouse/cli/helmhouse-cli" setup --game-name 演示一区 --game-dir "$tree/" \
        --chronbook-dir "$tree/Vaulthost/FDB/" --lorebook-dir "$tree/DB/" --passroll-dir "$tree/Keyhost/Passroll/" \
        --ext-ip 127.0.0.1 >/dev/null)
fi
echo "Demo server tree: $tree (press 启动游戏服务器 and answer Yes)"
