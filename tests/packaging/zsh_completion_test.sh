#!/bin/bash
# The zsh completion of symlib: it parses, and its template-name helper reads
# the names from the templates.xml of the workspace on the line (compadd and
# _arguments replaced by stubs, outside of a completion).
#
#   zsh_completion_test.sh packaging/completion/_symlib
set -euo pipefail
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
zsh -n "$completion"
work=$(mktemp -d "${TMPDIR:-/tmp}/symlib-zsh-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir ws
cat >ws/templates.xml <<'XML'
<DrawingTemplates>
  <Template Name="PFD" BasedOn="PFD"/>
  <Template BasedOn="Sim"
            Name='Sim'/>
  <Template Name="P&amp;ID Main"/>
</DrawingTemplates>
XML
got=$(zsh -f -c '
  _arguments() { return 1 }
  compadd() { [[ $1 == -a ]] && print -rl -- ${(P)2} }
  source "$1"
  words=(check --json ws --template "")
  CURRENT=5
  _symlib_template_names
  words=(check --template "")
  CURRENT=3
  _symlib_template_names || print -r -- "(none without a workspace)"
' zsh "$completion")
expected=$'PFD\nSim\nP&ID Main\n(none without a workspace)'
if [[ $got != "$expected" ]]; then
    echo "FAIL: template names"
    echo "expected:"; echo "$expected"
    echo "got:"; echo "$got"
    exit 1
fi
echo "zsh completion: parses, and offers the workspace's template names"
