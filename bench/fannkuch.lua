-- Fannkuch-redux over the permutations of 9 elements: prints the checksum and the most flips.
local Fannkuch = {}
Fannkuch.__index = Fannkuch

function Fannkuch.new(n)
  local self = setmetatable({n = n, perm = {}, perm1 = {}, count = {}}, Fannkuch)
  for i = 0, n - 1 do
    self.perm[i] = 0
    self.perm1[i] = i
    self.count[i] = 0
  end
  return self
end

function Fannkuch:flips()
  local perm = self.perm
  local perm1 = self.perm1
  for i = 0, self.n - 1 do
    perm[i] = perm1[i]
  end
  local flips = 0
  local k = perm[0]
  while k ~= 0 do
    local i = 0
    local j = k
    while i < j do
      local t = perm[i]
      perm[i] = perm[j]
      perm[j] = t
      i = i + 1
      j = j - 1
    end
    flips = flips + 1
    k = perm[0]
  end
  return flips
end

function Fannkuch:run()
  local n = self.n
  local perm1 = self.perm1
  local count = self.count
  local maxFlips = 0
  local checksum = 0
  local permCount = 0
  local r = n
  while true do
    while r ~= 1 do
      count[r - 1] = r
      r = r - 1
    end
    local flips = self:flips()
    if flips > maxFlips then maxFlips = flips end
    if permCount % 2 == 0 then
      checksum = checksum + flips
    else
      checksum = checksum - flips
    end
    while true do
      if r == n then
        return checksum .. " " .. maxFlips
      end
      local perm0 = perm1[0]
      local i = 0
      while i < r do
        perm1[i] = perm1[i + 1]
        i = i + 1
      end
      perm1[r] = perm0
      count[r] = count[r] - 1
      if count[r] > 0 then break end
      r = r + 1
    end
    permCount = permCount + 1
  end
end

print(Fannkuch.new(9):run())
