# Sourced by the scripts that build or fuzz. jobs_for MIB prints how many jobs of about MIB MiB
# each this machine can hold at once: one per CPU, fewer where the available memory is short,
# never fewer than one.
jobs_for() {
  local cpus by_memory
  cpus=$(nproc)
  by_memory=$(( $(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo) / $1 ))
  (( by_memory < 1 )) && by_memory=1
  echo $(( cpus < by_memory ? cpus : by_memory ))
}
