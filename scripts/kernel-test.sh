#!/usr/bin/env bash
# Runs programs against the real Linux HID stack: boots Debian's own kernel under
# QEMU (software emulation, no accelerator needed) with a small initramfs of ours
# that loads hid, uhid and hid-generic, then runs each scenario of a scenario file
# and powers off. The host running the build may lack uhid (and USB) altogether,
# which is why the kernel is booted rather than the host's used.
#
# Usage:
#   kernel-test.sh --scenarios FILE... [--program PATH]... [--file SRC=DEST]...
#                  [--module "NAME [PARAM=VALUE...]"]... [--tree SRC=DEST]...
#                  [--timeout SECONDS] [--work-dir DIR] [--kernel-version VER]
#                  [--host-usr] [--memory MB] [--processors N]
#
#   --scenarios FILE   one scenario a line: "NAME COMMAND...", run by the guest's
#                      shell in order; blank lines and lines starting with # are
#                      skipped; a line ending in a backslash continues on the
#                      next. A scenario passes when its command exits 0. Given
#                      more than once, the files run one after the other.
#   --program PATH     an executable of ours (a program or a script), copied to the
#                      guest's /bin under its own name, a program together with
#                      the shared libraries it needs.
#   --file SRC=DEST    any other file (a fault script, an image), copied to DEST.
#   --module "NAME [PARAM=VALUE...]"
#                      one more kernel module to load after hid, uhid and
#                      hid-generic (with the modules it needs), with its
#                      parameters; e.g. "usbhid quirks=VID:PID:QUIRKS".
#   --tree SRC=DEST    a folder, copied to DEST as it is (symbolic links kept).
#   --timeout SECONDS  hard limit for the whole guest run (default 120); QEMU is
#                      killed when it is reached.
#   --work-dir DIR     where the initramfs and the console log are kept
#                      (default: a temporary folder, removed at the end).
#   --kernel-version   the kernel under /boot and /lib/modules to boot (default:
#                      the newest one that ships uhid as a module).
#   --host-usr         the host's /usr, read-only, as the guest's /usr (over 9p),
#                      for programs too large to copy in, Wine for one.
#   --memory MB        the guest's memory (default 256).
#   --processors N     the guest's emulated processors (default 1), at most as
#                      many as the host lets this script use (nproc). Above 1
#                      the emulator runs each on a host thread of its own
#                      (multi-threaded TCG), so that units updated at once in
#                      the guest do not take turns on one.
#
# Exits 0 only when the guest printed its PASS line; 1 when a scenario failed or
# the guest never finished; 2 when the machine lacks what the run needs.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

readonly pass_marker='QX17-GUEST-RESULT: PASS'
readonly fail_marker='QX17-GUEST-RESULT: FAIL'

scenarios=()
programs=()
files=()
extra_modules=()
trees=()
limit=120
work_dir=""
kernel_version="${QX17_KERNEL_VERSION:-}"
host_usr=0
memory=256
processors=1

die_missing() {
    echo "kernel-test: $*" >&2
    echo "kernel-test: install the project's packages with: bash scripts/install-deps.sh" >&2
    exit 2
}
die_usage() {
    echo "kernel-test: $*" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --scenarios) scenarios+=("$2"); shift 2 ;;
        --program) programs+=("$2"); shift 2 ;;
        --file) files+=("$2"); shift 2 ;;
        --module) extra_modules+=("$2"); shift 2 ;;
        --tree) trees+=("$2"); shift 2 ;;
        --timeout) limit="$2"; shift 2 ;;
        --work-dir) work_dir="$2"; shift 2 ;;
        --kernel-version) kernel_version="$2"; shift 2 ;;
        --host-usr) host_usr=1; shift ;;
        --memory) memory="$2"; shift 2 ;;
        --processors) processors="$2"; shift 2 ;;
        *) die_usage "unknown argument: $1" ;;
    esac
