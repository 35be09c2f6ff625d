# bash completion for mpdbaker: its options, and MP3 files and directories as the paths.
# Self-contained (no bash-completion helpers), so it also works when sourced from ~/.bashrc.

_mpdbaker() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n' candidate
  COMPREPLY=()
  # bash splits --jobs=N at '=': the word is the value of --jobs.
  [[ $cur == = || $prev == = ]] && return
  case $prev in
    -j | --jobs) return ;;
  esac
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && break
  done
  if ((i == COMP_CWORD)) && [[ $cur == -* ]]; then
    IFS=$' \t\n'
    COMPREPLY=($(compgen -W "-j --jobs -v --verbose --debug --strict -h --help -V --version" -- "$cur"))
    return
  fi
  # mpdbaker takes the files whose name contains .mp3, letter case ignored, and directories.
  for candidate in $(compgen -f -- "$cur"); do
    if [[ -d $candidate || ${candidate,,} == *.mp3* ]]; then
      COMPREPLY+=("$candidate")
    fi
  done
  compopt -o filenames 2>/dev/null
}

complete -F _mpdbaker mpdbaker
