# The options of scripts/run.sh, read in one place for it and for
# scripts/install-tree.sh (sourced by both): parse_run_options sets
#   config       orvex.conf, or orvex-https.conf with --https
#   port         --port N: the HTTP port to write into the configuration, or ""
#   secure_port  --https-port N: the HTTPS port, or ""
# prints the usage and ends the script with status 0 on -h or --help, and
# with status 2 and the usage line on standard error on anything else;
# plain_http_note says when a run serves plain HTTP beyond this machine;
# refuse_while_agent_runs ends the script while the agent of an install tree
# runs; conf_setting reads a key of a server configuration file.

usage_line() {
  echo "usage: bash scripts/run.sh [--https] [--port N] [--https-port N]   (N: 1 to 65535)"
}

run_usage() {
  usage_line >&2
  exit 2
}

run_help() {
  usage_line
  cat <<'HELP'
Builds nxmagent, lays out build/release/nxmagent/ (KVX_BUILD chooses the build
folder) and runs the agent until Ctrl+C.
  --https          serve HTTPS on SecurePort with conf/orvex-https.conf
                   (without it: HTTP on Port with conf/orvex.conf)
  --port N         write Port N into both configuration files, kept for later runs
  --https-port N   write SecurePort N into both, kept for later runs
  -h, --help       show this and exit
KVX_BIND_ADDRESS=127.0.0.1 keeps the agent to this machine (default: every IPv4
address). While the agent of the install tree runs, this changes nothing and ends.
HELP
  exit 0
}

parse_run_options() {
  config=orvex.conf port="" secure_port=""
  while (($#)); do
    case "$1" in
      -h|--help) run_help ;;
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

# The last value of KEY (any case) in the server configuration FILE.
conf_setting() {
  awk -v k="$2" 'tolower($1)==tolower(k){print $2}' "$1" | tail -1
}

# Ends the script with status 1 while the agent of the install tree ROOT
# runs, before anything of the tree is changed: a run beside it would write
# its ports into the configuration the running agent was started with, and
# the next start would move without being asked. The question is the agent's
# own instance guard: each running agent holds a shared lock on
# platform/locks/nxmAgent.open for as long as it lives, and an agent starting
# tries that lock exclusively, holding nxmAgent.guard so that no other
# starts in between. A lock file left by an agent that ended holds no lock.
refuse_while_agent_runs() {
  local locks=$1/platform/locks open guard guard_fd open_fd runs=0
  open=$locks/nxmAgent.open guard=$locks/nxmAgent.guard
  # No agent ever ran from the tree without making these.
  [ -e "$open" ] && [ -e "$guard" ] || return 0
  if ! { exec {guard_fd}<"$guard" && exec {open_fd}<"$open"; } 2>/dev/null ||
    ! flock -x -w 30 "$guard_fd"; then
    echo "Cannot tell whether nxmagent runs from the install tree $1 (its lock files in $locks" \
      "cannot be opened or locked): nothing changed." >&2
    exit 1
  fi
  flock -n -x "$open_fd" || runs=1
  exec {open_fd}<&- {guard_fd}<&-
  if ((runs)); then
    echo "Another nxmagent runs from this install tree, $1: nothing changed (configuration, ports," \
      "certificate, programs). Stop it first (Ctrl+C in its console), then start again." >&2
    exit 1
  fi
}