done
[ ${#scenarios[@]} -gt 0 ] || die_usage "--scenarios FILE is required"
[[ "$processors" =~ ^[1-9][0-9]?$ ]] || die_usage "--processors takes a number from 1 to 99"
# More emulated processors than host ones make the guest crawl: a processor
# that spins on a kernel lock whose holder's host thread waits for a core
# spins out its whole time slice (4 on 2 host cores took an update over USB
# from 9 s to 26 s).
if [ "$processors" -gt "$(nproc)" ]; then
    echo "kernel-test: $processors processors asked for, $(nproc) given: the host's"
    processors=$(nproc)
fi
for s in "${scenarios[@]}"; do
    [ -r "$s" ] || die_usage "cannot read scenario file $s"
done
for p in "${programs[@]}"; do
    [ -x "$p" ] || die_usage "program $p is missing or not executable"
done

# --- what the machine must have -------------------------------------------------
command -v qemu-system-x86_64 >/dev/null || die_missing "qemu-system-x86_64 not found (package qemu-system-x86)"
command -v cpio >/dev/null || die_missing "cpio not found (package cpio)"
busybox=""
for b in /bin/busybox /usr/bin/busybox; do
    if [ -x "$b" ] && file -L "$b" 2>/dev/null | grep -q 'statically linked'; then busybox="$b"; break; fi
done
[ -n "$busybox" ] || die_missing "a statically linked busybox was not found (package busybox-static)"

module_file() { # kernel version, module name -> path relative to /lib/modules/VER, or nothing
    local dep="/lib/modules/$1/modules.dep" name="${2//-/[-_]}"
    [ -r "$dep" ] || return 0
    grep -Eo "^[^:]*/${name}\.ko(\.xz|\.zst|\.gz)?:" "$dep" | head -n1 | tr -d ':'
}

if [ -z "$kernel_version" ]; then
    while read -r image; do
        ver="${image#/boot/vmlinuz-}"
        if [ -n "$(module_file "$ver" uhid)" ]; then kernel_version="$ver"; fi
    done < <(ls /boot/vmlinuz-* 2>/dev/null | sort -V)
fi
[ -n "$kernel_version" ] || die_missing "no kernel under /boot whose /lib/modules ships uhid (package linux-image-amd64)"
kernel_image="/boot/vmlinuz-$kernel_version"
[ -r "$kernel_image" ] || die_missing "$kernel_image is missing or unreadable"
moddir="/lib/modules/$kernel_version"

# --- the initramfs --------------------------------------------------------------
cleanup_dir=""
if [ -z "$work_dir" ]; then
    work_dir=$(mktemp -d /tmp/qx17-kernel.XXXXXX)
    cleanup_dir="$work_dir"
fi
qemu_pid=""
cleanup() {
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then kill -KILL "$qemu_pid" 2>/dev/null || true; fi
    if [ -n "$cleanup_dir" ]; then rm -rf "$cleanup_dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

root="$work_dir/root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc/qx17,lib/modules,lib64}
cp "$busybox" "$root/bin/busybox"

# Modules in dependency order (modules.dep lists each module's needs, deepest last).
loaded=()
declare -A module_params=()
add_module() {
    local rel="$1" deps d
    for d in "${loaded[@]}"; do [ "$d" = "$rel" ] && return 0; done
    deps=$(grep -E "^${rel}:" "$moddir/modules.dep" | cut -d: -f2)
    for d in $deps; do add_module "$d"; done
    loaded+=("$rel")
}
guest_modules=(hid uhid hid-generic)
# 9p over virtio, for the host's /usr.
if [ "$host_usr" = 1 ]; then guest_modules+=(virtio_pci 9pnet_virtio 9p); fi
for m in "${guest_modules[@]}"; do
    rel=$(module_file "$kernel_version" "$m")
    [ -n "$rel" ] || die_missing "module $m not found under $moddir"
    add_module "$rel"
done
for spec in "${extra_modules[@]}"; do
    read -r m params <<<"$spec"
    [[ "$params" =~ ^[A-Za-z0-9_=:,.\ -]*$ ]] || die_usage "module parameters must be plain words: '$params'"
    rel=$(module_file "$kernel_version" "$m")
    [ -n "$rel" ] || die_missing "module $m not found under $moddir"
    add_module "$rel"
    module_params[$rel]="$params"
done
: >"$root/etc/qx17/modules"
for rel in "${loaded[@]}"; do
    base=$(basename "$rel")
    case "$rel" in
        *.ko.xz) xz -dc "$moddir/$rel" >"$root/lib/modules/${base%.xz}"; base="${base%.xz}" ;;
        *.ko.zst) zstd -qdc "$moddir/$rel" >"$root/lib/modules/${base%.zst}"; base="${base%.zst}" ;;
        *.ko.gz) gzip -dc "$moddir/$rel" >"$root/lib/modules/${base%.gz}"; base="${base%.gz}" ;;
        *) cp "$moddir/$rel" "$root/lib/modules/$base" ;;
    esac
    echo "/lib/modules/$base ${module_params[$rel]:-}" >>"$root/etc/qx17/modules"
