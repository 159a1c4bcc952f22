#!/usr/bin/env bash
# Makes, in a new folder outside the source tree, the keys a vendor signs a
# release with, for a test to sign with and forget:
#   root-ca.pem          a certificate authority's root, which the checks trust
#   intermediate-ca.pem  the authority that issues code-signing certificates
#   signer.pem           a code-signing certificate from it, signer-chain.pem
#   signer.key           with the intermediate after it, and its key
#   signer.p12           key, certificate and chain as one PKCS#12 file,
#   signer.password      with its password
#   tsa.pem, tsa.key     a time-stamping authority's certificate (from the
#   tsa.cnf              root) and key, and openssl's settings for answering
#   gnupg/               an OpenPGP keyring with one signing key without a
#                        passphrase; gnupg/fingerprint holds its fingerprint
#   throwaway-keys.sh FOLDER   (FOLDER must not exist yet)
set -euo pipefail
out=${1:?usage: throwaway-keys.sh FOLDER}
mkdir -m 0700 "$out"
cd "$out"
days=2

# key NAME: an RSA key; Windows 7 checks RSA signatures.
key() { openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key"; }
# issue NAME SUBJECT ISSUER EXTENSIONS: NAME.pem for NAME.key, signed by ISSUER's key.
issue() {
  local name=$1 subject=$2 issuer=$3 extensions=$4
  openssl req -new -key "$name.key" -subj "$subject" -out "$name.csr"
  printf '%b\n' "$extensions" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
    -days "$days" -sha256 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

key root-ca
openssl req -x509 -new -key root-ca.key -subj "/O=QX17 test/CN=QX17 throwaway root" -days "$days" -sha256 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out root-ca.pem
key intermediate-ca
issue intermediate-ca "/O=QX17 test/CN=QX17 throwaway code signing CA" root-ca \
  "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign"
key signer
issue signer "/O=QX17 test/CN=QX17 Updater developers" intermediate-ca \
  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning"
cat signer.pem intermediate-ca.pem >signer-chain.pem
openssl rand -hex 16 >signer.password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile intermediate-ca.pem \
  -passout file:signer.password -out signer.p12
key tsa
issue tsa "/O=QX17 test/CN=QX17 throwaway time stamps" root-ca \
  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping"
cat >tsa.cnf <<EOF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $out/tsa.serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
echo 01 >tsa.serial

mkdir -m 0700 gnupg
export GNUPGHOME=$out/gnupg
gpg --batch --quiet --passphrase '' --quick-generate-key "QX17 throwaway release key <release@example.org>" \
  ed25519 sign 1d 2>/dev/null
gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }' >gnupg/fingerprint
