#!/bin/sh
# The test CA of tzg-fake-https, a server certificate for the given host names signed by it, and an RSA key pair
# that tests sign with (PKCS#8 and PKCS#1 forms of the private key, and its public key).
# Usage: make_certs.sh OUT-FOLDER HOST...
set -eu
out=$1
shift
mkdir -p "$out"
san=""
for host in "$@"; do san="$san${san:+,}DNS:$host"; done
quiet() { "$@" 2>"$out/openssl.log" || { cat "$out/openssl.log" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tezgaro test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$out/ca.key" -out "$out/ca.pem"
quiet openssl req -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$1" -CA "$out/ca.pem" -CAkey "$out/ca.key" \
  -addext "subjectAltName=$san" -addext "basicConstraints=critical,CA:FALSE" \
  -addext "extendedKeyUsage=serverAuth" -keyout "$out/server.key" -out "$out/server.pem"
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$out/signer-pkcs8.pem"
quiet openssl rsa -in "$out/signer-pkcs8.pem" -traditional -out "$out/signer-pkcs1.pem"
quiet openssl rsa -in "$out/signer-pkcs8.pem" -pubout -out "$out/signer-pub.pem"
rm -f "$out/openssl.log"