done

# Our programs and every shared library they load, at the same paths as here.
copy_with_libs() {
    local src="$1" dest="$2" lib
    cp "$src" "$dest"
    file -L "$src" | grep -q 'ELF' || return 0
    strip --strip-debug "$dest" 2>/dev/null || true
    while read -r lib; do
        [ -e "$root$lib" ] && continue
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
        strip --strip-debug "$root$lib" 2>/dev/null || true
    done < <(ldd "$src" | grep -Eo '/[^ ]+' | sort -u)
}
for p in "${programs[@]}"; do
    copy_with_libs "$p" "$root/bin/$(basename "$p")"
done
if [ ! -e "$root/lib64/ld-linux-x86-64.so.2" ]; then cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"; fi
for f in "${files[@]}"; do
    src="${f%%=*}"
    dest="${f#*=}"
    [ -r "$src" ] || die_usage "cannot read file $src"
    mkdir -p "$root$(dirname "$dest")"
    cp -L "$src" "$root$dest"
done
if [ "$host_usr" = 1 ]; then
    mkdir -p "$root/usr"
    touch "$root/etc/qx17/host-usr"
fi
for t in "${trees[@]}"; do
    src="${t%%=*}"
    dest="${t#*=}"
    [ -d "$src" ] || die_usage "cannot read folder $src"
    mkdir -p "$root$(dirname "$dest")"
    cp -a "$src" "$root$dest"
done
# A line that ends in a backslash goes on on the next one (long expectations).
cat "${scenarios[@]}" | sed -e ':join' -e '/\\$/{N;s/\\\n[[:space:]]*/ /;b join' -e '}' >"$root/etc/qx17/scenarios"

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "qx17-guest: init started at $(cut -d' ' -f1 /proc/uptime) s"
ok=1
# One module a line, its parameters after it (plain words, split here).
while read -r module params; do
    insmod "$module" $params || { echo "qx17-guest: insmod $module $params failed"; ok=0; }
done </etc/qx17/modules
if [ ! -c /dev/uhid ]; then echo "qx17-guest: /dev/uhid is missing"; ok=0; fi
# USB gadgets are made through configfs, there once libcomposite is loaded.
if [ -d /sys/kernel/config ]; then mount -t configfs configfs /sys/kernel/config; fi
if [ -e /etc/qx17/host-usr ]; then
    mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose hostusr /usr ||
        { echo "qx17-guest: the host's /usr could not be mounted"; ok=0; }
    # POSIX shared memory, which programs from /usr (Wine's among them) expect.
    mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm
