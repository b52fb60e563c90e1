-- Towers of Hanoi with 13 disks kept as linked disks, 200 times: prints the total moves.
local piles, moves
local function pushDisk(disk, pile)
  disk.next = piles[pile]
  piles[pile] = disk
end
local function popDiskFrom(pile)
  local top = piles[pile]
  piles[pile] = top.next
  top.next = nil
  return top
end
local function moveTopDisk(from, to)
  pushDisk(popDiskFrom(from), to)
  moves = moves + 1
end
local function moveDisks(disks, from, to)
  if disks == 1 then
    moveTopDisk(from, to)
  else
    local other = 3 - from - to
    moveDisks(disks - 1, from, other)
    moveTopDisk(from, to)
    moveDisks(disks - 1, other, to)
  end
end
local function towers()
  piles = {}
  for i = 13, 1, -1 do pushDisk({size = i, next = nil}, 0) end
  moves = 0
  moveDisks(13, 0, 1)
  return moves
end
local total = 0
for _ = 1, 200 do total = total + towers() end
print(total)
