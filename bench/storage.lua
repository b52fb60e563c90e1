-- A tree of arrays 7 levels deep with leaves of random length, 100 times: prints the arrays made.
local Random = {}
Random.__index = Random

function Random.new()
  return setmetatable({seed = 74755}, Random)
end

function Random:next()
  self.seed = (self.seed * 1309 + 13849) & 65535
  return self.seed
end

local Storage = {}
Storage.__index = Storage

function Storage.new()
  return setmetatable({count = 0}, Storage)
end

-- Lua has no sized array constructor: a leaf's elements are stored one by one.
function Storage:buildTreeDepth(depth, random)
  self.count = self.count + 1
  if depth == 1 then
    local leaf = {}
    for i = 1, random:next() % 10 do leaf[i] = false end
    return leaf
  end
  local array = {false, false, false, false}
  for i = 1, 4 do array[i] = self:buildTreeDepth(depth - 1, random) end
  return array
end

function Storage:run()
  self:buildTreeDepth(7, Random.new())
  return self.count
end

local total = 0
for _ = 1, 100 do total = total + Storage.new():run() end
print(total)
