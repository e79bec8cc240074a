#!/usr/bin/env bash
# Makes 32-bit Linux programs, and so 32-bit Wine, run on this machine.
# Where the kernel runs them itself, nothing is done. Where it refuses them,
# qemu-user-static from Debian's backports suite runs them: bookworm's own
# qemu 7.2 works too, but takes about a minute to start each Wine process.
# Prints one line saying what it did; safe and quick to run again.
set -euo pipefail

sudo=""
if [[ $(id -u) != 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

loader=/lib/ld-linux.so.2
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
qemu=/usr/bin/qemu-i386-static
# What the interpreter was when it was registered: the fix-binary flag keeps
# the file the kernel opened then, so a newer qemu needs a new registration.
stamp=/var/lib/tessaline/qemu-i386.registered
wanted_major=10

runs_32bit() { "$loader" --version >/dev/null 2>&1; }
qemu_major() {
  [[ -x $qemu ]] || { echo 0; return; }
  "$qemu" --version 2>/dev/null | sed -nE '1s/.*version ([0-9]+)\..*/\1/p' | grep . || echo 0
}
registered_for_current_qemu() {
  [[ -f $entry && -f $stamp ]] && grep -q '^enabled' "$entry" &&
    (($(qemu_major) >= wanted_major)) &&
    [[ $(cat "$stamp") == "$(sha256sum "$qemu" | cut -d' ' -f1)" ]]
}

if ! [[ -e $loader ]]; then
  echo "setup: $loader is missing (libc6:i386 is not installed)" >&2
  exit 1
fi

if runs_32bit && { [[ ! -f $entry ]] || registered_for_current_qemu; }; then
  if [[ -f $entry ]]; then
    echo "setup: 32-bit programs run under qemu $(qemu_major) through binfmt_misc; nothing to do"
  else
    echo "setup: this kernel runs 32-bit programs itself; nothing to do"
  fi
  exit 0
fi

did=()
if (($(qemu_major) < wanted_major)); then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  backports=$codename-backports
  if ! apt-get indextargets --format '$(RELEASE)' 2>/dev/null | grep -qx "$backports"; then
    # The backports suite lives in the same archive as the machine's own
    # Debian suite: take that archive's address from apt's configuration.
    archive=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null |
      awk -v suite="$codename" '$1 == suite { print $2; exit }')
    if [[ -z $archive ]]; then
      echo "setup: apt has no source for $codename, so no archive for $backports" >&2
      exit 1
    fi
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
      echo "Types: deb"
      echo "URIs: $archive"
      echo "Suites: $backports"
      echo "Components: main"
      [[ -f $keyring ]] && echo "Signed-By: $keyring"
    } | $sudo tee /etc/apt/sources.list.d/"$backports".sources >/dev/null
    did+=("added $backports from $archive")
  fi
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends -t "$backports" qemu-user-static >/dev/null
  did+=("installed qemu-user-static $("$qemu" --version | sed -nE '1s/.*version ([^ ]+).*/\1/p')")
fi

if [[ ! -f $binfmt/register ]]; then
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  did+=("mounted binfmt_misc")
fi
# Register after installing, so that the fix-binary flag holds the new qemu.
if [[ -f $entry ]]; then echo -1 | $sudo tee "$entry" >/dev/null; fi
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":qemu-i386:M::$magic:$mask:$qemu:F" | $sudo tee "$binfmt/register" >/dev/null
$sudo mkdir -p "$(dirname "$stamp")"
sha256sum "$qemu" | cut -d' ' -f1 | $sudo tee "$stamp" >/dev/null
did+=("registered i386 programs for $qemu")

if ! runs_32bit; then
  echo "setup: 32-bit programs still can't run after: ${did[*]}" >&2
  exit 1
fi
(IFS=';'; echo "setup: 32-bit programs now run under qemu:${did[*]/#/ }")
