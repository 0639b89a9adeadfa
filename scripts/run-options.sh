# The options of scripts/run.sh, read in one place for it and for
# scripts/install-tree.sh (sourced by both): parse_run_options sets
#   config       orvex.conf, or orvex-https.conf with --https
#   port         --port N: the HTTP port to write into the configuration, or ""
#   secure_port  --https-port N: the HTTPS port, or ""
# and ends the script with status 2 and the usage line on anything else.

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
