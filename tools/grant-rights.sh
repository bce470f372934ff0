#!/bin/sh
# Offers Kalvora the rights it can use, one question each; nothing is changed without a yes.
#
#   grant-rights.sh [--yes] [--dry-run] [--only LIST] [--binary PATH] [--user NAME] [--sysctl-dir DIR]
#                   [--polkit-dir DIR]
#
# Rights (LIST is a comma-separated choice of these names; default all):
#   ping-group  net.ipv4.ping_group_range opened by a sysctl.d drop-in: ping and traceroute
#               through unprivileged ICMP sockets (no capability needed)
#   net-raw     cap_net_raw on the binary: raw ICMP sockets; offered only while ping-group
#               is closed (or when named in --only)
#   sys-time    cap_sys_time on the binary: --clock system may set the Linux clock, for
#               everyone, by anyone who can run the binary
#   dialout     membership of the dialout group for USER: the modem's serial port
#   modemmanager  the group kalvora for USER and the polkit rule 50-kalvora-modemmanager.rules
#               in DIR (default /etc/polkit-1/rules.d): --modem mm from a service, a timer or
#               an ssh login; offered when ModemManager is installed (or when named in --only)
#
# --yes answers every question with yes; --dry-run asks nothing, changes nothing and prints the
# commands --yes would run. Answers are read from stdin ("y" or "yes"; anything else, or the end
# of input, is no). Exit status: 0 done (also when everything was declined), 1 a step failed,
# 2 usage error.
set -u

prog=grant-rights.sh
yes=0
dry=0
only=""
binary=""
user="${SUDO_USER:-}"
sysctl_dir=/etc/sysctl.d
polkit_dir=/etc/polkit-1/rules.d
polkit_rule=50-kalvora-modemmanager.rules
drop_in_name=60-kalvora-ping.conf
failed=0
icmp_opened=0  # set once this run opened ping_group_range (or would, in a dry run)

usage() {
    echo "usage: $(sed -n '4p' "$0" | sed 's/^# *//')" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
    --yes | -y) yes=1 ;;
    --dry-run | -n) dry=1 ;;
    --only) [ $# -ge 2 ] || usage; only="$2"; shift ;;
    --binary) [ $# -ge 2 ] || usage; binary="$2"; shift ;;
    --user) [ $# -ge 2 ] || usage; user="$2"; shift ;;
    --sysctl-dir) [ $# -ge 2 ] || usage; sysctl_dir="$2"; shift ;;
    --polkit-dir) [ $# -ge 2 ] || usage; polkit_dir="$2"; shift ;;
    --help | -h) sed -n '2,/^set -u$/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "$prog: unknown option '$1'" >&2; usage ;;
    esac
    shift
done

for name in $(echo "$only" | tr ',' ' '); do
    case "$name" in
    ping-group | net-raw | sys-time | dialout | modemmanager) ;;
    *) echo "$prog: unknown right '$name' (ping-group, net-raw, sys-time, dialout, modemmanager)" >&2; exit 2 ;;
    esac
done

# The installed layout: PREFIX/share/kalvora/grant-rights.sh beside PREFIX/bin/kalvora.
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$binary" ]; then
    for candidate in "$here/../../bin/kalvora" "$here/../build/kalvora"; do
        if [ -x "$candidate" ]; then
            binary=$(cd "$(dirname "$candidate")" && pwd)/kalvora
            break
        fi
    done
fi

if [ "$dry" = 0 ] && [ "$(id -u)" != 0 ]; then
    echo "$prog: changing rights needs root: sudo $0 $*" >&2
    echo "$prog: (--dry-run shows what would be done)" >&2
    exit 1
fi

wanted() {  # wanted NAME: chosen by --only, or --only not given
    [ -z "$only" ] && return 0
    case ",$only," in *",$1,"*) return 0 ;; esac
    return 1
}

named() {  # named NAME: named explicitly in --only
    case ",$only," in *",$1,"*) return 0 ;; esac
    return 1
}

