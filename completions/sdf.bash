# bash completion for sdf: the commands, their options, .SDF files where an archive is
# named and directories where a directory is. Self-contained (no bash-completion helpers), so
# it also works when sourced from ~/.bashrc.

# Adds to COMPREPLY the words of $1 that begin with $2.
_sdf_words() {
  local IFS=$' \t\n'
  COMPREPLY+=($(compgen -W "$1" -- "$2"))
}

# Adds the directories that begin with $1.
_sdf_directories() {
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -- "$1"))
  compopt -o filenames 2>/dev/null
}

# Adds the files and directories that begin with $1; with $2, only the files whose name ends in
# it, letter case ignored (the programs match .SDF and .mp3 case-blind), and the directories.
_sdf_files() {
  local IFS=$'\n' candidate suffix=${2:-}
  suffix=${suffix,,}
  for candidate in $(compgen -f -- "$1"); do
    if [[ -z $suffix || -d $candidate || ${candidate,,} == *"$suffix" ]]; then
      COMPREPLY+=("$candidate")
    fi
  done
  compopt -o filenames 2>/dev/null
}

# Adds the files and directories below directory $1 that begin with $2 (pack takes its PATHs
# relative to its base directory, -C DIR).
_sdf_files_below() {
  local base=$1 IFS=$'\n'
  [[ $base == "~" || $base == "~/"* ]] && base=$HOME${base#\~}
  COMPREPLY+=($(cd -- "$base" 2>/dev/null && compgen -f -- "$2" | while read -r candidate; do
    if [[ -d $candidate ]]; then candidate+=/; fi
    printf '%s\n' "$candidate"
  done))
  compopt -o filenames 2>/dev/null
  # A directory's name ends in '/' already: go on below it rather than after it.
  if [[ ${#COMPREPLY[@]} == 1 && $COMPREPLY == */ ]]; then compopt -o nospace 2>/dev/null; fi
}

_sdf() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # bash splits --base=DIR at '=': complete DIR as the value of --base.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The command is the first word that is not an option (the program's own are -h and -V).
  local command= i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} != -* ]]; then
      command=${COMP_WORDS[i]}
      break
    fi
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _sdf_words "-h --help -V --version" "$cur"
    else
      _sdf_words "pack list verify extract help" "$cur"
    fi
    return
  fi

  local layout_b="--layout-b --word-key --byte-key --extended"
  local flags valued
  case $command in
    pack)
      flags="-0 --null --no-reuse -q --quiet --force -v --verbose -h --help"
      valued="-C --base --exclude -T --files-from --list -o --output -t --type -j --jobs" ;;
    list)
      flags="-q --quiet --flat --json --layout-b --extended -h --help"
      valued="--word-key --byte-key" ;;
    verify)
      flags="--strict -q --quiet --layout-b --extended -h --help"
      valued="--against --word-key --byte-key" ;;
    extract)
      flags="--overwrite -p --stdout -q --quiet -v --verbose --layout-b --extended -h --help"
      valued="-C --directory --max-output --word-key --byte-key" ;;
    help)
      if ((COMP_CWORD == i + 1)); then _sdf_words "pack list verify extract" "$cur"; fi
      return ;;
    *) return ;;
  esac

  # The value of an option that takes one.
  case $prev in
    -C | --base | --directory | --against)
      _sdf_directories "$cur"
      return ;;
    -T | --files-from | --list | -o | --output)
      _sdf_files "$cur"
      return ;;
    -t | --type)
      _sdf_words "1 2 4 6" "$cur"
      return ;;
    --exclude | -j | --jobs | --word-key | --byte-key | --max-output)
      return ;;
  esac

  # Which positional argument this word is: options and their values do not count, and after
  # "--" every word is positional.
  local position=0 options_end= base=
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    local word=${COMP_WORDS[i]}
    if [[ -n $options_end ]]; then
      position=$((position + 1))
    elif [[ $word == -- ]]; then
      options_end=1
    elif [[ $word == -* ]]; then
      if [[ " $valued " == *" $word "* ]]; then
        i=$((i + 1))
        if [[ ${COMP_WORDS[i]} == = ]]; then i=$((i + 1)); fi
        if [[ $word == -C || $word == --base ]]; then base=${COMP_WORDS[i]}; fi
      fi
    else
      position=$((position + 1))
    fi
  done

  if [[ -z $options_end && $cur == -* ]]; then
    _sdf_words "$flags $valued" "$cur"
    return
  fi
  case $command in
    pack)
      # NAME first, then the paths to pack, below the base directory; with --output every
      # word is a path.
      if ((position > 0)) || [[ " ${COMP_WORDS[*]} " == *" -o "* ||
        " ${COMP_WORDS[*]} " == *" --output "* ]]; then
        if [[ -n $base ]]; then _sdf_files_below "$base" "$cur"; else _sdf_files "$cur"; fi
      fi ;;
    *)
      # The ARCHIVE; the PATTERNs after it are entry names, not files on disk.
      if ((position == 0)); then _sdf_files "$cur" .sdf; fi ;;
  esac
}

complete -F _sdf sdf
