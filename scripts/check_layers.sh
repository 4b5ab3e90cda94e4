#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a layer above it. The layers, lowest first:
# platform, support, sm, proctrl, auxchan, events, api; each may include what it links (see
# CMakeLists.txt) and what those link in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A may=(
    [platform]="platform"
    [support]="support platform"
    [sm]="sm support platform"
    [proctrl]="proctrl sm support platform"
    [auxchan]="auxchan support platform"
    [events]="events proctrl sm support platform"
    [api]="api events auxchan proctrl sm support platform"
)
bad=0
for dir in src/*/; do
    layer=$(basename "$dir")
    if [ -z "${may[$layer]+set}" ]; then
        echo "src/$layer: a folder that is no layer (add it to scripts/check_layers.sh and CMakeLists.txt)" >&2
        bad=1
        continue
    fi
    while IFS=: read -r file line text; do
        used=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/' <<<"$text")
        case " ${may[$layer]} " in
            *" $used "*) ;;
            *) echo "$file:$line: $layer includes $used, a layer above it: $text" >&2; bad=1 ;;
        esac
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' -r "$dir" || true)
done
[ "$bad" -eq 0 ] || exit 1
echo "layers: every include in src/ runs downward"
