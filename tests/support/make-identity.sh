#!/bin/sh
# Makes a signing identity the way README.md tells a vendor to (root, intermediate, signer), in
# one go, for the tests: DIR receives anchor.pem, signer.pem, signer.key and signer-chain.pem, the
# directory a build takes as -DVT_SIGNING_IDENTITY=DIR. The root's and the intermediate's keys
# stay in DIR/ca (a vendor keeps them offline).
#
#   make-identity.sh DIR TEAM|- [ORGANIZATION]     TEAM "-": a signer without a team
#   make-identity.sh --renew DIR TEAM|- [ORGANIZATION]
#                    a new signer.pem and signer.key from the same intermediate, as when a
#                    signer is renewed
set -eu
renew=no
if [ "$1" = --renew ]; then
  renew=yes
  shift
fi
dir=$1
team=$2
org=${3:-Example Vendor}
umask 077
mkdir -p "$dir/ca"
cd "$dir"

cat >ca/extensions.cnf <<'CNF'
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

if [ "$renew" = no ]; then
# The root: kept offline; its certificate is the anchor every installed daemon trusts.
key ca/root.key
openssl req -new -x509 -key ca/root.key -subj "/O=$org/CN=$org Root CA" -days 7300 -sha256 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out anchor.pem
# The intermediate: issues (and re-issues) the signer.
key ca/intermediate.key
openssl req -new -key ca/intermediate.key -subj "/O=$org/CN=$org Signing CA" -out ca/intermediate.csr
openssl x509 -req -in ca/intermediate.csr -CA anchor.pem -CAkey ca/root.key \
  -set_serial "0x$(openssl rand -hex 16)" -days 3650 -sha256 -extfile ca/extensions.cnf \
  -extensions intermediate -out ca/intermediate.pem 2>/dev/null
fi
# The signer: the team, when there is one, is the subject's OU.
subject="/O=$org/CN=$org Code Signing"
[ "$team" = - ] || subject="/O=$org/OU=$team/CN=$org Code Signing"
key signer.key
openssl req -new -key signer.key -subj "$subject" -out ca/signer.csr
openssl x509 -req -in ca/signer.csr -CA ca/intermediate.pem -CAkey ca/intermediate.key \
  -set_serial "0x$(openssl rand -hex 16)" -days 825 -sha256 -extfile ca/extensions.cnf \
  -extensions signer -out signer.pem 2>/dev/null
cat ca/intermediate.pem anchor.pem >signer-chain.pem
chmod 644 anchor.pem signer.pem signer-chain.pem
