# shellcheck shell=bash
# What scripts/demo and scripts/serve share, sourced by both: the checks of their arguments,
# made before anything is installed, and their install and build steps.

refuse() {
  echo "$command_name: $1" >&2
  exit 2
}

# S3's bucket naming rules: 3 to 63 lower-case letters, digits, dots and hyphens, starting and
# ending with a letter or digit, no two dots in a row, not an IP address, none of the reserved
# prefixes and suffixes.
check_bucket_name() {
  local bucket=$1
  if ! [[ $bucket =~ ^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$ ]] || [[ $bucket == *..* ]] ||
    [[ $bucket =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    [[ $bucket =~ ^(xn--|sthree-|amzn-s3-demo-) ]] ||
    [[ $bucket =~ (-s3alias|--ol-s3|\.mrap|--x-s3|--table-s3)$ ]]; then
    refuse "$bucket: not a valid S3 bucket name (3 to 63 characters: a-z, 0-9, '.' and '-', starting and ending with a letter or digit)"
  fi
}

# A port given for the function: a number, and nothing listening on it yet (bash's /dev/tcp
# connects; the run checks again that it can be bound).
check_port() {
  local variable=$1 port=$2
  if ! [[ $port =~ ^[0-9]{1,5}$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
    refuse "$variable=$port: not a port number (1 to 65535)"
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$((10#$port))") 2>/dev/null; then
    refuse "port $((10#$port)) on 127.0.0.1 is taken: stop what uses it or set $variable to a free port"
  fi
}

# Each step is one line; what the step's tools print goes to its log, shown when it fails.
# Ctrl-C reaches the step's tools too (the whole process group gets it); once they have ended,
# the run ends with "interrupted" and status 130.
#     step NUMBER TOTAL TEXT LOG COMMAND...
step() {
  local number=$1 total=$2 text=$3 log=$4 start=$SECONDS
  shift 4
  trap 'echo; echo "$command_name: interrupted" >&2; exit 130' INT TERM
  echo "[$number/$total] $text ..."
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "$command_name: $text failed; its whole log is in $log" >&2
    exit 1
  fi
  echo "      done in $((SECONDS - start)) s"
}

# Installs what the local run needs (the build tools, Swift, OpenCV, scikit-image) and builds
# build/bootstrap: steps 1 and 2 of TOTAL.
install_and_build() {
  local total=$1
  mkdir -p build
  step 1 "$total" "installing what is missing (scripts/install-deps build demo)" \
    build/local-install.log scripts/install-deps build demo
  step 2 "$total" "building (scripts/build)" build/local-build.log scripts/build
}
