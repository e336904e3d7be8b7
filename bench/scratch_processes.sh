# Sourced by the benchmark scripts that start processes of their own: a scratch folder
# ($SCRATCH) and the array `pids`, whose processes are ended and waited for, and the folder
# removed, when the script exits.
SCRATCH=$(mktemp -d)
pids=()
clean_up() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$SCRATCH"
}
trap clean_up EXIT
