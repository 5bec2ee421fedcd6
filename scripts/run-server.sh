#!/usr/bin/env bash
# Builds everything into build/ and runs vorn-server in the foreground on the sample
# configuration, which publishes the sample Calculator class (samples/objects/) twice: plain at
# vorn://127.0.0.1:8765/calculator and over TLS at vorns://127.0.0.1:8766/calculator, with a
# certificate for 127.0.0.1 and localhost signed by a private CA. scripts/make-pki.sh makes that
# CA and the certificates once in build/pki/ and keeps them across runs. It also builds the
# sample client (samples/client/) that calls the Calculator. Stop the server with Ctrl+C.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build_dir="$root/build"
"$root/scripts/make-pki.sh" "$build_dir/pki"
cmake -S "$root" -B "$build_dir"
cmake --build "$build_dir" --parallel "$(nproc)" --target vorn-server VornSampleObjects vorn-sample-client

server="$build_dir/server/process/vorn-server"
conf="$build_dir/vorn-server.sample.conf"
client="$build_dir/samples/client/vorn-sample-client"
echo "Starting $server -n -f $conf"
echo "Listening on 127.0.0.1:8765 (vorn://) and on 127.0.0.1:8766 (vorns://, TLS); the server logs to $build_dir/vorn-server.log."
echo "In another terminal, $client calls its Calculator;"
echo "over TLS: $client --ca-certificates $build_dir/pki/ca.pem vorns://127.0.0.1:8766/calculator"
echo "Press Ctrl+C to stop it."
exec "$server" -n -f "$conf"
