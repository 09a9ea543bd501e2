#!/usr/bin/env bash
# The checks boot.sh runs inside the booted throwaway system, as its unit vt-boot-checks.service:
# the installed packages under Debian's systemd, driven the way a user would. Writes one line per
# check to RESULT_DIR/log ("ok NAME" or "FAIL NAME: what was seen"), "ok all" when every check
# passed, and the daemon's journal to RESULT_DIR/journal. Every wait is bounded.
#
#   vt-boot-checks RESULT_DIR
set -uo pipefail
result=$1
log=$result/log
marker=/var/db/com.kvr.vantorel.sleephelper.active
dropins=/run/systemd/sleep.conf.d
user=nobody
failures=0
: >"$log"

pass() { echo "ok $1" >>"$log"; }
fail() { echo "FAIL $1: $2" >>"$log"; failures=$((failures + 1)); }
expect() {  # NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1" "expected '$2', got '$3'"; fi
}
# Polls COMMAND until it succeeds, for at most SECONDS.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

state() { systemctl is-active "$1" 2>/dev/null; }
can_suspend() {
  busctl call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager \
    CanSuspend 2>&1
}
held() { [[ -n "$(ls -A "$dropins" 2>/dev/null)" ]]; }
released() { ! held && [[ ! -e "$marker" ]]; }
inactive() { [[ "$(state dozeward.service)" != active ]]; }

# A client of an unprivileged user: the installed, signed sleepctl. Runs in the background and
# leaves its output in $result/client.N; sets $client to its pid.
n=0
start_client() {
  n=$((n + 1))
  runuser -u "$user" -- /usr/bin/sleepctl "$@" >"$result/client.$n" 2>&1 &
  client=$!
}
client_said() { grep -qx "$1" "$result/client.$n"; }
stop_client() { kill "$client" 2>/dev/null; wait "$client" 2>/dev/null; }

main_pid() { systemctl show -p MainPID --value dozeward.service; }
running() { [[ "$(state dozeward.service)" == active ]]; }
# The daemon runs with a main process other than $1.
replaced() {
  local pid
  pid=$(main_pid)
  [[ "$pid" != "$1" && "$pid" != 0 ]]
}
milliseconds() { echo $(($(date +%s%N) / 1000000)); }

# Killed by any signal but the clean stop while a client holds: systemd starts the daemon again
# within a second, its start-up repairs the setting, and the client sees its connection end.
crash_restarts() {
  local signal old started elapsed
  for signal in KILL SEGV ABRT; do
    start_client hold wait=4 ping
    wait_for 10 client_said "hold 1" && wait_for 5 held
    old=$(main_pid)
    started=$(milliseconds)
    systemctl kill -s "$signal" dozeward.service
    # Polled every 20 ms: the figure is the restart's plus at most one poll.
    local deadline=$((SECONDS + 10))
    until replaced "$old" || ((SECONDS >= deadline)); do sleep 0.02; done
    elapsed=$(($(milliseconds) - started))
    echo "restart after SIG$signal: $elapsed ms" >>"$result/figures"
    if ((elapsed <= 1000)); then pass "restarted within 1 s after SIG$signal ($elapsed ms)"; else
      fail "restarted within 1 s after SIG$signal" "$elapsed ms, MainPID $(main_pid)"; fi
    if wait_for 2 released; then pass "repaired at once after SIG$signal"; else
      fail "repaired at once after SIG$signal" "$(ls "$dropins" "$marker" 2>&1)"; fi
    wait "$client"
    expect "client sees the end after SIG$signal" 3 "$?"
  done
  expect "logind can suspend after the crashes" 's "yes"' "$(can_suspend)"
}

