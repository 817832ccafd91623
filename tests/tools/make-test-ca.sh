#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate it signed
# for localhost and 127.0.0.1, for tests of TLS on loopback:
#
#   tests/tools/make-test-ca.sh OUTDIR
#
# writes OUTDIR/ca.pem (trust this one, e.g. SSL_CERT_FILE=OUTDIR/ca.pem),
# OUTDIR/server.pem and OUTDIR/server.key. The CA's key is deleted once the
# server certificate is signed, so nothing else can ever be made to pass.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out="$1"
mkdir -p "$out"
cd "$out"
umask 077
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# openssl chatters on stderr even when it succeeds: shown only on failure.
quiet() {
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "$0: openssl failed" >&2; exit 1; }
}

# P-256 keys take milliseconds where RSA takes noticeable time on 2 cores.
quiet openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 30 -subj "/CN=Marrowin test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=localhost"
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 16)" \
  -days 30 -out server.pem -extfile /dev/stdin <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
rm -f ca.key server.csr
chmod 644 ca.pem server.pem
