# bash completion for symlib: subcommands, their options, workspace folders
# (directories), and the template names after --template, read from the
# templates.xml of the workspace folder on the line.

# The Name of each Template element of WORKSPACE/templates.xml, one a line.
_symlib_templates() {
    local file="$1/templates.xml"
    [[ -f $file && -r $file ]] || return 0
    tr '\n\t' '  ' <"$file" |
        grep -oE "<Template[[:space:]][^>]*" |
        sed -nE "s/.*[[:space:]]Name=(\"([^\"]*)\"|'([^']*)').*/\2\3/p" |
        sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&amp;/\&/g'
}

# The options of a subcommand, and which of them take a value.
_symlib_options() {
    case $1 in
        run) echo "--store --server --workspace --poll --help" ;;
        gui) echo "--store --timing --language --server --workspace --poll" ;;
        publish) echo "--server --name --dry-run --allow-broken --base --force" ;;
        team) echo "--server --to --keep --days" ;;
        team-schema) echo "--server" ;;
        register | unregister | late-bound) echo "--store" ;;
        check) echo "--json --format --template --fail-on --baseline --write-baseline --since --files --fix --dry-run --list-rules" ;;
        import-svg) echo "--kind --connector --force --dry-run --json --strip-metadata" ;;
        settings) echo "--store" ;;
        version) echo "--json" ;;
    esac
}
_symlib_takes_value() {
    case $1 in
        --store | --server | --workspace | --name | --template | --kind | --connector | --language | \
            --poll | --base | --to | --keep | --days | --format | --fail-on | --baseline | --write-baseline | --since)
            return 0
            ;;
    esac
    return 1
}

# The first argument after the subcommand that is neither an option nor an
# option's value: the workspace folder of run, gui, check, publish, late-bound.
_symlib_workspace() {
    local i word
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            _symlib_takes_value "$word" && ((i++))
            continue
        fi
        printf '%s\n' "${word/#\~/$HOME}"
        return 0
    done
    return 1
}

# Adds the candidates on standard input (one a line) that start with the
# word being completed to COMPREPLY; with "quote", quoted for the shell (file
# names are quoted by bash itself under -o filenames).
_symlib_reply() {
    local cur=$1 how=${2:-} candidate
    while IFS= read -r candidate; do
        [[ $candidate == "$cur"* ]] || continue
        if [[ $how == quote ]]; then
            COMPREPLY+=("$(printf '%q' "$candidate")")
        else
            COMPREPLY+=("$candidate")
        fi
    done
}

# Folders (workspaces, stores) or files matching a pattern, as file names.
_symlib_files() {
    local cur=$1
    shift
    _symlib_reply "$cur" < <(compgen "$@" -- "$cur")
    compopt -o filenames 2>/dev/null
}

_symlib_positional() {
    local sub=$1 cur=$2 i count=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -* ]]; then
            _symlib_takes_value "${COMP_WORDS[i]}" && ((i++))
        else
            count=$((count + 1))
        fi
    done
    case $sub in
        settings)
            if ((count == 0)); then
                _symlib_reply "$cur" < <(compgen -W "export import" -- "$cur")
                return
            fi
            _symlib_files "$cur" -f -X '!*.reg'
            _symlib_files "$cur" -d
            return
            ;;
        team)
            ((count == 0)) && _symlib_reply "$cur" < <(compgen -W "list log diff rollback prune delete grant revoke cache" -- "$cur")
            return
            ;;
        team-schema | register | unregister | version) return ;;
        *) ;;
    esac
    _symlib_files "$cur" -d
}

_symlib() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if ((COMP_CWORD == 1)); then
        _symlib_reply "$cur" < <(compgen -W "run gui check import-svg settings publish team team-schema
            register unregister late-bound version --help --version" -- "$cur")
        return 0
    fi
    local sub=${COMP_WORDS[1]}
    case $prev in
        --store)
            _symlib_files "$cur" -d
            return 0
            ;;
        --template)
            local workspace
            workspace=$(_symlib_workspace) &&
                _symlib_reply "$cur" quote < <(_symlib_templates "$workspace")
            return 0
            ;;
        --language)
            _symlib_reply "$cur" < <(compgen -W "de fr ja en" -- "$cur")
            return 0
            ;;
        --format)
            _symlib_reply "$cur" < <(compgen -W "human json sarif junit" -- "$cur")
            return 0
            ;;
        --fail-on)
            _symlib_reply "$cur" < <(compgen -W "error warning note" -- "$cur")
            return 0
            ;;
        --baseline | --write-baseline)
            _symlib_files "$cur" -f
            return 0
            ;;
        --server | --workspace | --name | --kind | --connector | --poll | --base | --to | --keep | --days | --since) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        _symlib_reply "$cur" < <(compgen -W "$(_symlib_options "$sub")" -- "$cur")
        return 0
    fi
    _symlib_positional "$sub" "$cur"
    return 0
}
complete -F _symlib symlib
