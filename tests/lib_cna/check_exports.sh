#!/usr/bin/env bash
# Compares the C-linkage functions libdkvxl.so exports with the names the
# agent binds (its export list). Every exported C name must be on the list;
# every name of the list must be exported, except those still pending.
# usage: check_exports.sh libdkvxl.so AdapterLibraryExports.def pending_exports.txt
set -euo pipefail
lib=$1 def=$2 pending=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ && $3 !~ /^_Z/ && $3 !~ /^_(init|fini)$/ {print $3}' | sort -u >"$tmp/have"
sed -n 's/^KVX_LIBRARY_EXPORT(\([A-Za-z_0-9]*\),.*/\1/p' "$def" | sort -u >"$tmp/want"
{ grep -v '^#' "$pending" || true; } | sed '/^$/d' | sort -u >"$tmp/pending"

wanted=$(wc -l <"$tmp/want")
echo "agent binds $wanted names; library exports $(wc -l <"$tmp/have") C names"
status=0
extra=$(comm -13 "$tmp/want" "$tmp/have")
if [ -n "$extra" ]; then
  echo "exported but not bound by the agent:"; echo "$extra" | sed 's/^/  /'; status=1
fi
missing=$(comm -23 "$tmp/want" "$tmp/have")
owed=$(comm -12 <(echo "$missing") "$tmp/pending" | sed '/^$/d')
unexpected=$(comm -23 <(echo "$missing") "$tmp/pending" | sed '/^$/d')
if [ -n "$owed" ]; then
  echo "still pending (listed in $(basename "$pending")):"; echo "$owed" | sed 's/^/  /'
fi
if [ -n "$unexpected" ]; then
  echo "bound by the agent but not exported:"; echo "$unexpected" | sed 's/^/  /'; status=1
fi
[ "$wanted" -eq 102 ] || { echo "the agent's list has $wanted names, not 102"; status=1; }
exit $status
