#!/bin/sh
# Tessivane @VERSION@ for Linux (x86-64): a self-extracting installer for one user.
#
#   sh tessivane-@VERSION@-linux-x64.run              install, then say where things went
#   sh tessivane-@VERSION@-linux-x64.run /S           install silently, then start Tessivane
#                                                     (once a running one has finished quitting)
#   sh tessivane-@VERSION@-linux-x64.run --uninstall  remove it again (also: ~/.local/opt/tessivane/uninstall)
#
# What goes where (nothing outside your home folder, no root needed):
#   ~/.local/opt/tessivane            the programs (a link to the installed version's folder)
#   ~/.local/bin/tessivane            the command that starts it
#   <data>/applications/cloud.tessivane.desktop, <data>/icons/hicolor/scalable/apps/cloud.tessivane.svg
#                                     the menu entry (also handling tessivane:// links) and its icon;
#                                     <data> is $XDG_DATA_HOME, else ~/.local/share
# Your chats, settings and keys are not touched by installing or uninstalling.
#
# A new version is unpacked into a folder of its own and put in place by one
# rename, so Tessivane is never seen half-installed.
set -eu

version='@VERSION@'
payload_line=@PAYLOAD_LINE@
payload_sha256='@PAYLOAD_SHA256@'
# How long a silent install waits for the running Tessivane to quit.
quit_wait=${TESSIVANE_INSTALL_WAIT:-60}

app_id=cloud.tessivane.desktop
case "${XDG_DATA_HOME:-}" in /*) data=$XDG_DATA_HOME ;; *) data=$HOME/.local/share ;; esac
case "${XDG_STATE_HOME:-}" in /*) state=$XDG_STATE_HOME ;; *) state=$HOME/.local/state ;; esac
case "${XDG_RUNTIME_DIR:-}" in /*) runtime=$XDG_RUNTIME_DIR ;; *) runtime=/tmp/tessivane-$(id -u) ;; esac
opt=$HOME/.local/opt
target=$opt/tessivane
bin=$HOME/.local/bin
entry=$data/applications/cloud.tessivane.desktop
icon=$data/icons/hicolor/scalable/apps/cloud.tessivane.svg
lock=$runtime/$app_id.lock

silent=no
say() {
    if [ "$silent" = yes ]; then
        mkdir -p "$state/tessivane" && printf '%s %s\n' "$(date '+%Y/%m/%d %H:%M:%S')" "$*" >>"$state/tessivane/install.log"
    else
        printf '%s\n' "$*"
    fi
}
die() {
    say "error: $*"
    [ "$silent" = yes ] || printf 'tessivane installer: %s\n' "$*" >&2
    exit 1
}

# Whether a Tessivane holds its single-instance lock (is running).
running() {
    [ -e "$lock" ] || return 1
    ! flock -n "$lock" true 2>/dev/null
}

# Waits (bounded) until the running Tessivane has finished quitting; its
# lock is released only after its shut-down.
wait_for_quit() {
    [ -e "$lock" ] || return 0
    flock -w "$quit_wait" "$lock" true 2>/dev/null
}

# Exec= and TryExec= values for the desktop entry: the path as is when it
# needs no quoting, else in double quotes with the characters the desktop
# entry format reserves escaped.
exec_value() {
    case $1 in
        *[!A-Za-z0-9/._+-]*) printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\\\&/g')" ;;
        *) printf '%s' "$1" ;;
    esac
}
plain_value() { printf '%s' "$1" | sed -e 's/\\/\\\\/g'; }

# Old versions' folders and unfinished unpackings; only while no Tessivane
# runs, since a running one still uses its own folder.
sweep() {
    keep=$(readlink "$target" 2>/dev/null || true)
    for d in "$opt"/tessivane-* "$opt"/.tessivane-*; do
        [ -e "$d" ] || [ -L "$d" ] || continue
        [ "${d##*/}" = "$keep" ] && continue
        rm -rf "$d"
    done
}

refresh_menus() {
    if command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database -q "$data/applications" 2>/dev/null || true
    fi
}

