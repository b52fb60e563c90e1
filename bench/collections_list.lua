-- Table as a sequence: 10^7 ints appended, then walked with ipairs and summed.
local t = {}
for i = 0, 9999999 do
  t[#t + 1] = i
end
local s = 0
for _, v in ipairs(t) do
  s = s + v
end
print(s)
