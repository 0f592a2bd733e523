# shellcheck shell=bash
# Sourced by the scripts before anything else runs: `--help` or `-h` alone prints the script's
# header comment (its usage) and exits 0, before anything is checked, installed or built. Bash
# builtins only, so it works with any PATH.
answer_help() {
  [ $# -eq 1 ] && [[ $1 == -h || $1 == --help ]] || return 0
  local line
  {
    IFS= read -r line # the #! line
    while IFS= read -r line && [[ $line == \#* ]]; do
      line=${line#\#}
      echo "${line# }"
    done
  } <"$0"
  exit 0
}