ask() {  # ask QUESTION: 0 for yes
    if [ "$dry" = 1 ] || [ "$yes" = 1 ]; then
        echo "$1 [y/N] yes"
        return 0
    fi
    printf '%s [y/N] ' "$1"
    answer=""
    if ! read -r answer; then
        echo
        return 1
    fi
    case "$answer" in y | Y | yes | YES | Yes) return 0 ;; esac
    return 1
}

run() {  # run COMMAND...: prints it, runs it unless --dry-run
    echo "  + $*"
    [ "$dry" = 1 ] && return 0
    "$@"
}

fail() {
    echo "$prog: $*" >&2
    failed=1
}

# ---- ICMP ------------------------------------------------------------------------------------
range_file=/proc/sys/net/ipv4/ping_group_range

ping_open() {  # the range admits the user's groups (root's when no user): unprivileged ICMP works
    [ -r "$range_file" ] || return 1
    read -r low high <"$range_file" || return 1
    if [ -n "$user" ] && id "$user" >/dev/null 2>&1; then
        gids=$(id -G "$user")
    else
        gids=$(id -G)
    fi
    for gid in $gids; do
        if [ "$gid" -ge "$low" ] && [ "$gid" -le "$high" ]; then return 0; fi
    done
    return 1
}

grant_ping_group() {
    file="$sysctl_dir/$drop_in_name"
    if ping_open && ! named ping-group; then
        echo "ICMP sockets: already open (net.ipv4.ping_group_range = $(tr '\t' ' ' <"$range_file"))."
        return
    fi
    echo "ICMP sockets: ping and traceroute can use unprivileged ICMP echo sockets when"
    echo "net.ipv4.ping_group_range admits the user's group. This opens it for every group, as"
    echo "many distributions do, by the drop-in $file."
    ask "Open net.ipv4.ping_group_range?" || { echo "  (left as it is)"; return; }
    if [ "$dry" = 1 ]; then
        echo "  + write $file: net.ipv4.ping_group_range = 0 2147483647"
    else
        mkdir -p "$sysctl_dir" || { fail "cannot create $sysctl_dir"; return; }
        {
            echo "# Written by Kalvora's grant-rights.sh: unprivileged ICMP echo sockets for every group."
            echo "net.ipv4.ping_group_range = 0 2147483647"
        } >"$file" || { fail "cannot write $file"; return; }
        echo "  + wrote $file"
    fi
    # Applied now for the current network namespace; the drop-in applies it at every boot.
    if command -v sysctl >/dev/null 2>&1; then
        run sysctl -q -w "net.ipv4.ping_group_range=0 2147483647" || fail "sysctl failed"
    else
        echo "  + echo '0 2147483647' > $range_file"
        [ "$dry" = 1 ] || echo "0 2147483647" >"$range_file" || fail "cannot write $range_file"
    fi
    icmp_opened=1
}

# ---- file capabilities -------------------------------------------------------------------------
caps_now() {  # the capability names the binary carries now, comma-separated
    command -v getcap >/dev/null 2>&1 || return 0
    getcap "$binary" 2>/dev/null | grep -o 'cap_[a-z_]*' | sort -u | paste -sd, -
}

has_cap() {
    case ",$(caps_now)," in *",$1,"*) return 0 ;; esac
    return 1
}

add_cap() {  # add_cap NAME: setcap replaces the file's set, so the new one joins those it has
    if ! command -v setcap >/dev/null 2>&1; then
        fail "setcap not found (apt-get install libcap2-bin)"
        return
    fi
    set_now=$(caps_now)
    run setcap "${set_now:+$set_now,}$1+ep" "$binary" || fail "setcap $1 on $binary failed"
}

need_binary() {
    if [ -z "$binary" ] || [ ! -f "$binary" ]; then
        fail "no kalvora binary found; give it with --binary PATH"
        return 1
    fi
    return 0
}

grant_net_raw() {
    if { ping_open || [ "$icmp_opened" = 1 ]; } && ! named net-raw; then
        echo "Raw ICMP (cap_net_raw): not needed while ICMP sockets are open."
        return
    fi
    need_binary || return
    if has_cap cap_net_raw; then
        echo "Raw ICMP: $binary has cap_net_raw already."
        return
    fi
    echo "Raw ICMP: with net.ipv4.ping_group_range closed, ping and traceroute need raw sockets,"
    echo "that is cap_net_raw on $binary (a reinstall removes it)."
    ask "Give $binary cap_net_raw?" || { echo "  (not given)"; return; }
    add_cap cap_net_raw
}

