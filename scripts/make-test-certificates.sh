#!/bin/bash
# Makes the certificates that the HTTP tests present from their loopback peers: a test authority, a
# certificate for the loopback names and the fixed hosts, an expired one, one for another name, and a
# self-signed one. The output is committed; run this again only to renew them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/net/tls"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 7300 -subj "/CN=Zorvi Test Authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl genrsa -out server.key 2048 2>/dev/null

cat > ca.conf <<'CONF'
[ca]
default_ca = test
[test]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
CONF
: > index.txt
echo 1000 > serial

leaf() {  # name start end subject-alt-names
  openssl req -new -key server.key -out "$1.csr" -subj "/CN=$1" -addext "subjectAltName=$4" \
    -addext basicConstraints=CA:FALSE -addext extendedKeyUsage=serverAuth 2>/dev/null
  openssl ca -batch -config ca.conf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
    -startdate "$2" -enddate "$3" -notext 2>/dev/null
}
names="DNS:localhost,IP:127.0.0.1,IP:::1,DNS:audit.zorvi.example,DNS:vision.zorvi.example"
leaf localhost 20240101000000Z 20440101000000Z "$names"
leaf expired 20200101000000Z 20200201000000Z "$names"
leaf wrong_name 20240101000000Z 20440101000000Z "DNS:other.example"
openssl req -x509 -key server.key -out self_signed.pem -days 7300 -subj "/CN=localhost" \
  -addext "subjectAltName=$names" 2>/dev/null

cp ca.pem server.key localhost.pem expired.pem wrong_name.pem self_signed.pem "$out/"
