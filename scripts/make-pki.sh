#!/usr/bin/env bash
# Makes a private CA and, signed by it, a server certificate for 127.0.0.1 and localhost and a
# client certificate, for trying TLS and mutual TLS on this machine:
#     scripts/make-pki.sh [DIR]      (default build/pki)
# DIR/ca.pem                          the CA's certificate: what clients and listeners trust
# DIR/server.pem, DIR/server-key.pem  the listener's certificate and key
# DIR/client.pem, DIR/client-key.pem  a client certificate and key for twoWaySSL
# (DIR/ca-key.pem signs them.) Files that exist are kept, so a second run changes nothing; a
# certificate that its CA no longer verifies (the CA was made anew) is made again. The private
# keys are readable by their owner only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/pki}"
mkdir -p "$dir"
cd "$dir"

# The key first, then a certificate for it; openssl asks nothing with -subj.
new_key() {
    openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"
    chmod 600 "$1"
}

if [ ! -s ca.pem ] || [ ! -s ca-key.pem ]; then
    new_key ca-key.pem
    openssl req -x509 -key ca-key.pem -out ca.pem -days 3650 -subj "/CN=Vorn Server sample CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
fi

# issued NAME SUBJECT EXTENSION...: NAME.pem and NAME-key.pem, signed by the CA.
issued() {
    local name="$1" subject="$2"
    shift 2
    if [ -s "$name.pem" ] && [ -s "$name-key.pem" ] \
        && openssl verify -CAfile ca.pem "$name.pem" >/dev/null 2>&1; then
        return
    fi
    new_key "$name-key.pem"
    local extensions=()
    for extension in "basicConstraints=critical,CA:FALSE" "$@"; do
        extensions+=(-addext "$extension")
    done
    openssl req -x509 -CA ca.pem -CAkey ca-key.pem -key "$name-key.pem" -out "$name.pem" \
        -days 825 -subj "$subject" "${extensions[@]}"
}

issued server "/CN=localhost" "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    "extendedKeyUsage=serverAuth"
issued client "/CN=vorn-sample-client" "extendedKeyUsage=clientAuth"
