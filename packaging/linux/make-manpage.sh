#!/bin/sh
# Writes the zevlog(1) man page from the program's own help texts, so that the page
# and --help never say different things: zevlog --help gives the synopsis, the
# description and the exit status, each subcommand's --help a section of its own.
# Usage: make-manpage.sh ZEVLOG OUTPUT VERSION
set -eu
zevlog=$1
out=$2
version=$3

# Help text as roff kept exactly as printed: backslashes, leading dots and quotes
# escaped, hyphens made real minus signs so that options can be copied.
roff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# The lines of a help text before its exit code table (which has a section of its own).
without_exit_codes() { sed '/^Exit codes:$/,$d'; }

help=$("$zevlog" --help)
tmp=$out.tmp
{
  echo '.TH ZEVLOG 1 "" "zevlog '"$version"'" "User Commands"'
  echo '.SH NAME'
  printf '%s\n' "$help" | sed -n '1p' | roff
  echo '.SH SYNOPSIS'
  echo '.nf'
  printf '%s\n' "$help" | sed -n '/^Usage:$/,/^$/p' | sed -e '1d' -e '$d' -e 's/^  //' | roff
  echo '.fi'
  echo '.SH DESCRIPTION'
  echo '.nf'
  printf '%s\n' "$help" | sed -n '/^Usage:$/,$p' | sed '1,/^$/d' | without_exit_codes | roff
  echo '.fi'
  echo '.SH COMMANDS'
  for command in show export summary download ports simulate demo; do
    echo ".SS zevlog $command"
    echo '.nf'
    "$zevlog" "$command" --help | without_exit_codes | roff
    echo '.fi'
  done
  echo '.SH "EXIT STATUS"'
  echo '.nf'
  printf '%s\n' "$help" | sed -n '/^Exit codes:$/,$p' | sed '1d' | roff
  echo '.fi'
} >"$tmp"
mv "$tmp" "$out"
