#!/usr/bin/env bash
# Makes the agent's self-signed key and certificate for HTTPS,
# CONF/agent-key.pem and CONF/agent-cert.pem, valid for every name
# scripts/run.sh prints or suggests: localhost, 127.0.0.1, ::1, this
# machine's host name, and the address in KVX_BIND_ADDRESS when it names one.
#
#   bash scripts/agent-cert.sh CONF
#
# A pair that is there already:
# - kept when its certificate is valid for all those names;
# - made again only when this script can tell it made the certificate: its
#   mark (O=nxmagent self-signed), or the shape of the very first runs'
#   (self-signed, subject CN=<host name>, no extensions at all). The old pair
#   is kept as agent-key.pem.old and agent-cert.pem.old, or .old.2, .old.3...
#   when those are taken: nothing there is ever written over;
# - else kept (your own certificate is never replaced): a note names what it
#   is not valid for.
# A key or a certificate without the other is kept, and no pair is made over
# it: a note says what to do and the script ends with status 3 (HTTPS cannot
# be served so), except for a lone certificate of this script's (a run cut
# short), which is kept as an .old copy and made again.
# The new files are written beside their place and renamed over it once synced.
set -euo pipefail

conf=${1:?usage: bash scripts/agent-cert.sh CONF}
key=$conf/agent-key.pem cert=$conf/agent-cert.pem
host=$(hostname)
# Marks the certificates this script makes, so that it can tell them from
# an operator's own.
marker="nxmagent self-signed"

names=(localhost 127.0.0.1 ::1 "$host")
case "${KVX_BIND_ADDRESS:-0.0.0.0}" in
  0.0.0.0|127.0.0.1|::1|localhost) ;;
  *) names+=("$KVX_BIND_ADDRESS") ;;
esac

is_ip() { [[ $1 == *:* || $1 =~ ^[0-9.]+$ ]]; }
# A dangling link is there too: only a name that is absent is free.
there() { [ -e "$1" ] || [ -L "$1" ]; }

# The names of the list the certificate is not valid for, one a line.
not_covered() {
  local name check
  for name in "${names[@]}"; do
    if is_ip "$name"; then check=-checkip; else check=-checkhost; fi
    openssl x509 -in "$cert" -noout "$check" "$name" 2>/dev/null | grep -q "does match" || echo "$name"
  done
}

# Whether this script made the certificate. "openssl req -x509 -subj /CN=host"
# (what an operator types, and what the first runs typed too) adds key
# identifiers and basic constraints: such a certificate may be the
# operator's, so only one without any extension passes for the first runs'.
ours() {
  local subject issuer
  subject=$(openssl x509 -in "$cert" -noout -subject -nameopt RFC2253 2>/dev/null) || return 1
  issuer=$(openssl x509 -in "$cert" -noout -issuer -nameopt RFC2253 2>/dev/null) || return 1
  subject=${subject#subject=} issuer=${issuer#issuer=}
  [ "$subject" = "$issuer" ] || return 1
  [[ $subject == *"O=$marker"* ]] && return 0
  [ "$subject" = "CN=$host" ] && ! openssl x509 -in "$cert" -noout -text 2>/dev/null | grep -q "X509v3 extensions:"
}

# Keeps the files under the first number free for both: a hard link, which
# fails rather than replace a file that is there.
keep_old() {
  local n=1 suffix=.old f
  while there "$key$suffix" || there "$cert$suffix"; do
    n=$((n + 1)) suffix=.old.$n
  done
  for f in "$@"; do
    ln "$f" "$f$suffix"
  done
  sync "$conf"
  echo "Kept as $(basename "$cert")$suffix$(there "$key" && echo " with $(basename "$key")$suffix")."
}

publish() {
  sync "$1.tmp"
  mv -f "$1.tmp" "$1"
}

if there "$key" && there "$cert"; then
  missing=$(not_covered | paste -sd ' ' -)
  [ -z "$missing" ] && exit 0
  if ! ours; then
    echo "Note: $cert is not valid for $missing; curl --cacert refuses those names (kept: not made by this script;" \
      "move the pair aside to have a new one made)."
    exit 0
  fi
  echo "The certificate $cert is not valid for $missing: making a new one."
  keep_old "$key" "$cert"
  # The new certificate goes in first, so the old key must go now: a run cut
  # in between then leaves a lone certificate of this script's, which the
  # next run makes again, and never a new certificate beside the old key.
  rm -f "$key"
  sync "$conf"
elif there "$key"; then
  echo "Note: $key has no certificate beside it: kept, and no pair made over it. Put its certificate" \
    "at $cert, or move the key aside to have a new pair made."
  exit 3
elif there "$cert"; then
  if ! ours; then
    echo "Note: $cert has no key beside it: kept, and no pair made over it. Put its key at $key," \
      "or move the certificate aside to have a new pair made."
    exit 3
  fi
  echo "The certificate $cert has no key beside it: making a new pair."
  keep_old "$cert"
fi

san=""
for name in "${names[@]}"; do
  if is_ip "$name"; then san+="${san:+,}IP:$name"; else san+="${san:+,}DNS:$name"; fi
done
echo "Making a self-signed certificate for HTTPS, valid for ${names[*]}: $cert"
(umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/O=$marker/CN=$host" \
  -addext "subjectAltName=$san" -keyout "$key.tmp" -out "$cert.tmp" 2>/dev/null)
publish "$cert"
publish "$key"
sync "$conf"
