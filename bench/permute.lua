-- Permutations of six elements by swapping, 100 times: prints the total calls.
local Permute = {}
Permute.__index = Permute

function Permute.new()
  return setmetatable({count = 0, v = {[0] = 0, 0, 0, 0, 0, 0}}, Permute)
end

function Permute:swap(i, j)
  local t = self.v[i]
  self.v[i] = self.v[j]
  self.v[j] = t
end

function Permute:permute(n)
  self.count = self.count + 1
  if n ~= 0 then
    local n1 = n - 1
    self:permute(n1)
    for i = n1, 0, -1 do
      self:swap(n1, i)
      self:permute(n1)
      self:swap(n1, i)
    end
  end
end

local total = 0
for _ = 1, 100 do
  local p = Permute.new()
  p:permute(6)
  total = total + p.count
end
print(total)