# Whatever makes the daemon start often, the socket stays and the next client is served: 30
# stops and starts by an administrator, then 10 crashes in a row; the journal says what systemd
# did.
start_limits() {
  local i served=0 started old
  started=$(milliseconds)
  for ((i = 0; i < 30; i++)); do
    systemctl stop dozeward.service
    runuser -u "$user" -- /usr/bin/sleepctl ping >"$result/cycle" 2>&1 &&
      [[ "$(cat "$result/cycle")" == "ping 0" ]] && served=$((served + 1))
  done
  echo "30 stop/start cycles: $(($(milliseconds) - started)) ms" >>"$result/figures"
  expect "30 stop/start cycles served" 30 "$served"
  for ((i = 0; i < 10; i++)); do
    wait_for 5 running
    old=$(main_pid)
    systemctl kill -s KILL dozeward.service
    wait_for 5 replaced "$old"
  done
  expect "socket listening after the starts" active "$(state dozeward.socket)"
  start_client ping
  wait "$client"
  expect "next client served after the starts" "ping 0" "$(cat "$result/client.$n")"
  local journal
  journal=$(journalctl -u dozeward.service -u dozeward.socket -o cat --no-pager)
  echo "$journal" | grep -E 'restart counter|Trigger limit|start-limit|Main process exited' |
    tail -n 4 >>"$result/figures"
  if ! grep -qE 'start-limit-hit|Trigger limit hit|Start request repeated too quickly' <<<"$journal" &&
    grep -q 'Scheduled restart job, restart counter is at 10' <<<"$journal"; then
    pass "journal: 10 restarts, no limit hit"
  else
    fail "journal: 10 restarts, no limit hit" "$(grep -E 'restart counter|limit' <<<"$journal" | tail -n 3)"
  fi
}

# While clients hold, the system's own tool lists one lock for the daemon, naming them; it goes
# with the last holder. sleepctl status lists the holders.
inhibitor_listed() {
  local listing first
  start_client hold wait=8 release
  first=$client
  wait_for 10 client_said "hold 1"
  runuser -u "$user" -- /usr/bin/sleepctl hold status release >"$result/status" 2>&1
  wait_for 5 sh -c 'systemd-inhibit --list --no-legend 2>/dev/null | grep -q "1 client holds"'
  listing=$(systemd-inhibit --list --no-pager 2>&1)
  echo "$listing" >"$result/inhibitors-held"
  local ours
  ours=$(grep -c 'Vantorel sleep helper' <<<"$listing")
  expect "one logind lock while held" 1 "$ours"
  if grep -E 'Vantorel sleep helper +0 +root +[0-9]+ +dozeward +sleep +1 client holds sleep off: sleepctl +block' \
    <<<"$listing" >/dev/null; then pass "the lock names the holder"; else
    fail "the lock names the holder" "$listing"; fi
  if grep -qx "holders 2" "$result/status" &&
    [[ $(grep -cE "^holder [0-9]+ $user [0-9T:+-]+ /usr/bin/sleepctl$" "$result/status") == 2 ]]; then
    pass "sleepctl status lists the holders"
  else
    fail "sleepctl status lists the holders" "$(cat "$result/status")"
  fi
  wait "$first"
  if wait_for 5 sh -c '! systemd-inhibit --list --no-legend 2>/dev/null | grep -q "Vantorel sleep helper"'; then
    pass "the lock goes with the last holder"
  else
    fail "the lock goes with the last holder" "$(systemd-inhibit --list 2>&1)"
  fi
}

# The installed unit's sandbox, as systemd rates it.
exposure=$(systemd-analyze security --no-pager dozeward.service 2>&1 |
  sed -n 's/.*Overall exposure level for dozeward.service: \([0-9.]*\).*/\1/p')
if [[ -n "$exposure" ]] && awk "BEGIN { exit !($exposure <= 1.5) }"; then
  pass "exposure $exposure"; else fail "exposure at most 1.5" "'$exposure'"; fi

# After boot: the socket listens, nothing has started the daemon.
expect "socket enabled" enabled "$(systemctl is-enabled dozeward.socket 2>&1)"
expect "socket listening after boot" active "$(state dozeward.socket)"
expect "daemon not running after boot" inactive "$(state dozeward.service)"
expect "logind can suspend before any hold" 's "yes"' "$(can_suspend)"