grant_sys_time() {
    need_binary || return
    if has_cap cap_sys_time; then
        echo "System clock: $binary has cap_sys_time already."
        return
    fi
    echo "System clock: --clock system sets the Linux clock, which needs cap_sys_time on"
    echo "$binary. Caveat: it then sets the clock for everyone, and anyone who can run"
    echo "$binary can set it. The example systemd service needs no such file capability."
    ask "Give $binary cap_sys_time?" || { echo "  (not given)"; return; }
    add_cap cap_sys_time
}

# ---- the modem ------------------------------------------------------------------------------------
grant_dialout() {
    if [ -z "$user" ]; then
        echo "Modem: no user given (--user NAME, or run through sudo); dialout not offered."
        return
    fi
    if ! id "$user" >/dev/null 2>&1; then
        fail "no such user '$user'"
        return
    fi
    if ! getent group dialout >/dev/null 2>&1; then
        echo "Modem: this system has no dialout group; see who owns the modem's device (ls -l /dev/ttyUSB*)."
        return
    fi
    case " $(id -nG "$user") " in
    *" dialout "*)
        echo "Modem: $user is in the dialout group already."
        return
        ;;
    esac
    echo "Modem: a serial modem's port belongs to the dialout group; $user needs to be in it"
    echo "(effective at the next login)."
    ask "Add $user to the dialout group?" || { echo "  (not added)"; return; }
    run usermod -a -G dialout "$user" || fail "usermod failed"
}

# ---- ModemManager ----------------------------------------------------------------------------------
grant_modemmanager() {
    if ! named modemmanager && ! command -v ModemManager >/dev/null 2>&1 && [ ! -x /usr/sbin/ModemManager ]; then
        return  # no ModemManager here: --modem mm has nothing to reach
    fi
    if [ -z "$user" ]; then
        echo "ModemManager: no user given (--user NAME, or run through sudo); the kalvora group not offered."
    elif ! id "$user" >/dev/null 2>&1; then
        fail "no such user '$user'"
        return
    fi
    rule=""
    for candidate in "$here/../doc/kalvora/examples/$polkit_rule" "$here/../../share/doc/kalvora/examples/$polkit_rule" \
        "$here/../dist/$polkit_rule"; do
        if [ -f "$candidate" ]; then
            rule=$candidate
            break
        fi
    done
    echo "ModemManager: --modem mm outside a desktop session (a service, a timer, ssh) needs polkit to"
    echo "allow ModemManager's messaging and time actions: the rule $polkit_rule allows them to"
    echo "the group kalvora (and to the example service's user), not enabling the modem."
    if [ -n "$user" ]; then
        case " $(id -nG "$user") " in
        *" kalvora "*) echo "  $user is in the kalvora group already." ;;
        *)
            if ask "Add $user to the group kalvora (effective at the next login)?"; then
                if ! getent group kalvora >/dev/null 2>&1; then
                    run groupadd --system kalvora || fail "groupadd failed"
                fi
                run usermod -a -G kalvora "$user" || fail "usermod failed"
            else
                echo "  (not added)"
            fi
            ;;
        esac
    fi
    if [ -f "$polkit_dir/$polkit_rule" ]; then
        echo "  $polkit_dir/$polkit_rule is there already."
        return
    fi
    if [ -z "$rule" ]; then
        fail "the example rule $polkit_rule was not found beside $prog"
        return
    fi
    ask "Install the polkit rule $polkit_dir/$polkit_rule?" || { echo "  (not installed)"; return; }
    run install -D -m 0644 "$rule" "$polkit_dir/$polkit_rule" || fail "cannot install $polkit_dir/$polkit_rule"
}

[ "$dry" = 1 ] && echo "Dry run: nothing is changed."
wanted ping-group && grant_ping_group
wanted net-raw && grant_net_raw
wanted sys-time && grant_sys_time
wanted dialout && grant_dialout
wanted modemmanager && grant_modemmanager
exit "$failed"
