-- Eight queens, 2000 times: prints how many boards were solved.
local Queens = {}
Queens.__index = Queens

function Queens.new()
  local q = setmetatable({freeRows = {}, freeMaxs = {}, freeMins = {}, queenRows = {}}, Queens)
  for i = 0, 7 do q.freeRows[i] = true; q.queenRows[i] = -1 end
  for i = 0, 15 do q.freeMaxs[i] = true; q.freeMins[i] = true end
  return q
end

function Queens:getRowColumn(r, c)
  return self.freeRows[r] and self.freeMaxs[c + r] and self.freeMins[c - r + 7]
end

function Queens:setRowColumn(r, c, v)
  self.freeRows[r] = v
  self.freeMaxs[c + r] = v
  self.freeMins[c - r + 7] = v
end

function Queens:placeQueen(c)
  for r = 0, 7 do
    if self:getRowColumn(r, c) then
      self.queenRows[r] = c
      self:setRowColumn(r, c, false)
      if c == 7 then return true end
      if self:placeQueen(c + 1) then return true end
      self:setRowColumn(r, c, true)
    end
  end
  return false
end

local solved = 0
for _ = 1, 2000 do
  if Queens.new():placeQueen(0) then solved = solved + 1 end
end
print(solved)
