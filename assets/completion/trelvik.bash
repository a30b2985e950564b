# bash completion for trelvik: options, and contexts, namespaces and pods from the cluster.
_trelvik_names() {
    # The --kubeconfig, --context and --namespace typed so far say where to look.
    local args=() i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case "$word" in
            --kubeconfig|--context|-n|--namespace)
                args+=("$word" "${COMP_WORDS[i + 1]}") ;;
            --kubeconfig=*|--context=*|--namespace=*) args+=("$word") ;;
        esac
    done
    trelvik --complete "$1" "${args[@]}" 2>/dev/null
}

_trelvik() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case "$prev" in
        --context) COMPREPLY=($(compgen -W "$(_trelvik_names contexts)" -- "$cur")); return ;;
        -n|--namespace) COMPREPLY=($(compgen -W "$(_trelvik_names namespaces)" -- "$cur")); return ;;
        --pod) COMPREPLY=($(compgen -W "$(_trelvik_names pods)" -- "$cur")); return ;;
        -o|--output) COMPREPLY=($(compgen -W "text json raw" -- "$cur")); return ;;
        --color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
        --kubeconfig) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -c|--container|--exclude-container|-l|--selector|--since|--since-time|--tail|\
        --limit-bytes|--reorder-window|--search|--plain|--saved|--hide|--columns|--facet) return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--headless --rotated --kubeconfig --context --namespace --all-namespaces
            --pod --selector --all-pods --container --exclude-container --since --since-time
            --tail --limit-bytes --reorder-window --previous --follow --search --plain --ignore-case --saved
            --hide --matches-only --columns --facet --timestamps --prefix --output --json
            --color --count --help --version" -- "$cur"))
        return
    fi
    # Pods where an option of pods was typed, files besides.
    local pods=""
    if [[ " ${COMP_WORDS[*]} " =~ \ (-n|--namespace|--context|-A|--all-namespaces|-l|--selector)[\ =] ]]; then
        pods=$(_trelvik_names pods)
    fi
    COMPREPLY=($(compgen -W "$pods" -- "$cur") $(compgen -f -- "$cur"))
}
complete -o filenames -F _trelvik trelvik
