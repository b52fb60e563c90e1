-- Takeuchi's function on linked lists, tail(15, 10, 6), 60 times: prints the total result length.
local Element = {}
Element.__index = Element

function Element.new(val)
  return setmetatable({val = val, next = nil}, Element)
end

function Element:length()
  if self.next == nil then return 1 end
  return 1 + self.next:length()
end

local List = {}
List.__index = List

function List.new()
  return setmetatable({}, List)
end

function List:makeList(length)
  if length == 0 then return nil end
  local element = Element.new(length)
  element.next = self:makeList(length - 1)
  return element
end

function List:isShorterThan(x, y)
  while y ~= nil do
    if x == nil then return true end
    x = x.next
    y = y.next
  end
  return false
end

function List:tail(x, y, z)
  if self:isShorterThan(y, x) then
    return self:tail(self:tail(x.next, y, z),
                     self:tail(y.next, z, x),
                     self:tail(z.next, x, y))
  end
  return z
end

function List:run()
  return self:tail(self:makeList(15), self:makeList(10), self:makeList(6)):length()
end

local total = 0
for _ = 1, 60 do total = total + List.new():run() end
print(total)
