-- A 10^7-character text built by 10^6 appends of ten-character pieces to a
-- table joined by table.concat (every fourth piece holds "needle"), then
-- searched for every "needle", each replaced by "pin", and split at ','.
-- Prints the length, the number found, the length after the replacement and
-- the number of pieces.
local parts = {}
for i = 0, 999999 do
  local piece = "hay,stack;"
  if i & 3 == 3 then piece = "needle,xy;" end
  parts[#parts + 1] = piece
end
local s = table.concat(parts)

local found, pos = 0, 1
while true do
  local at = string.find(s, "needle", pos, true)
  if not at then break end
  found = found + 1
  pos = at + 6
end

local replaced = string.gsub(s, "needle", "pin")

local pieces, from = {}, 1
while true do
  local at = string.find(replaced, ",", from, true)
  if not at then break end
  pieces[#pieces + 1] = string.sub(replaced, from, at - 1)
  from = at + 1
end
pieces[#pieces + 1] = string.sub(replaced, from)

print(#s .. " " .. found .. " " .. #replaced .. " " .. #pieces)
