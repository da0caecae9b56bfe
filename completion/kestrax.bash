# bash completion for kestrax                                      -*- shell-script -*-
#
# After "/" or "-": the switches. The format switches come from "kestrax /list", so they
# follow the program's registry; the mode switches are LIST, CHECK, VIEW and CREATE.
# After "--": the long options, "--help" and "--version" and every "--option" that
# "kestrax --help" names; their values after "=" or, as the next word, after a space.
# Otherwise, and in the value of CREATE: file names.

# The long options every kestrax has; the others are read from its --help text.
_kestrax_long_options=(--help --version)

# Prints the long options, one a line; "--list=tsv|json" in the help text becomes
# "--list=" (the values are offered once the "=" is typed).
_kestrax_long() {
  printf '%s\n' "${_kestrax_long_options[@]}"
  "$1" --help 2>/dev/null </dev/null | tr -d '\r' |
    grep -oE -- '(^|[[:space:][:punct:]])--[A-Za-z][A-Za-z0-9-]*=?' | grep -oE -- '--.*'
}

# The values that the --help text gives for a long option as "--name=a|b|c".
_kestrax_long_values() {
  "$1" --help 2>/dev/null </dev/null | tr -d '\r' |
    grep -oE -- "$2[A-Za-z0-9|_-]+" | head -n 1 | cut -c $((${#2} + 1))- | tr '|' '\n'
}

# The format switches, in registry order, from the LIST output.
_kestrax_format_switches() {
  "$1" /list 2>/dev/null </dev/null | tr -d '\r' |
    awk 'listing && NF { print $1 } /^Switch, Flags, Description:/ { listing = 1 }'
}

_kestrax() {
  local program=${1/#\~/$HOME}
  # The word up to the cursor as the shell splits arguments, "=" and ":" included.
  local line=${COMP_LINE:0:COMP_POINT}
  local word=${line##*[[:space:]]}
  local -a candidates=()
  local candidate files=0 value=$word

  # The word before, for a value given after a space: "--list json".
  local before=${line%"$word"}
  before=${before%"${before##*[![:space:]]}"}
  local previous=${before##*[[:space:]]}

  if [[ $previous == --?* && $previous != *=* ]] &&
    _kestrax_long "$program" | grep -qxF -- "$previous="; then
    local values
    values=$(_kestrax_long_values "$program" "$previous=")
    if [[ -n $values && ! $values =~ ^[A-Z_]+$ ]]; then
      while IFS= read -r candidate; do
        [[ $candidate == "$word"* ]] && candidates+=("$candidate")
      done <<<"$values"
    else
      files=1
    fi
  else
    case $word in
      --*=*)
        local values
        values=$(_kestrax_long_values "$program" "${word%%=*}=")
        value=${word#*=}
        # "--name=a|b" offers a and b; a placeholder such as "--directory=DIR" offers files.
        if [[ -n $values && ! $values =~ ^[A-Z_]+$ ]]; then
          while IFS= read -r candidate; do
            candidate=${word%%=*}=$candidate
            [[ $candidate == "$word"* ]] && candidates+=("$candidate")
          done <<<"$values"
        else
          files=1
        fi
        ;;
      --*)
        while IFS= read -r candidate; do
          [[ $candidate == "$word"* ]] && candidates+=("$candidate")
        done < <(_kestrax_long "$program" | sort -u)
        ;;
      [/-][Cc][Rr][Ee][Aa][Tt][Ee][=:]*)
        value=${word:8}
        files=1
        ;;
      [/-][Vv][Ii][Ee][Ww][=:]*)
        [[ ${word:6} == "" || ${word:6} == [Dd] ]] && candidates=("${word:0:6}D")
        ;;
      [/-]*)
        local prefix=${word:0:1} typed=${word:1}
        local -a names=(LIST CHECK VIEW VIEW=D CREATE=)
        while IFS= read -r candidate; do
          names+=("$candidate")
        done < <(_kestrax_format_switches "$program")
        # Switches are matched ignoring case; they are offered in the case the word began with.
        local upper=${typed^^}
        for candidate in "${names[@]}"; do
          [[ $candidate == "$upper"* ]] || continue
          [[ $typed == [a-z]* ]] && candidate=${candidate,,}
          candidates+=("$prefix$candidate")
        done
        # "/" also begins absolute paths: one that names no switch is a file name.
        if [[ $prefix == / && (${#candidates[@]} -eq 0 || $typed == */*) ]]; then
          candidates=()
          files=1
        fi
        ;;
      *)
        files=1
        ;;
    esac
  fi

  # The shell replaces only the part of the word after the last of its word-break
  # characters (such as "=" and ":"), so the candidates lose what comes before it.
  local i cut=0
  for ((i = 0; i < ${#word}; i++)); do
    [[ $COMP_WORDBREAKS == *"${word:i:1}"* ]] && cut=$((i + 1))
  done

  if ((files)); then
    compopt -o filenames 2>/dev/null
    while IFS= read -r candidate; do
      candidates+=("${word:0:${#word}-${#value}}$candidate")
    done < <(compgen -f -- "$value")
  fi

  COMPREPLY=()
  for candidate in "${candidates[@]}"; do
    COMPREPLY+=("${candidate:cut}")
  done
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
    compopt -o nospace 2>/dev/null
  fi
}

complete -F _kestrax kestrax
