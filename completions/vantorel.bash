# bash completion for vantorel                                  -*- shell-script -*-
# Options take their value after "=" in the same word: --mode=<TAB> offers the modes.

_vantorel() {
  local line=${COMP_LINE:0:COMP_POINT}
  local cur=${line##*[[:space:]]}
  local options="--mode= --size= --auto-size --no-auto-size --threads= --time= --precision=
    --repeats= --output= --socket= --no-color --force-scalar --quiet --no-warmup
    --high-priority --version --help --submit --no-submit --nickname= --results-url=
    --compare= --fail-below="
  local values=""
  case $cur in
    --mode=*) values="mem stencil matmul3d compute cache" ;;
    --precision=*) values="float double fp64 fp16 int8 fp4 all" ;;
    --output=*) values="text json csv" ;;
    --threads=*) values="0 1 2 4 8" ;;
    --socket=*) values="0 1" ;;
    --size=*) values="128x128x128 256x256x256" ;;
    --fail-below=*) values="80 90 95" ;;
    --compare=*)
      # "server", or a file name (JSON reports first).
      local value=${cur#*=}
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "server" -- "$value") $(compgen -f -X '!*.json' -- "$value")
                 $(compgen -d -- "$value"))
      if [[ $COMP_WORDBREAKS != *=* ]]; then
        local i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="--compare=${COMPREPLY[i]}"; done
      fi
      return 0
      ;;
    --*=*) COMPREPLY=(); return 0 ;;
  esac

  if [[ $cur == --*=* ]]; then
    local value=${cur#*=}
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "${values// /$'\n'}" -- "$value"))
    # When "=" breaks words, readline completes only the part after it.
    if [[ $COMP_WORDBREAKS != *=* ]]; then
      local i
      for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="${cur%%=*}=${COMPREPLY[i]}"; done
    fi
    return 0
  fi

  COMPREPLY=($(compgen -W "$options" -- "$cur"))
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}
complete -F _vantorel vantorel
