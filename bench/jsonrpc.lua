-- wrk script: JSON-RPC discovery and statistics calls to nxmagent, in turn,
-- with Basic authentication. A reply that carries "error" counts as an error.
-- Set by bench/agent_bench.py through the environment: KVX_BENCH_AUTH (the
-- Authorization value) and KVX_BENCH_PORT_WWN, KVX_BENCH_HBA_WWN.
local auth = os.getenv("KVX_BENCH_AUTH")
local port = os.getenv("KVX_BENCH_PORT_WWN")
local hba = os.getenv("KVX_BENCH_HBA_WWN")
local calls = {
  '{"version":"1.1","id":1,"method":"discovery.getGlobalInfo","params":[]}',
  '{"version":"1.1","id":2,"method":"discovery.getPortByWwn","params":["' .. port .. '"]}',
  '{"version":"1.1","id":3,"method":"discovery.getDynamicPortStatistics","params":["' .. port .. '"]}',
  '{"version":"1.1","id":4,"method":"discovery.getHbaByWwn","params":["' .. hba .. '"]}',
  '{"version":"1.1","id":5,"method":"discovery.getPortStatistics","params":["' .. port .. '"]}',
}
local headers = {["Authorization"] = auth, ["Connection"] = "keep-alive", ["Content-Type"] = "application/json"}

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  next_call = math.random(#calls)
  rpc_errors = 0
end

function request()
  next_call = next_call % #calls + 1
  return wrk.format("POST", "/JSONRPCServiceApp/JSON-RPC", headers, calls[next_call])
end

function response(status, headers, body)
  if status ~= 200 or string.find(body, '"error"', 1, true) then
    rpc_errors = rpc_errors + 1
  end
end

function done(summary, latency, requests)
  local errors = 0
  for _, thread in ipairs(threads) do
    errors = errors + thread:get("rpc_errors")
  end
  local e = summary.errors
  io.write(string.format("BENCH requests=%d rpc_errors=%d socket_errors=%d p50_us=%d p99_us=%d\n",
    summary.requests, errors, e.connect + e.read + e.write + e.timeout, latency:percentile(50),
    latency:percentile(99)))
end
