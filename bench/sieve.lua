-- Sieve of Eratosthenes over 5000 flags, 600 times: prints the total prime count.
local function sieve(flags, size)
  local count = 0
  for i = 1, size do flags[i] = true end
  for i = 2, size do
    if flags[i] then
      count = count + 1
      local k = i + i
      while k <= size do
        flags[k] = false
        k = k + i
      end
    end
  end
  return count
end
local total = 0
local flags = {}
for _ = 1, 600 do total = total + sieve(flags, 5000) end
print(total)