fi
total=0
failed=0
if [ "$ok" = 1 ]; then
    while read -r name command; do
        case "$name" in ''|'#'*) continue ;; esac
        total=$((total + 1))
        echo "qx17-guest: scenario $name: $command"
        start=$(cut -d' ' -f1 /proc/uptime)
        # Through a pipe rather than the console, so that the programs see what
        # they would under CI (no terminal: no redrawn progress bars), while the
        # output still appears as it comes. An anonymous pipe, not a named one:
        # this shell is PID 1 and inherits every orphaned process, and the
        # SIGCHLD of one that ends can break the blocking open of a FIFO.
        rm -f /tmp/scenario-status
        { sh -c "$command" </dev/null 2>&1; echo $? >/tmp/scenario-status; } | cat
        rc=$(cat /tmp/scenario-status 2>/dev/null || echo 255)
        end=$(cut -d' ' -f1 /proc/uptime)
        if [ "$rc" = 0 ]; then verdict=PASS; else verdict=FAIL; failed=$((failed + 1)); fi
        echo "qx17-guest: scenario $name: $verdict (exit $rc, from ${start} s to ${end} s)"
    done </etc/qx17/scenarios
fi
# What the HID and USB cores said about the devices, for reading a failed run.
dmesg | grep -Ei 'hid|usb [0-9]+-[0-9.]+:' | sed 's/^/qx17-guest: kernel: /'
echo "qx17-guest: $total scenarios, $failed failed, done at $(cut -d' ' -f1 /proc/uptime) s"
if [ "$ok" = 1 ] && [ "$failed" = 0 ] && [ "$total" -gt 0 ]; then verdict=PASS; else verdict=FAIL; fi
echo "QX17-GUEST-RESULT: $verdict"
sync
poweroff -f
echo o >/proc/sysrq-trigger
EOF
chmod +x "$root/init"

initrd="$work_dir/initramfs.cpio"
# Everything owned by root, the guest's only user, whoever builds: Wine, for
# one, refuses a prefix that the user running it does not own.
(cd "$root" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) >"$initrd"

# --- the guest run --------------------------------------------------------------
log="$work_dir/console.log"
echo "kernel-test: kernel $kernel_image, initramfs $(du -h "$initrd" | cut -f1), limit ${limit} s, $processors processor(s)"
qx17_step_begin
# No standard input for QEMU: its stdio console would otherwise switch a terminal
# to raw mode. `timeout` ends a guest that hangs; the trap kills one left behind.
qemu_share=()
if [ "$host_usr" = 1 ]; then
    qemu_share=(-virtfs 'local,path=/usr,mount_tag=hostusr,security_model=none,readonly=on')
fi
# One processor keeps the emulator on one thread: a wake-up across emulated
# processors costs more than a switch on one (bench/README.md).
accel=(-accel tcg)
if [ "$processors" -gt 1 ]; then accel=(-accel tcg,thread=multi -smp "$processors"); fi
timeout --kill-after=5 "$limit" qemu-system-x86_64 "${accel[@]}" -m "$memory" -nographic -no-reboot -nic none \
    "${qemu_share[@]}" -kernel "$kernel_image" -initrd "$initrd" \
    -append 'console=ttyS0 panic=-1 quiet' </dev/null >"$log" 2>&1 &
qemu_pid=$!
tail --pid="$qemu_pid" -n +1 -f "$log" 2>/dev/null &
tail_pid=$!
set +e
wait "$qemu_pid"
qemu_rc=$?
set -e
qemu_pid=""
wait "$tail_pid" 2>/dev/null || true

# Markers are matched as whole lines so that an echoed command line can't pass for one.
if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
    verdict="FAIL: the guest did not finish within ${limit} s and was stopped"
elif tr -d '\r' <"$log" | grep -qx "$pass_marker"; then
    verdict=PASS
elif tr -d '\r' <"$log" | grep -qx "$fail_marker"; then
    verdict="FAIL: a scenario failed"
else
    verdict="FAIL: the guest ended (QEMU exit $qemu_rc) without a result line"
fi
# Named for its scenario files, so that guests run side by side are told apart.
names=()
for s in "${scenarios[@]}"; do names+=("$(basename "$s" .txt)"); done
qx17_step_end "the guest (${names[*]})" "$([ "$verdict" = PASS ] && echo 0 || echo 1)"
echo "kernel-test: $verdict"
[ "$verdict" = PASS ]
