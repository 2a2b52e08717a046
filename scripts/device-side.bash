# Sourced by the build machine's side of a download from the device VM
# (tests/vm/httpd-download, scripts/demo --device): installs a device archive
# (scripts/package) into the VM's file system and serves export.cgi from
# there (vm/serve-export, in the VM), then ends that. Needs `repository` and
# a `folder` inside the checkout holding export.dat.
#   device_side_start DEVICE_ARCHIVE
#       returns once busybox httpd serves in the VM; sets `origin`, the
#       build machine's address of the guest's port 80
#   device_side_finish
#       ends the device side; FOLDER/after then tells what the device looks like
device_side=

device_side_start() {
    "$repository/scripts/ppc-vm" run -- sh "$repository/vm/serve-export" "$folder" "$1" &
    device_side=$!
    local tries
    for ((tries = 0; tries < 600; ++tries)); do
        [[ -e $folder/ready ]] && break
        kill -0 "$device_side" 2>/dev/null || { echo "the device side ended before serving" >&2; return 1; }
        sleep 0.1
    done
    [[ -e $folder/ready ]] || { echo "the device side was not ready within 60 s" >&2; return 1; }
    origin=http://127.0.0.1:$("$repository/scripts/ppc-vm" http-port)
}

device_side_finish() {
    touch "$folder/done"
    [[ -n $device_side ]] || return 0
    local pid=$device_side
    device_side=
    wait "$pid"
}