# A user's hold starts the daemon through the socket; systemd then refuses to sleep.
start_client hold wait=6 release
if wait_for 10 client_said "hold 1"; then pass "unprivileged hold admitted"; else
  fail "unprivileged hold admitted" "$(cat "$result/client.$n")"; fi
expect "hold started the daemon" active "$(state dozeward.service)"
answer=$(can_suspend)
expect "logind cannot suspend while held" 's "na"' "$answer"
# Asked only once logind says it cannot: a suspend that went through would write the stand-in
# /sys/power/state, harmless, but no proof of anything.
if [[ "$answer" == 's "na"' ]]; then
  refusal=$(systemctl suspend 2>&1)
  if [[ $? -ne 0 && "$refusal" == *"not supported"* ]]; then pass "systemctl suspend refused"; else
    fail "systemctl suspend refused" "$refusal"; fi
fi
wait "$client"
expect "client released" "release 1" "$(tail -n 1 "$result/client.$n")"
if wait_for 5 released; then pass "release restores"; else fail "release restores" "$(ls "$dropins")"; fi
expect "logind can suspend after release" 's "yes"' "$(can_suspend)"

# Idle, the daemon exits by itself (20 to 30 s) and the next client starts it again.
if wait_for 45 inactive; then pass "idle exit"; else fail "idle exit" "$(state dozeward.service)"; fi
start_client ping
wait "$client"
expect "next client starts the daemon again" "ping 0" "$(cat "$result/client.$n")"
expect "daemon running again" active "$(state dozeward.service)"

crash_restarts

# systemctl stop while held: SIGTERM restores before the daemon ends.
start_client hold wait=30
wait_for 10 client_said "hold 1" && wait_for 5 held
systemctl stop dozeward.service
expect "stopped" inactive "$(state dozeward.service)"
if released; then pass "stop restores"; else fail "stop restores" "$(ls "$dropins" "$marker")"; fi
stop_client

inhibitor_listed
start_limits

# Each line the daemon logs reaches the journal once, through its standard error alone. A drop-in
# at the daemon's path that is not its own is never overwritten: the one hold fails with one line.
dropin=$dropins/zz-com.kvr.vantorel.sleephelper.conf
printf '[Sleep]\nAllowSuspend=yes\n' >"$dropin"
start_client hold release
wait "$client"
expect "hold refused over a foreign drop-in" "hold 0" "$(head -n 1 "$result/client.$n")"
rm -f "$dropin"
systemctl stop dozeward.service
journalctl --sync
journalctl -u dozeward.service -o cat --no-pager >"$result/journal" 2>&1
expect "failed hold logged once" 1 \
  "$(grep -c '^SleepHelper: enabling SleepDisabled failed$' "$result/journal")"
expect "no daemon line through syslog as well" 0 \
  "$(journalctl _SYSTEMD_UNIT=dozeward.service _TRANSPORT=syslog -o cat | grep -c SleepHelper)"
if released; then pass "stop restores after the foreign drop-in"; else
  fail "stop restores after the foreign drop-in" "$(ls "$dropins" "$marker")"; fi

# Removing the package while a client holds: the socket and the daemon stop, the setting is
# restored, nothing of the units stays enabled.
start_client hold wait=30
wait_for 10 client_said "hold 1" && wait_for 5 held
dpkg -r mediascout dozeward >"$result/dpkg-remove" 2>&1
expect "removal stops the socket" inactive "$(state dozeward.socket)"
expect "removal stops the daemon" inactive "$(state dozeward.service)"
if released; then pass "removal restores"; else fail "removal restores" "$(ls "$dropins" "$marker")"; fi
expect "logind can suspend after removal" 's "yes"' "$(can_suspend)"
# As for every Debian package, the enabling links go with the purge.
dpkg --purge mediascout dozeward >>"$result/dpkg-remove" 2>&1
if [[ -z "$(find /etc/systemd/system -name 'dozeward*')" ]]; then pass "purge disables"; else
  fail "purge disables" "$(find /etc/systemd/system -name 'dozeward*')"; fi
stop_client

if ((failures == 0)); then echo "ok all" >>"$log"; fi
