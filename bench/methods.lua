-- A method called 5 * 10^6 times on one object: prints the sum it kept.
local Counter = {}
Counter.__index = Counter
function Counter:add(x)
  self.count = self.count + x
end
local o = setmetatable({count = 0}, Counter)
for i = 0, 5000000 - 1 do
  o:add(i)
end
print(o.count)
