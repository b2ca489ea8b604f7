#!/usr/bin/env bash
# Checks that the filter's includes run one way.  Each folder may include
# its own headers and those of the folders listed for it below; anything
# else (a folder above it, a folder outside the filter, a header that cannot
# be found) is reported and fails the check.
#
#   filter -> elements -> format -> lexer -> input -> core -> include
#   tables (constant data): usable by all of these above core; uses core only
#
# Quoted includes are resolved as the compiler does: the including file's
# folder first, then include/, then the top of the tree.
set -euo pipefail
root=$(realpath "${1:?usage: check_layers.sh SOURCE_TREE}")

declare -A allowed=(
  [include]="include"
  [core]="core include"
  [tables]="tables core include"
  [input]="input tables core include"
  [lexer]="lexer input tables core include"
  [format]="format lexer input tables core include"
  [elements]="elements format lexer input tables core include"
  [filter]="filter elements format lexer input tables core include"
)

bad=0
for folder in "${!allowed[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r file; do
    dir=$(dirname "$file")
    while IFS=: read -r line name; do
      target=""
      for cand in "$dir/$name" "$root/include/$name" "$root/$name"; do
        if [ -f "$cand" ]; then target=$cand; break; fi
      done
      rel=$(realpath --relative-to="$root" "$file")
      if [ -z "$target" ]; then
        echo "$rel:$line: \"$name\" not found"; bad=1; continue
      fi
      to=$(realpath --relative-to="$root" "$target")
      to=${to%%/*}
      case " ${allowed[$folder]} " in
        *" $to "*) ;;
        *) echo "$rel:$line: $folder/ may not include $to/ (\"$name\")"; bad=1 ;;
      esac
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
  done < <(find "$root/$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.def' \) | sort)
done
exit $bad
