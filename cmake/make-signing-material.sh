#!/bin/sh
# Generates the build's signing material with the openssl command: keys and certificates that
# exist only in the build tree and are never committed.
#
#   root            the platform's root certificate (installed as share/vantorel/anchor.pem)
#   intermediate    a signing CA under root
#   signer          the project's signer, under intermediate, without OU (no team identifier)
#   team-signer     a signer under intermediate WITH an OU: team identifier TEAMID1234
#   quote-team-signer  under intermediate, with an OU that holds a double quote
#   other-root      an unrelated root
#   other-signer    another signer, under other-root, without OU
#   other-team-signer  under other-root, also claiming OU TEAMID1234
#
# For each signer NAME: NAME.pem (certificate), NAME.key (private key, mode 600) and
# NAME-chain.pem (its issuers up to the root, to embed beside it).
#
# Usage: make-signing-material.sh OPENSSL DIR
set -eu
openssl=$1
dir=$2
days=3650

umask 077
mkdir -p "$dir"
work=$(mktemp -d "$dir/.generate.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > extensions.cnf <<'CNF'
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF

key() {
  "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
}

# root NAME SUBJECT
root() {
  key "$1"
  "$openssl" req -new -x509 -key "$1.key" -subj "$2" -days "$days" -sha256 \
    -addext "basicConstraints=critical,CA:true" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
}

# issue NAME SUBJECT ISSUER SECTION
issue() {
  key "$1"
  "$openssl" req -new -key "$1.key" -subj "$2" -out "$1.csr"
  "$openssl" x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" \
    -set_serial "0x$("$openssl" rand -hex 16)" -days "$days" -sha256 \
    -extfile extensions.cnf -extensions "$4" -out "$1.pem" 2>/dev/null
}

root root "/O=Vantorel Build/CN=Vantorel Build Root CA"
issue intermediate "/O=Vantorel Build/CN=Vantorel Build Signing CA" root intermediate
issue signer "/O=Vantorel Build/CN=Vantorel Build Signer" intermediate leaf
issue team-signer "/O=Vantorel Build/OU=TEAMID1234/CN=Vantorel Build Team Signer" intermediate leaf
issue quote-team-signer "/O=Vantorel Build/OU=TEAM\"QUOTE/CN=Vantorel Build Odd Team" \
  intermediate leaf
root other-root "/O=Another Signer/CN=Another Root CA"
issue other-signer "/O=Another Signer/CN=Another Signer" other-root leaf
issue other-team-signer "/O=Another Signer/OU=TEAMID1234/CN=Another Team Signer" other-root leaf

cat intermediate.pem root.pem > signer-chain.pem
cat intermediate.pem root.pem > team-signer-chain.pem
cat intermediate.pem root.pem > quote-team-signer-chain.pem
cp other-root.pem other-signer-chain.pem
cp other-root.pem other-team-signer-chain.pem

chmod 644 ./*.pem
for f in ./*.key ./*.pem; do mv -f "$f" "$dir/"; done
