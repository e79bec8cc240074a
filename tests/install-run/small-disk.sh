#!/usr/bin/env bash
# Mounts (or unmounts) a file system of 64 KiB at FOLDER, so that a test can
# watch the installer run out of disk space. Where mounting is not allowed
# nothing is mounted, and the test that needs it skips with the reason.
#
#   small-disk.sh mount|unmount FOLDER
set -u
action=$1
folder=$2
case $action in
  mount)
    mkdir -p "$folder"
    rm -f "$folder.unavailable"
    if ! mountpoint -q "$folder"; then
      if ! reason=$(mount -t tmpfs -o size=64k tmpfs "$folder" 2>&1); then
        echo "cannot mount a small file system here: $reason" | tee "$folder.unavailable"
        exit 0
      fi
    fi
    rm -rf "${folder:?}"/*
    echo "mounted a 64 KiB file system at $folder"
    ;;
  unmount)
    if mountpoint -q "$folder"; then umount "$folder"; fi
    ;;
esac
exit 0
