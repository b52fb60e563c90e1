-- A field read and written 10^7 times: prints the sum kept in the field.
local o = {count = 0}
for i = 0, 10000000 - 1 do
  o.count = o.count + i
end
print(o.count)
