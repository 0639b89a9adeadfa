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
# - kept when this script did not make it (your own certificate is never
#   replaced): a note names what it is not valid for;
# - else (one this script made, or an earlier run's, which named only the
#   host name and no subjectAltName, so that curl --cacert refused
#   https://localhost) moved aside as agent-key.pem.old and
#   agent-cert.pem.old, and a new pair is made.
# The files are written beside their place and renamed over it once synced.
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

# The names of the list the certificate is not valid for, one a line.
not_covered() {
  local name check
  for name in "${names[@]}"; do
    if is_ip "$name"; then check=-checkip; else check=-checkhost; fi
    openssl x509 -in "$cert" -noout "$check" "$name" 2>/dev/null | grep -q "does match" || echo "$name"
  done
}

ours() {
  local subject issuer
  subject=$(openssl x509 -in "$cert" -noout -subject -nameopt RFC2253 2>/dev/null) || return 1
  issuer=$(openssl x509 -in "$cert" -noout -issuer -nameopt RFC2253 2>/dev/null) || return 1
  subject=${subject#subject=} issuer=${issuer#issuer=}
  [ "$subject" = "$issuer" ] || return 1
  [[ $subject == *"O=$marker"* ]] && return 0
  # What earlier runs made: the host name alone, without subjectAltName.
  [ "$subject" = "CN=$host" ] && [ -z "$(openssl x509 -in "$cert" -noout -ext subjectAltName 2>/dev/null)" ]
}

publish() {
  sync "$1.tmp"
  mv -f "$1.tmp" "$1"
}

if [ -s "$key" ] && [ -s "$cert" ]; then
  missing=$(not_covered | paste -sd ' ' -)
  [ -z "$missing" ] && exit 0
  if ! ours; then
    echo "Note: $cert is not valid for $missing; curl --cacert refuses those names (kept: not made by this script)."
    exit 0
  fi
  echo "The certificate $cert is not valid for $missing: keeping it as agent-cert.pem.old and making a new one."
  for f in "$key" "$cert"; do
    cp -p "$f" "$f.old.tmp"
    publish "$f.old"
  done
fi

san=""
for name in "${names[@]}"; do
  if is_ip "$name"; then san+="${san:+,}IP:$name"; else san+="${san:+,}DNS:$name"; fi
done
echo "Making a self-signed certificate for HTTPS, valid for ${names[*]}: $cert"
(umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/O=$marker/CN=$host" \
  -addext "subjectAltName=$san" -keyout "$key.tmp" -out "$cert.tmp" 2>/dev/null)
# The key first: a pair cut between the two renames holds an old
# certificate of this script's, which the next run makes again.
publish "$key"
publish "$cert"
sync "$conf"
