# Sourced by the benchmark scripts after ports.sh: an nginx in "$work/nginx"
# on a free loopback port, forwarding "/pi-cgi/" to a FastCGI server and
# serving "$work/root/var/www". Sets http_port and nginx_pid.
# nginx_worker_connections: the worker's connection limit (default 1024).
nginx_pid=""
http_port=""

start_nginx() { # $1: FastCGI port, $2: keep upstream connections (0/1, default 0)
  local fcgi="$1" keep="${2:-0}"
  local pass="127.0.0.1:$fcgi" upstream="" keepconn="" user=""
  http_port="$(free_port)"
  mkdir -p "$work/nginx"/{client_body,fastcgi,proxy,uwsgi,scgi}
  if [ "$keep" = 1 ]; then
    upstream="upstream kestrine_api { server 127.0.0.1:$fcgi; keepalive 32; }"
    pass="kestrine_api"
    keepconn="fastcgi_keep_conn on;"
  fi
  [ "$(id -u)" = 0 ] && user="user $(id -un) $(id -gn);"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 1;
$user
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections ${nginx_worker_connections:-1024}; }
http {
  access_log off;
  client_body_temp_path $work/nginx/client_body;
  fastcgi_temp_path $work/nginx/fastcgi;
  proxy_temp_path $work/nginx/proxy;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  $upstream
  server {
    listen 127.0.0.1:$http_port;
    root $work/root/var/www;
    location /pi-cgi/ {
      fastcgi_pass $pass;
      $keepconn
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
      fastcgi_param REQUEST_URI \$request_uri;
    }
  }
}
CONF
  /usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
    > "$work/nginx/stdout.log" 2>&1 &
  nginx_pid=$!
  wait_port "$http_port"
}

stop_nginx() {
  [ -n "$nginx_pid" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
