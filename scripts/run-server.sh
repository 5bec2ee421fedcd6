#!/usr/bin/env bash
# Builds everything into build/ and runs vorn-server in the foreground on the sample
# configuration: one plain listener on 127.0.0.1:8765 publishing the sample Calculator class
# (samples/objects/) at vorn://127.0.0.1:8765/calculator, and builds the sample client
# (samples/client/) that calls it. Stop the server with Ctrl+C.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build_dir="$root/build"
cmake -S "$root" -B "$build_dir"
cmake --build "$build_dir" --parallel "$(nproc)" --target vorn-server VornSampleObjects vorn-sample-client

server="$build_dir/server/process/vorn-server"
conf="$build_dir/vorn-server.sample.conf"
echo "Starting $server -n -f $conf"
echo "Listening on 127.0.0.1:8765; the server logs to $build_dir/vorn-server.log."
echo "In another terminal, $build_dir/samples/client/vorn-sample-client calls its Calculator."
echo "Press Ctrl+C to stop it."
exec "$server" -n -f "$conf"
