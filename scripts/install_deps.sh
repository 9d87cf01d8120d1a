#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine: packages,
# the locales the tests switch to, and the non-root test user. Safe to run
# again; it installs only what is missing. Needs root.
set -euo pipefail

# ncompress is Unix compress, run by bench/compress_bench as a timing reference;
# libsqlite3-dev holds the catalogue of vltserver.
packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libc-dev-bin locales zlib1g-dev libssl-dev libcrypt-dev passwd libacl1-dev acl ncompress libsqlite3-dev libxerces-c-dev curl python3)
packages+=(procps)  # ps, which vlttrace runs for its process list
# getfattr; with getfacl (acl, above) scripts/demo.sh compares a restored tree.
packages+=(attr)
# mount, umount and losetup; mkfs.ext4: the image plug-in's root-tier tests.
packages+=(util-linux mount e2fsprogs)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tools bench/peer_compare.sh sets beside vltc. The benchmark skips one
# that is missing, so a machine whose archive lacks one still builds.
bench_tools=()
for p in restic borgbackup rsync; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || bench_tools+=("$p")
done
if [ ${#bench_tools[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  [ ${#missing[@]} -gt 0 ] || apt-get update -q
  for p in "${bench_tools[@]}"; do
    apt-get install -y -q --no-install-recommends "$p" ||
      echo "install_deps: $p not installed; bench/peer_compare.sh skips it" >&2
  done
fi

# Locales: a UTF-8 one, a single-byte one and a multi-byte Asian one.
have_locale() { locale -a 2>/dev/null | grep -qix "$1"; }
have_locale en_US.utf8    || localedef -i en_US -f UTF-8 en_US.UTF-8
have_locale de_DE         || localedef -i de_DE -f ISO-8859-1 de_DE
have_locale de_DE.iso88591 || localedef -i de_DE -f ISO-8859-1 de_DE.ISO-8859-1
have_locale ja_JP.eucjp   || localedef -i ja_JP -f EUC-JP ja_JP.EUC-JP

# The tests that check behaviour without privileges run as this user.
id vlttest >/dev/null 2>&1 || useradd --create-home --shell /bin/sh vlttest
