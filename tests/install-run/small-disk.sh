#!/usr/bin/env bash
# Mounts (or unmounts) a file system at FOLDER that holds EXECUTABLE and half
# of another copy, so that a test can watch the installer run out of disk
# space beside an old executable. Where mounting is not allowed nothing is
# mounted, and the test that needs it skips with the reason; in CI (CI=true)
# or as root, where the capability is expected, it fails with the reason.
#
#   small-disk.sh mount FOLDER EXECUTABLE
#   small-disk.sh unmount FOLDER
set -u
action=$1
folder=$2
case $action in
  mount)
    size_kib=$(( $(stat -c %s "$3") * 3 / 2 / 1024 ))
    mkdir -p "$folder"
    rm -f "$folder.unavailable"
    # Mounted anew, in case the executable's size changed.
    if mountpoint -q "$folder"; then umount "$folder"; fi
    if ! reason=$(mount -t tmpfs -o "size=${size_kib}k" tmpfs "$folder" 2>&1); then
      ci=${CI:-}
      need=optional
      if [ "${ci,,}" = true ] || [ "$(id -u)" = 0 ]; then need=required; fi
      echo "$need: cannot mount a small file system here: $reason" | tee "$folder.unavailable"
      exit 0
    fi
    rm -rf "${folder:?}"/*
    echo "mounted a $size_kib KiB file system at $folder"
    ;;
  unmount)
    if mountpoint -q "$folder"; then umount "$folder"; fi
    ;;
esac
exit 0
