# Sourced by the benchmark scripts: loopback port helpers.
# port_wait_tries: how many 50 ms looks wait_port takes (default 200).
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    port_in_use "$p" || { echo "$p"; return; }
  done
}
wait_port() {
  for _ in $(seq 1 "${port_wait_tries:-200}"); do port_in_use "$1" && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; return 1
}
