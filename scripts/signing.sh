# Sourced by the packaging scripts (package.sh, package-windows.sh): the
# download's signatures, made with keys that settings in the environment name.
# Needs $top (the clone) and $me (the script's name, for its messages).
#
# Authenticode, for the Windows programs (osslsigncode):
#   QX17_SIGN_PKCS12          a PKCS#12 file: the code-signing key, its
#                             certificate and the chain up to the authority
#   QX17_SIGN_CERT            or the certificate with its chain (PEM, the
#   QX17_SIGN_KEY             signer's first) and its private key (PEM)
#   QX17_SIGN_PASSWORD        the password of the PKCS#12 file or of the key,
#   QX17_SIGN_PASSWORD_FILE   or a file that holds it
#   QX17_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping service: the signature
#                             then stays valid after the certificate expires
# OpenPGP, for SHA256SUMS (gpg, in its keyring: GNUPGHOME or ~/.gnupg):
#   QX17_GPG_KEY              the signing key: fingerprint, key ID or user ID
#   QX17_GPG_PASSPHRASE_FILE  a file with its passphrase, where no agent may
#                             ask for it (a build machine)
#
# A file that holds a key or a password must lie outside the clone, where no
# commit, build folder or package can take it along; the scripts refuse one
# inside it. No key, password or passphrase is ever printed or put on a
# command line (which every user of the machine can read).

# Every setting above, for scripts that must run without them.
qx17_signing_variables=(QX17_SIGN_PKCS12 QX17_SIGN_CERT QX17_SIGN_KEY QX17_SIGN_PASSWORD QX17_SIGN_PASSWORD_FILE
                        QX17_SIGN_TIMESTAMP_URL QX17_GPG_KEY QX17_GPG_PASSPHRASE_FILE)

# qx17_refuse MESSAGE: a setting that can't be used; nothing is packed.
qx17_refuse() {
  echo "$me: $*" >&2
  exit 2
}

# qx17_secret_file SETTING: the file that SETTING names exists and lies
# outside the clone.
qx17_secret_file() {
  local setting=$1 path=${!1} real tree
  [ -f "$path" ] && [ -r "$path" ] || qx17_refuse "$setting names no readable file: $path"
  real=$(realpath -e -- "$path")
  tree=$(realpath -e -- "$top")
  case "$real/" in
    "$tree/"*) qx17_refuse "$setting names a file inside the source tree ($path); keep keys and passwords outside it" ;;
  esac
}

# qx17_authenticode_settings: true when the settings ask for Authenticode
# signatures, after checking that they make sense; false when none is set.
qx17_authenticode_settings() {
  local cert=${QX17_SIGN_CERT:-} key=${QX17_SIGN_KEY:-} p12=${QX17_SIGN_PKCS12:-}
  if [ -z "$p12$cert$key" ]; then
    [ -z "${QX17_SIGN_PASSWORD+set}${QX17_SIGN_PASSWORD_FILE:-}${QX17_SIGN_TIMESTAMP_URL:-}" ] ||
      qx17_refuse "a signing password or time-stamping service is set, but no certificate (QX17_SIGN_PKCS12, or QX17_SIGN_CERT and QX17_SIGN_KEY)"
    return 1
  fi
  if [ -n "$p12" ]; then
    [ -z "$cert$key" ] || qx17_refuse "QX17_SIGN_PKCS12 and QX17_SIGN_CERT/QX17_SIGN_KEY are both set; give one of them"
    qx17_secret_file QX17_SIGN_PKCS12
  else
    [ -n "$cert" ] && [ -n "$key" ] || qx17_refuse "QX17_SIGN_CERT and QX17_SIGN_KEY go together: the certificate and its key"
    [ -f "$cert" ] && [ -r "$cert" ] || qx17_refuse "QX17_SIGN_CERT names no readable file: $cert"
    qx17_secret_file QX17_SIGN_KEY
  fi
  if [ -n "${QX17_SIGN_PASSWORD_FILE:-}" ]; then
    [ -z "${QX17_SIGN_PASSWORD+set}" ] || qx17_refuse "QX17_SIGN_PASSWORD and QX17_SIGN_PASSWORD_FILE are both set; give one of them"
    qx17_secret_file QX17_SIGN_PASSWORD_FILE
  fi
  case "${QX17_SIGN_TIMESTAMP_URL:-}" in
    "" | http://* | https://*) ;;
    *) qx17_refuse "QX17_SIGN_TIMESTAMP_URL is no http:// or https:// address: $QX17_SIGN_TIMESTAMP_URL" ;;
  esac
  command -v osslsigncode >/dev/null || qx17_refuse "osslsigncode is not installed (scripts/install-deps.sh sign)"
  return 0
}

