# The options of scripts/run.sh, read in one place for it and for
# scripts/install-tree.sh (sourced by both): parse_run_options sets
#   config       orvex.conf, or orvex-https.conf with --https
#   port         --port N: the HTTP port to write into the configuration, or ""
#   secure_port  --https-port N: the HTTPS port, or ""
# and ends the script with status 2 and the usage line on anything else;
# plain_http_note says when a run serves plain HTTP beyond this machine.

run_usage() {
  echo "usage: bash scripts/run.sh [--https] [--port N] [--https-port N]   (N: 1 to 65535)" >&2
  exit 2
}

parse_run_options() {
  config=orvex.conf port="" secure_port=""
  while (($#)); do
    case "$1" in
      --https) config=orvex-https.conf; shift ;;
      --port) (($# >= 2)) || run_usage; port=$2; shift 2 ;;
      --https-port) (($# >= 2)) || run_usage; secure_port=$2; shift 2 ;;
      *) run_usage ;;
    esac
  done
  local n
  for n in "$port" "$secure_port"; do
    [ -z "$n" ] || { [[ $n =~ ^[1-9][0-9]{0,4}$ ]] && ((n <= 65535)); } || run_usage
  done
}

# One line for the console when the agent is to serve plain HTTP (SCHEME,
# the first argument) on an address other hosts reach: KVX_BIND_ADDRESS, or
# every IPv4 address when it is not set. Basic authentication sends the
# password readable with every request, and the log alone saying so is not
# enough.
plain_http_note() {
  local address=${KVX_BIND_ADDRESS:-0.0.0.0} where
  [ "$1" = http ] || return 0
  case "$address" in
    127.*|::1|localhost) return 0 ;;
    0.0.0.0) where="every IPv4 address" ;;
    ::) where="every address" ;;
    *) where="$address" ;;
  esac
  echo "Warning: plain HTTP on $where: the password of every request crosses the network readable" \
    "(--https serves HTTPS; KVX_BIND_ADDRESS=127.0.0.1 keeps the agent to this machine)."
}
