-- 10^7 increments of a counter inside an uncontended lock: prints the counter.
-- Lua has no locks: the loop runs the same increments without one.
local count = 0
for _ = 1, 10000000 do
  count = count + 1
end
print(count)
