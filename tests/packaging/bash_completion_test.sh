#!/bin/bash
# The bash completion of symlib: sources it, sets COMP_WORDS and COMP_CWORD
# as bash does for a line, calls the completion function and compares
# COMPREPLY with what the line should offer.
#
#   bash_completion_test.sh packaging/completion/symlib.bash
set -uo pipefail
source "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/symlib-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p ws/Symbols store "two words" && touch notes.txt panel.reg
# Names in both quotings, one over two lines, one with an entity and a space.
cat >ws/templates.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<DrawingTemplates>
  <Template Name="PFD" BasedOn="PFD" ConversionTargets="Sim"/>
  <Template BasedOn="Sim"
            Name='Sim'/>
  <Template Name="P&amp;ID Main" BasedOn="PFD"/>
  <TemplateSet Name="NotATemplate"/>
</DrawingTemplates>
XML

failures=0
# expect "LINE" "EXPECTED..." : LINE's last word (after the last space; an
# empty last word when LINE ends with a space) is completed.
expect() {
    local line=$1
    shift
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _symlib
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line'"
        echo "  expected: $expected"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

expect "symlib ch" check
expect "symlib --v" --version
expect "symlib ver" version
expect "symlib check --" --baseline --dry-run --fail-on --files --fix --format --json \
    --list-rules --since --template --write-baseline
expect "symlib check ws --format " human json sarif junit
expect "symlib publish ws --b" --base
expect "symlib run ws --p" --poll
expect "symlib te" team team-schema
expect "symlib team r" rollback revoke
expect "symlib run --s" --store --server
expect "symlib version --" --json
expect "symlib check ws --template " PFD Sim 'P\&ID\ Main'
expect "symlib check ws --template S" Sim
expect "symlib check --json ws --template P" PFD 'P\&ID\ Main'
expect "symlib check --template "
expect "symlib check nowhere --template "
expect "symlib run " store "two words" ws
expect "symlib run --store s" store
expect "symlib gui w" ws
expect "symlib gui --language " de fr ja en
expect "symlib gui --language de w" ws
expect "symlib settings " export import
expect "symlib settings export " panel.reg store "two words" ws
expect "symlib run --server "
expect "symlib publish ws --name "
expect "symlib register "

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "bash completion: every case offers what it should"
