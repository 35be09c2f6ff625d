#!/bin/bash
# check_completions.sh bash|zsh COMPLETIONS_DIR [BUILD_DIR]
#   bash: sources the bash completions and asks them what they offer for a table of command
#         lines, in a directory of sample files; with BUILD_DIR (the completions' folder of the
#         build tree), also runs its install rules into a prefix of its own and checks that the
#         files are where bash-completion and zsh look.
#   zsh:  checks the zsh completions parse (exit 77, skipped, without zsh).
set -u
export LC_ALL=C
mode=$1 dir=$2 build=${3:-}

if [[ $mode == zsh ]]; then
  command -v zsh >/dev/null || { echo "zsh is not installed: skipped"; exit 77; }
  zsh -n "$dir/_sdf" && zsh -n "$dir/_mpdbaker" && echo "zsh completions parse"
  exit
fi

source "$dir/sdf.bash"
source "$dir/mpdbaker.bash"
complete -p sdf mpdbaker >/dev/null || { echo "the completions are not registered"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch Game0.SDF Mounted.sdf notes.txt sub/inner.SDF intro.mp3 Voice.MP3

failures=0
# expect 'LINE' 'OFFERED': LINE as typed (bash splits a word at '=' on its own; so does this,
# through COMP_WORDBREAKS), the cursor at its end; OFFERED the sorted offers, space-separated.
expect() {
  local line=$1 wanted=$2
  local -a words
  read -r -a words <<<"${line//=/ = }"
  [[ $line == *' ' ]] && words+=('')
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  "_${words[0]}" || true
  local got
  got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | paste -s -d ' ')
  if [[ $got != "$wanted" ]]; then
    echo "'$line<TAB>': offered '$got', expected '$wanted'"
    failures=$((failures + 1))
  fi
}

expect 'sdf ' 'extract help list pack verify'
expect 'sdf l' 'list'
expect 'sdf --v' '--version'
expect 'sdf help ' 'extract list pack verify'
expect 'sdf help p' 'pack'
expect 'sdf list ' 'Game0.SDF Mounted.sdf sub'
expect 'sdf list sub/' 'sub/inner.SDF'
expect 'sdf list G' 'Game0.SDF'
expect 'sdf verify -q ' 'Game0.SDF Mounted.sdf sub'
expect 'sdf list --layout-b --word-key 0x12 --byte-key 5 ' 'Game0.SDF Mounted.sdf sub'
expect 'sdf extract Game0.SDF ' ''
expect 'sdf extract -C ' 'sub'
expect 'sdf extract --directory=' 'sub'
expect 'sdf extract --directory=s' 'sub'
expect 'sdf extract -C out Game0.SDF MAPS ' ''
expect 'sdf extract --st' '--stdout'
expect 'sdf pack --ex' '--exclude'
expect 'sdf pack -C ' 'sub'
expect 'sdf pack --base=' 'sub'
expect 'sdf pack -t ' '1 2 4 6'
expect 'sdf pack ' ''
expect 'sdf pack -C sub ' ''
expect 'sdf pack -C sub Game ' 'inner.SDF'
expect 'sdf pack --base=. Game s' 'sub/'
expect 'sdf pack -C missing Game ' ''
expect 'sdf pack --base=sub --exclude *.bak ' ''
expect 'sdf pack Game n' 'notes.txt'
expect 'sdf pack -o Stored.SDF n' 'notes.txt'
expect 'sdf pack -- -x n' 'notes.txt'
expect 'sdf pack -T ' 'Game0.SDF Mounted.sdf Voice.MP3 intro.mp3 notes.txt sub'
expect 'sdf verify --against ' 'sub'
expect 'sdf verify --s' '--strict'
expect 'sdf list --f' '--flat'
expect 'mpdbaker ' 'Voice.MP3 intro.mp3 sub'
expect 'mpdbaker -j 2 ' 'Voice.MP3 intro.mp3 sub'
expect 'mpdbaker --j' '--jobs'
expect 'mpdbaker -- -' ''

if [[ -n $build ]]; then
  prefix=$work/installed
  cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/cmake_install.cmake" >/dev/null || exit 1
  for file in share/bash-completion/completions/sdf share/bash-completion/completions/mpdbaker \
      share/zsh/vendor-completions/_sdf share/zsh/vendor-completions/_mpdbaker; do
    [[ -s $prefix/$file ]] || { echo "not installed: $file"; failures=$((failures + 1)); }
  done
fi

((failures == 0)) || exit 1
echo "completions offer what was expected"
