#!/usr/bin/env bash
# Writes the manual page kt46va(1) from the tool's own help texts (the overview and each
# command's --help), so that the page and the help say the same.
# Usage: manual_page.sh TOOL OUTPUT VERSION
set -euo pipefail
tool=$1 output=$2 version=$3

# Help text as roff shows it: literal lines, with backslashes, leading dots and apostrophes
# (which roff reads as requests) and hyphens (which it would print as dashes) escaped.
as_roff() {
    sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/-/\\-/g'
}

overview=$("$tool" --help)
# The commands, as the overview lists them; awk reads to the end, so that no writer meets a
# closed pipe.
commands=$(printf '%s\n' "$overview" |
    awk '/^Commands:/ {on = 1; next} /^$/ {on = 0} on && /^  [a-z]/ {print $1}')
{
    printf '.TH KT46VA 1 "" "kt46va %s" "User Commands"\n' "$version"
    printf '.SH NAME\nkt46va \\- G.729 Annex A speech codec on audio files, bitstreams and packet captures\n'
    printf '.SH SYNOPSIS\n'
    for command in $commands; do
        help=$("$tool" "$command" --help)
        usage=${help%%$'\n'*}
        printf '.B %s\n.br\n' "$(printf '%s' "${usage#Usage: }" | as_roff)"
    done
    printf '.SH DESCRIPTION\n.nf\n'
    printf '%s\n' "$overview" | as_roff
    printf '.fi\n'
    for command in $commands; do
        printf '.SH "KT46VA %s"\n.nf\n' "$(printf '%s' "$command" | tr '[:lower:]' '[:upper:]')"
        "$tool" "$command" --help | as_roff
        printf '.fi\n'
    done
} >"$output.new"
mv "$output.new" "$output"
