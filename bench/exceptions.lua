-- An exception thrown and caught 10^6 times: prints the number caught.
local caught = 0
local function throw() error("raised") end
for _ = 1, 1000000 do
  if not pcall(throw) then caught = caught + 1 end
end
print(caught)
