-- Lua side of the JSON benchmark: json.decode and json.encode (bench/json.lua,
-- pure Lua) of the document mrvm_json_bench wrote.
-- Usage: lua5.4 json_bench.lua DIR RUNS
-- Prints one line per task: task, median seconds, number of values in the
-- tree. Collecting the previous tree is kept out of the time.
package.path = arg[0]:match("(.*/)") .. "?.lua;" .. package.path
local json = require("json")

local folder, runs = arg[1], tonumber(arg[2])
local file = assert(io.open(folder .. "/doc.json", "rb"))
local text = file:read("a")
file:close()

local function median(times)
  table.sort(times)
  return times[#times // 2 + 1]
end

local function count(value)
  if type(value) ~= "table" or value == json.null then return 1 end
  local n = 1
  for _, member in pairs(value) do n = n + count(member) end
  return n
end

local tree
local times = {}
for run = 1, runs do
  tree = nil
  collectgarbage()
  local start = os.clock()
  tree = json.decode(text)
  times[run] = os.clock() - start
end
local parse = median(times)
times = {}
for run = 1, runs do
  collectgarbage()
  local start = os.clock()
  local printed = json.encode(tree)
  times[run] = os.clock() - start
  printed = nil
end
local values = count(tree)
print(string.format("parse\t%.6f\t%d", parse, values))
print(string.format("print\t%.6f\t%d", median(times), values))
