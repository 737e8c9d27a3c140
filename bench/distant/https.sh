#!/usr/bin/env bash
# The HTTPS mode of the distant benchmark: the whole job against a CDN-like
# picture host, beside curl's command-line tool fetching the same links.
#
# The host is nginx on 127.0.0.1 with TLS 1.2/1.3 and a certificate from a
# test CA made here, which both sides trust (and nothing else does). In
# front of it line_relay.py stands for the distance and the user's line: RTT_MS
# of round trip per exchange, one more per new connection, and one downstream
# line of RATE_KIB KiB/s shared by all connections. Two variants, one after
# the other: nginx offering HTTP/2 (ALPN) and nginx speaking HTTP/1.1 only.
#
# Per variant and side: median wall time, the line's limit (bytes / rate + 2
# round trips) and the ratio to it, connections opened (accepted by the
# relay), processor time (user + system) per link, peak resident memory.
#
#   RUNS      runs per side and variant (1)
#   PICTURES  picture links (300), 800 x 800 JPEGs of about 108 KB
#   ROWS      data rows of the workbook (1000)
#   RTT_MS    round trip (100)
#   RATE_KIB  the shared downstream line (6144, 6 MiB/s)
#   PARALLEL  --parallel of the job (its default, 6)
#   VARIANTS  "h2 h1" (both)
#   KEEP      when 1, keep the scratch folder and print where it is
#
# Needs nginx and curl: bash bench/distant/install-deps.sh
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
driver="$build/bench/distant/https_job_bench"
python=/usr/bin/python3
runs=${RUNS:-1}
pictures=${PICTURES:-300}
rows=${ROWS:-1000}
rtt=${RTT_MS:-100}
rate=${RATE_KIB:-6144}
variants=${VARIANTS:-h2 h1}
cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-bench-distant}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

[ -x "$driver" ] || { echo "distant https bench: $driver not built (cmake --build $build --target https_job_bench)" >&2; exit 1; }
[ -x "$nginx_bin" ] || { echo "distant https bench: nginx missing (bash bench/distant/install-deps.sh)" >&2; exit 1; }
command -v curl >/dev/null || { echo "distant https bench: curl missing (bash bench/distant/install-deps.sh)" >&2; exit 1; }

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "distant https bench: kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

