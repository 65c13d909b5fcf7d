# What the PipeWire daemon of a private server ($pw_server_pid, scripts/lib/private-pipewire.sh)
# holds, for the scripts that measure it (sourced).

resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$pw_server_pid/status"; }
# Client nodes carry a client.id and no factory.name (the server's own adapters name their factory).
client_node_records() {
  private_pipewire_tool pw-dump | python3 -c '
import json, sys
objects = json.load(sys.stdin)
props = lambda o: (o.get("info") or {}).get("props") or {}
clients = {o["id"] for o in objects if o["type"].endswith(":Node") and "client.id" in props(o) and "factory.name" not in props(o)}
ports = {o["id"] for o in objects if o["type"].endswith(":Port") and props(o).get("node.id") in clients}
ends = sum((o["info"]["output-port-id"] in ports) + (o["info"]["input-port-id"] in ports) for o in objects if o["type"].endswith(":Link"))
print(len(ports) + ends)'
}
