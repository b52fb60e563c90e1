-- Towers of Hanoi with 13 disks kept as linked disks, 200 times: prints the total moves.
local Disk = {}
Disk.__index = Disk

function Disk.new(size)
  return setmetatable({size = size, next = nil}, Disk)
end

local Towers = {}
Towers.__index = Towers

function Towers.new()
  return setmetatable({piles = {}, moves = 0}, Towers)
end

function Towers:pushDisk(disk, pile)
  disk.next = self.piles[pile]
  self.piles[pile] = disk
end

function Towers:popDiskFrom(pile)
  local top = self.piles[pile]
  self.piles[pile] = top.next
  top.next = nil
  return top
end

function Towers:moveTopDisk(from, to)
  self:pushDisk(self:popDiskFrom(from), to)
  self.moves = self.moves + 1
end

function Towers:moveDisks(disks, from, to)
  if disks == 1 then
    self:moveTopDisk(from, to)
  else
    local other = 3 - from - to
    self:moveDisks(disks - 1, from, other)
    self:moveTopDisk(from, to)
    self:moveDisks(disks - 1, other, to)
  end
end

function Towers:run()
  for i = 13, 1, -1 do self:pushDisk(Disk.new(i), 0) end
  self:moveDisks(13, 0, 1)
  return self.moves
end

local total = 0
for _ = 1, 200 do total = total + Towers.new():run() end
print(total)