"$python" "$here/make_pictures.py" "$cache/pictures" "$pictures"
root="$tmp/site"
mkdir -p "$root/img"
for i in $(seq 0 $((pictures - 1))); do ln -s "$cache/pictures/img/$i.jpg" "$root/img/$i.jpg"; done
bytes=$(du -bL --apparent-size -c "$root"/img/*.jpg | tail -1 | cut -f1)

# The test CA and the host's certificate (127.0.0.1 and localhost).
(
  cd "$tmp"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Vantorix bench CA" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -keyout host.key -out host.csr -subj "/CN=127.0.0.1" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > host.ext
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile host.ext -out host.pem >/dev/null 2>&1
)

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
h2_port=$(free_port)
h1_port=$(free_port)
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat > "$tmp/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log warn;
events { worker_connections 1024; }
http {
  types { image/jpeg jpg; }
  default_type application/octet-stream;
  log_format bench '\$connection \$server_port \$server_protocol \$request_method \$status \$request_uri';
  access_log $tmp/access.log bench;
  client_body_temp_path $tmp/body; proxy_temp_path $tmp/proxy; fastcgi_temp_path $tmp/fcgi;
  uwsgi_temp_path $tmp/uwsgi; scgi_temp_path $tmp/scgi;
  sendfile on;
  keepalive_timeout 75s;
  keepalive_requests 10000;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_certificate $tmp/host.pem;
  ssl_certificate_key $tmp/host.key;
  server {
    listen 127.0.0.1:$h2_port ssl http2;
    root $root;
    location ~ ^/photo/(\d+)\$ { try_files /img/\$1.jpg =404; }
  }
  server {
    listen 127.0.0.1:$h1_port ssl;
    root $root;
    location ~ ^/photo/(\d+)\$ { try_files /img/\$1.jpg =404; }
  }
}
CONF
"$nginx_bin" -e "$tmp/nginx-error.log" -p "$tmp" -c "$tmp/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do
  curl -s --cacert "$tmp/ca.pem" -o /dev/null "https://127.0.0.1:$h1_port/img/0.jpg" && break
  sleep 0.1
done

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure NAME LOG CMD...: one run; appends seconds, peak KB, processor
# seconds and connections opened to $tmp/NAME.{t,m,c,n}
measure() {
  local name=$1 log=$2; shift 2
  local before after
  before=$(wc -l < "$tmp/accepted")
  if ! /usr/bin/time -f "%e %M %U %S" -o "$tmp/time" "$@" > "$log" 2>&1; then
    echo "distant https bench: $name failed, log:" >&2; tail -20 "$log" >&2; exit 1
  fi
  after=$(wc -l < "$tmp/accepted")
  read -r seconds kb user sys < <(tail -1 "$tmp/time")
  echo "$seconds" >> "$tmp/$name.t"
  echo "$kb" >> "$tmp/$name.m"
  awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >> "$tmp/$name.c"
  echo $((after - before)) >> "$tmp/$name.n"
}

for variant in $variants; do
  upstream=$h2_port
  [ "$variant" = h1 ] && upstream=$h1_port
  : > "$tmp/accepted"
  rm -f "$tmp/relay-port"
  "$python" "$here/line_relay.py" "$tmp/relay-port" "$upstream" "$rtt" "$rate" "$tmp/accepted" &
  relay=$!
  pids+=($relay)
  for _ in $(seq 100); do [ -s "$tmp/relay-port" ] && break; sleep 0.1; done
  port=$(cat "$tmp/relay-port")
  base="https://127.0.0.1:$port"
  workbook="$tmp/orders-$variant.xlsx"
  "$python" "$here/../job/make_fixture.py" workbook "$workbook" "$base" --rows "$rows" --pictures "$pictures"
  list="$tmp/curl-$variant.txt"
  : > "$list"
  for i in $(seq 0 $((pictures - 1))); do
    printf 'url = "%s/img/%d.jpg"\noutput = "%s/c/%d.jpg"\n' "$base" "$i" "$tmp" "$i" >> "$list"
  done
  : > "$tmp/access.log"
  for r in $(seq "$runs"); do
    out="$tmp/v-$variant-$r"
    rm -rf "$out"; mkdir -p "$out"
    logged=$(wc -l < "$tmp/access.log")
    measure "v$variant" "$out.log" "$driver" "$workbook" "$out" "$tmp/ca.pem" ${PARALLEL:-}
    if [ "$r" = 1 ]; then
      # The job's own requests (its address probes too), for curl to make
      # the same ones: the GETs, then the HEADs, six at a time (options
      # after "next" start afresh).
      same="$tmp/same-$variant.txt"
      tail -n +"$((logged + 1))" "$tmp/access.log" | awk -v base="$base" -v out="$tmp/s" -v ca="$tmp/ca.pem" '
        $4 == "GET" { printf "url = \"%s%s\"\noutput = \"%s/%d\"\n", base, $6, out, NR }
        $4 == "HEAD" { heads[++n] = $6 }
        END { if (n) { print "next"; print "head\nsilent\nshow-error\nfail"; printf "cacert = \"%s\"\n", ca; for (i = 1; i <= n; i++) printf "url = \"%s%s\"\noutput = \"/dev/null\"\n", base, heads[i] } }' > "$same"
      same_gets=$(grep -c '^output = "'"$tmp"'/s/' "$same" || true)
      same_heads=$(grep -c '^output = "/dev/null"' "$same" || true)
    fi
    grep -q "^embedded=$pictures\$" "$out.log" ||
      echo "distant https bench: the job embedded $(grep -o 'embedded=[0-9]*' "$out.log") of $pictures" >&2
    [ "${KEEP:-0}" = 1 ] || rm -rf "$out"
    rm -rf "$tmp/c"; mkdir -p "$tmp/c"
    measure "p$variant" "$tmp/p-$variant-$r.log" curl --parallel --parallel-max 6 -s -S --fail \
      --cacert "$tmp/ca.pem" -K "$list"
    rm -rf "$tmp/s"; mkdir -p "$tmp/s"
    measure "s$variant" "$tmp/s-$variant-$r.log" curl --parallel --parallel-max 6 -s -S --fail \
      --cacert "$tmp/ca.pem" -K "$same"
  done
  protocols=$(awk '{print $3}' "$tmp/access.log" | sort | uniq -c | awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}')
  echo "distant https bench: $variant requests by protocol: $protocols" >&2
  kill "$relay" 2>/dev/null || true; wait "$relay" 2>/dev/null || true

  limit=$(awk -v b="$bytes" -v r="$rate" -v t="$rtt" 'BEGIN { print b / (r * 1024) + 2 * t / 1000 }')
  label="https $variant, $pictures pictures of $((bytes / pictures / 1000)) KB, ${rtt} ms RTT, $((rate / 1024)) MiB/s shared"
  peer="curl --parallel --parallel-max 6"
  for side in v p s; do
    t=$(median < "$tmp/$side$variant.t"); c=$(median < "$tmp/$side$variant.c")
    m=$(median < "$tmp/$side$variant.m"); n=$(median < "$tmp/$side$variant.n")
    eval "${side}t=$t ${side}c=$c ${side}m=$m ${side}n=$n"
  done
  # shellcheck disable=SC2154
  awk -v l="$label" -v peer="$peer" -v lim="$limit" -v k="$pictures" \
    -v vt="$vt" -v pt="$pt" -v vc="$vc" -v pc="$pc" -v vm="$vm" -v pm="$pm" -v vn="$vn" -v pn="$pn" \
    -v st="$st" -v sn="$sn" -v speer="curl, the job's requests ($same_gets GET, $same_heads HEAD)" 'BEGIN {
    printf "| %s | median wall time | %.2f s | %s | %.2f s | %.2f× |\n", l, vt, peer, pt, vt / pt
    printf "| %s | wall time / line limit (%.2f s) | %.2f× | %s | %.2f× | |\n", l, lim, vt / lim, peer, pt / lim
    printf "| %s | connections opened | %d | %s | %d | |\n", l, vn, peer, pn
    printf "| %s | processor time per link | %.1f ms | %s | %.1f ms | %.2f× |\n", l, vc * 1000 / k, peer, pc * 1000 / k, vc / pc
    printf "| %s | peak memory | %.1f MB | %s | %.1f MB | %.2f× |\n", l, vm / 1024, peer, pm / 1024, vm / pm
    printf "| %s | median wall time | %.2f s | %s | %.2f s | %.2f× |\n", l, vt, speer, st, vt / st
    printf "| %s | wall time / line limit (%.2f s) | %.2f× | %s | %.2f× | |\n", l, lim, vt / lim, speer, st / lim
    printf "| %s | connections opened | %d | %s | %d | |\n", l, vn, speer, sn
  }'
done
