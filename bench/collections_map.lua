-- Table: 10^6 int keys (key = i * 1009 mod 10^6) set, then each read and summed.
local t = {}
for i = 0, 999999 do
  local k = i * 1009 % 1000000
  t[k] = k
end
local s = 0
for i = 0, 999999 do
  s = s + t[i]
end
print(s)
