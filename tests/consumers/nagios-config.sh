#!/bin/sh
# Writes a Nagios Core configuration into DIR: one host, "plc", never checked, and a service
# for each NAME and COMMAND_LINE pair, checked every second. Every file Nagios uses lies in DIR;
# it runs as root, notifies nobody, and has no web interface and no command file. The tests
# write theirs with this script; by hand:
#   nagios-config.sh DIR NAME COMMAND_LINE [NAME COMMAND_LINE]...
#   nagios4 DIR/nagios.cfg      (in the foreground; DIR/status.dat holds the checks)
set -eu
if [ $# -lt 1 ] || [ $(($# % 2)) -ne 1 ]; then
  echo "usage: $0 DIR [NAME COMMAND_LINE]..." >&2
  exit 2
fi
dir=$1
shift
mkdir -p "$dir/checkresults" "$dir/archives"

cat >"$dir/nagios.cfg" <<EOF
cfg_file=$dir/objects.cfg
log_file=$dir/nagios.log
log_archive_path=$dir/archives
log_rotation_method=n
object_cache_file=$dir/objects.cache
precached_object_file=$dir/objects.precache
status_file=$dir/status.dat
temp_file=$dir/nagios.tmp
temp_path=$dir
lock_file=$dir/nagios.lock
check_result_path=$dir/checkresults
query_socket=$dir/nagios.qh
command_file=$dir/nagios.cmd
check_external_commands=0
state_retention_file=$dir/retention.dat
retain_state_information=0
debug_file=$dir/nagios.debug
debug_level=0
nagios_user=root
nagios_group=root
use_syslog=0
enable_notifications=0
enable_event_handlers=0
enable_flap_detection=0
process_performance_data=0
interval_length=1
status_update_interval=1
service_inter_check_delay_method=n
host_inter_check_delay_method=n
max_service_check_spread=1
max_host_check_spread=1
check_result_reaper_frequency=1
check_workers=1
illegal_macro_output_chars=\`~\$&|'"<>
EOF
# interval_length=1 makes a check_interval of 1 a second; the delay method "n" and the spread
# start the first checks at once instead of spreading them over the interval.

{
  cat <<'EOF'
define timeperiod {
  timeperiod_name always
  alias always
  sunday 00:00-24:00
  monday 00:00-24:00
  tuesday 00:00-24:00
  wednesday 00:00-24:00
  thursday 00:00-24:00
  friday 00:00-24:00
  saturday 00:00-24:00
}
# Nagios insists on a contact; this one is never notified.
define command {
  command_name notify_nobody
  command_line /bin/true
}
define contact {
  contact_name nobody
  host_notifications_enabled 0
  service_notifications_enabled 0
  host_notification_period always
  service_notification_period always
  host_notification_options n
  service_notification_options n
  host_notification_commands notify_nobody
  service_notification_commands notify_nobody
}
define host {
  host_name plc
  address 127.0.0.1
  max_check_attempts 1
  check_period always
  active_checks_enabled 0
  contacts nobody
  notification_period always
}
EOF
  i=0
  while [ $# -gt 0 ]; do
    # In object files ';' begins a comment unless escaped.
    command_line=$(printf '%s\n' "$2" | sed 's/;/\\;/g')
    cat <<EOF
define command {
  command_name check_$i
  command_line $command_line
}
define service {
  host_name plc
  service_description $1
  check_command check_$i
  check_period always
  check_interval 1
  retry_interval 1
  max_check_attempts 1
  contacts nobody
  notification_period always
}
EOF
    i=$((i + 1))
    shift 2
  done
} >"$dir/objects.cfg"