# qx17_authenticode_sign IN OUT DESCRIPTION: OUT is IN with an Authenticode
# signature (SHA-256, the certificate chain, a time stamp where a service is
# set); DESCRIPTION is the name Windows shows for the signed program.
qx17_authenticode_sign() {
  local in=$1 out=$2 description=$3 args
  args=(sign -h sha256 -n "$description")
  if [ -n "${QX17_SIGN_PKCS12:-}" ]; then
    args+=(-pkcs12 "$QX17_SIGN_PKCS12")
  else
    args+=(-certs "$QX17_SIGN_CERT" -key "$QX17_SIGN_KEY")
  fi
  [ -z "${QX17_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$QX17_SIGN_TIMESTAMP_URL")
  rm -f "$out"
  # osslsigncode reads the password from a file; one from the environment
  # reaches it through a pipe, never through its arguments.
  if [ -n "${QX17_SIGN_PASSWORD_FILE:-}" ]; then
    osslsigncode "${args[@]}" -readpass "$QX17_SIGN_PASSWORD_FILE" -in "$in" -out "$out" >/dev/null
  elif [ -n "${QX17_SIGN_PASSWORD+set}" ]; then
    osslsigncode "${args[@]}" -readpass <(printf '%s\n' "$QX17_SIGN_PASSWORD") -in "$in" -out "$out" >/dev/null
  else
    osslsigncode "${args[@]}" -in "$in" -out "$out" >/dev/null
  fi || { echo "$me: osslsigncode could not sign $(basename "$in")" >&2; rm -f "$out"; return 1; }
}

# qx17_authenticode_signer FILE: the subject of the certificate that signed
# FILE, as osslsigncode shows it (the first after "Signer's certificate:").
qx17_authenticode_signer() {
  osslsigncode verify -in "$1" 2>/dev/null |
    sed -n "/^Signer's certificate:/,/Subject:/s/^[[:space:]]*Subject: //p" | head -n 1 || true
}

# qx17_openpgp_settings: true when QX17_GPG_KEY asks for a signature of the
# checksums and names a secret key in the keyring; false when it is not set.
qx17_openpgp_settings() {
  if [ -z "${QX17_GPG_KEY:-}" ]; then
    [ -z "${QX17_GPG_PASSPHRASE_FILE:-}" ] || qx17_refuse "QX17_GPG_PASSPHRASE_FILE is set, but no QX17_GPG_KEY"
    return 1
  fi
  command -v gpg >/dev/null || qx17_refuse "gpg is not installed (scripts/install-deps.sh sign)"
  [ -z "${QX17_GPG_PASSPHRASE_FILE:-}" ] || qx17_secret_file QX17_GPG_PASSPHRASE_FILE
  if [ -n "${GNUPGHOME:-}" ]; then
    [ -d "$GNUPGHOME" ] || qx17_refuse "GNUPGHOME names no folder: $GNUPGHOME"
    case "$(realpath -e -- "$GNUPGHOME")/" in
      "$(realpath -e -- "$top")/"*) qx17_refuse "GNUPGHOME is inside the source tree ($GNUPGHOME); keep the keyring outside it" ;;
    esac
  fi
  gpg --batch --list-secret-keys -- "$QX17_GPG_KEY" >/dev/null 2>&1 ||
    qx17_refuse "QX17_GPG_KEY names no secret key in gpg's keyring${GNUPGHOME:+ ($GNUPGHOME)}: $QX17_GPG_KEY"
  return 0
}

# qx17_checksums DIR WHAT FILE...: DIR/SHA256SUMS, one line per FILE (named
# relative to DIR), and, when a key is set, its detached OpenPGP signature
# DIR/SHA256SUMS.asc. Says which it made, calling the files WHAT.
qx17_checksums() {
  local dir=$1 what=$2 fingerprint
  shift 2
  (cd "$dir" && sha256sum -- "$@" >SHA256SUMS)
  rm -f "$dir/SHA256SUMS.asc"
  if ! qx17_openpgp_settings; then
    echo "$me: SHA256SUMS ($what) is unsigned: no OpenPGP key given (QX17_GPG_KEY)"
    return 0
  fi
  local passphrase=()
  [ -z "${QX17_GPG_PASSPHRASE_FILE:-}" ] ||
    passphrase=(--pinentry-mode loopback --passphrase-file "$QX17_GPG_PASSPHRASE_FILE")
  gpg --batch --quiet --yes --armor --detach-sign --digest-algo SHA256 --local-user "$QX17_GPG_KEY" \
    "${passphrase[@]}" --output "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS" ||
    { echo "$me: gpg could not sign SHA256SUMS ($what)" >&2; rm -f "$dir/SHA256SUMS.asc"; return 1; }
  # The signature must check with the keyring it was made with, or a user
  # would be the first to find it broken; gpg's status lines name the key.
  fingerprint=$(gpg --batch --status-fd 1 --verify "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS" 2>/dev/null |
    awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print $NF }')
  [ -n "$fingerprint" ] || { echo "$me: the new signature of SHA256SUMS ($what) does not verify" >&2; return 1; }
  echo "$me: SHA256SUMS ($what) signed with OpenPGP key $fingerprint: SHA256SUMS.asc"
}
