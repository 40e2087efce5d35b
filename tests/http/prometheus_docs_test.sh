#!/usr/bin/env bash
# The monitoring examples of docs/prometheus/ as a chain would use them:
# promtool takes the chain's and the till agent's configurations and the
# alerting rules, the dashboard is JSON, and every kvitor_ series that
# they name is one that kvitor's /metrics writes (app/http/metrics.cpp).
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/docs/prometheus/." "$work/"
# The files the agent's configuration names must be there for promtool.
touch "$work/kvitor.token" "$work/remote-write.password"
sed -i -e "s|/home/till/.config/kvitor/kvitor.token|$work/kvitor.token|" \
       -e "s|/etc/prometheus/remote-write.password|$work/remote-write.password|" "$work/till-agent.yml"
promtool check config "$work/chain.yml"
promtool check config --agent "$work/till-agent.yml"
promtool check rules "$work/kvitor-alerts.yml"
python3 -m json.tool "$work/kvitor-dashboard.json" >/dev/null
written=$(grep -o '"kvitor_[a-z_]*"' "$src/app/http/metrics.cpp" | tr -d '"' | sort -u)
[ -n "$written" ] || { echo "no series names found in metrics.cpp"; exit 1; }
status=0
for name in $(cat "$work/kvitor-alerts.yml" "$work/kvitor-dashboard.json" "$src/docs/metrics.md" |
              grep -o 'kvitor_[a-z_]*' | sort -u); do
  family=$(sed -E 's/_(bucket|sum|count)$//' <<<"$name")
  if ! grep -qx -e "$name" -e "$family" <<<"$written"; then
    echo "docs name $name, which kvitor does not write"
    status=1
  fi
done
exit $status
