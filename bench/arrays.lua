-- An int array of 10^5 elements filled and summed 200 times: prints the sum.
local a = {}
local s = 0
for _ = 1, 200 do
  for i = 0, 100000 - 1 do a[i] = i end
  for i = 0, 100000 - 1 do s = s + a[i] end
end
print(s)
