# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by test.sh: starts and stops the servers the tests talk to on
# 127.0.0.1 for the length of the run, and exports where they listen:
#   KESTRUM_TEST_HTTP_PORT   the IGC validation service (tests/servers/validation_server.py)
#   KESTRUM_TEST_FTP_PORT    the FTP server (tests/servers/ftp_server.py, pyftpdlib),
#   KESTRUM_TEST_FTP_ROOT    its root folder (user "pilot", password "s3cret word")
# A test run without them (ctest by hand) starts its own servers.
_kestrum_server_pids=()
_kestrum_ftp_root=

_kestrum_start() {  # name script args... : starts one server, waits for "PORT n"
    local out=$1; shift
    local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
    /usr/bin/python3 "$@" >"$fifo" 2>/dev/null &
    _kestrum_server_pids+=($!)
    local line=
    read -r -t 15 line <"$fifo" || true
    rm -f "$fifo"
    case $line in PORT\ *) printf -v "$out" '%s' "${line#PORT }" ;; *) echo "test-servers: $2 did not start" >&2; return 1 ;; esac
}

start_test_servers() {
    local here; here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    local http= ftp=
    _kestrum_ftp_root=$(mktemp -d)
    _kestrum_start http "$here/tests/servers/validation_server.py" --port 0 || return 1
    _kestrum_start ftp "$here/tests/servers/ftp_server.py" --port 0 --root "$_kestrum_ftp_root" || return 1
    export KESTRUM_TEST_HTTP_PORT=$http KESTRUM_TEST_FTP_PORT=$ftp KESTRUM_TEST_FTP_ROOT=$_kestrum_ftp_root
    echo "test servers: validation on 127.0.0.1:$http, FTP on 127.0.0.1:$ftp"
}

stop_test_servers() {
    local p
    for p in "${_kestrum_server_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    _kestrum_server_pids=()
    [ -n "$_kestrum_ftp_root" ] && rm -rf "$_kestrum_ftp_root"
    unset KESTRUM_TEST_HTTP_PORT KESTRUM_TEST_FTP_PORT KESTRUM_TEST_FTP_ROOT
}
