#!/usr/bin/env bash
# man_matches_help.sh VOND PAGE: the manual page says what the tool's help
# says.  The commands and their synopses of `vond --help` are the page's
# COMMANDS subsections, in the same order and words; every option that
# `vond COMMAND --help` lists is described in that command's subsection, and
# every global option of `vond --help` under GLOBAL OPTIONS; the completion
# scripts of every shell offer every command, alias and option; the
# README lists every command.
set -euo pipefail
vond=$1 page=$2
fail() { echo "man_matches_help: $*" >&2; exit 1; }
text=$(MANWIDTH=1000 man -E ascii -l "$page")

section() {  # section HEADING: the lines of one section of the page
  awk -v h="$1" '/^[A-Z]/ { on = ($0 == h); next } on' <<<"$text"
}
subsection() {  # subsection COMMAND: the lines of one command's subsection
  section COMMANDS | awk -v c="$1" '/^   [^ ]/ { on = ($1 == c); next } on'
}
options_of() {  # options_of HELP-TEXT: the option names of its "Options:" list
  awk '/^Options:/ { on = 1; next } /^$/ { on = 0 } on' <<<"$1" |
    sed -E 's/^ +//; s/  .*//' | grep -oE -- '--?[A-Za-z0-9][A-Za-z0-9-]*' || true
}
described_in() {  # described_in OPTION TEXT
  grep -qE -- "(^|[^[:alnum:]-])$1([^[:alnum:]-]|\$)" <<<"$2"
}

help=$("$vond" --help)
from_help=$(sed -nE 's/^ +vond ([a-z]+( \([a-z]\))?) +(.*)$/\1 \3/p' <<<"$help")
from_page=$(section COMMANDS | sed -nE 's/^   ([a-z]+ .*)$/\1/p')
[ -n "$from_help" ] || fail "no commands found in vond --help"
[ "$from_help" = "$from_page" ] || fail "commands differ (help, then page):
$(diff <(echo "$from_help") <(echo "$from_page") || true)"

global=$(options_of "$help")
[ -n "$global" ] || fail "no options found in vond --help"
for o in $global; do
  described_in "$o" "$(section 'GLOBAL OPTIONS')" || fail "global option $o is not under GLOBAL OPTIONS"
done
while read -r cmd _; do
  for o in $(options_of "$("$vond" "$cmd" --help)"); do
    described_in "$o" "$(subsection "$cmd")" || fail "option $o of $cmd is not in its subsection"
  done
done <<<"$from_help"
# The completion scripts offer every command, alias and option of the help.
for shell in bash zsh fish; do
  script=$("$vond" completion "$shell")
  while read -r cmd alias _; do
    alias=${alias#(}; alias=${alias%)}
    for word in "$cmd" $([[ $alias =~ ^[a-z]$ ]] && echo "$alias"); do
      grep -qE -- "(^|[^[:alnum:]-])$word([^[:alnum:]-]|\$)" <<<"$script" ||
        fail "the $shell completion does not offer the command $word"
    done
    for o in $(options_of "$("$vond" "$cmd" --help)") $global; do
      case $shell in
        fish) o=${o#-}; o=${o#-}; pat="-[ls] $o( |\$)" ;;
        *) pat="(^|[^[:alnum:]-])$o([^[:alnum:]-]|\$)" ;;
      esac
      grep -qE -- "$pat" <<<"$script" || fail "the $shell completion does not offer $o of $cmd"
    done
  done <<<"$from_help"
done
# The README's list of commands holds every command.
readme=$(dirname "$page")/../README.md
while read -r cmd _; do
  grep -qE "^    vond $cmd( |\$)" "$readme" || fail "README.md does not list the command $cmd"
done <<<"$from_help"
echo "man_matches_help: OK"