install_files() {
    mkdir -p "$opt"
    here=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
    got=$(tail -n +"$payload_line" "$here" | sha256sum | cut -d' ' -f1)
    [ "$got" = "$payload_sha256" ] || die "this installer is damaged (its contents do not match); download it again"

    new=$(mktemp -d "$opt/.tessivane-new-XXXXXX")
    trap 'rm -rf "$new"' EXIT
    tail -n +"$payload_line" "$here" | tar -xzf - -C "$new" || die "cannot unpack into $opt"
    head -n $((payload_line - 1)) "$here" >"$new/uninstall"
    chmod 755 "$new" "$new/uninstall"

    # The desktop entry and icon go in first: they point at the stable link.
    mkdir -p "$data/applications" "$(dirname "$icon")"
    launcher=$target/tessivane
    sed -e "s|^Exec=.*|Exec=$(exec_value "$launcher" | sed 's/[|&\\]/\\&/g') %u|" \
        -e "s|^TryExec=.*|TryExec=$(plain_value "$launcher" | sed 's/[|&\\]/\\&/g')|" \
        "$new/share/cloud.tessivane.desktop.in" >"$entry.part"
    mv -f "$entry.part" "$entry"
    cp "$new/share/cloud.tessivane.svg" "$icon.part"
    mv -f "$icon.part" "$icon"

    # Unpacked completely: give the folder its name, then switch the link in
    # one rename.
    final=$(mktemp -u "$opt/tessivane-$version-XXXXXX")
    mv "$new" "$final"
    trap - EXIT
    if [ -d "$target" ] && [ ! -L "$target" ]; then
        mv "$target" "$(mktemp -u "$opt/.tessivane-old-XXXXXX")"  # a copy put there by hand
    fi
    ln -s "${final##*/}" "$opt/.tessivane-link-$$"
    mv -T "$opt/.tessivane-link-$$" "$target"

    mkdir -p "$bin"
    if [ ! -e "$bin/tessivane" ] || [ "$(readlink "$bin/tessivane" 2>/dev/null)" = "$launcher" ]; then
        ln -sfn "$launcher" "$bin/tessivane"
    fi
    refresh_menus
}

uninstall() {
    if running; then die "Tessivane is running; quit it, then uninstall again"; fi
    rm -f "$entry" "$icon"
    [ "$(readlink "$bin/tessivane" 2>/dev/null)" = "$target/tessivane" ] && rm -f "$bin/tessivane"
    for d in "$target" "$opt"/tessivane-* "$opt"/.tessivane-*; do
        if [ -e "$d" ] || [ -L "$d" ]; then rm -rf "$d"; fi
    done
    refresh_menus
    say "Tessivane is uninstalled. Your chats and settings stay in ~/.config/Tessivane until you delete them."
}

mode=install
[ "${0##*/}" = uninstall ] && mode=uninstall
case "${1:-}" in
    /S) silent=yes ;;
    --uninstall) mode=uninstall ;;
    "") ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) die "unknown option $1 (use /S, --uninstall or --help)" ;;
esac

if [ "$mode" = uninstall ]; then
    uninstall
    exit 0
fi

if [ "$silent" = yes ]; then
    say "installing Tessivane $version"
    # The old version is quitting to let us in: wait for it, so the new one
    # does not hand its start over to the old one and vanish.
    if ! wait_for_quit; then say "Tessivane still runs after ${quit_wait}s; installing anyway"; fi
    install_files
    if running; then
        say "installed $version; not started, an older Tessivane still runs"
        exit 0
    fi
    sweep
    setsid -f "$target/tessivane" </dev/null >/dev/null 2>&1
    say "installed $version and started it"
    exit 0
fi

install_files
if running; then
    say "Tessivane $version is installed. The running Tessivane goes on with the old version until you quit and start it again."
else
    sweep
    say "Tessivane $version is installed in $target."
    say "Start it from your applications menu or with: $bin/tessivane"
fi
say "To remove it: $target/uninstall"
exit 0
