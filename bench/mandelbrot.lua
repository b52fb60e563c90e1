-- The Mandelbrot set on a 400 x 400 grid, at most 50 iterations a point, packed 8 points a byte:
-- prints a hash of the bytes.
local Mandelbrot = {}
Mandelbrot.__index = Mandelbrot

function Mandelbrot.new()
  return setmetatable({}, Mandelbrot)
end

function Mandelbrot:run(size)
  local checksum = 0
  local y = 0
  while y < size do
    local ci = 2.0 * y / size - 1.0
    local bits = 0
    local bitCount = 0
    local x = 0
    while x < size do
      local cr = 2.0 * x / size - 1.5
      local zr = 0.0
      local zi = 0.0
      local tr = 0.0
      local ti = 0.0
      local i = 0
      while i < 50 and tr + ti <= 4.0 do
        zi = 2.0 * zr * zi + ci
        zr = tr - ti + cr
        tr = zr * zr
        ti = zi * zi
        i = i + 1
      end
      bits = bits << 1
      if tr + ti <= 4.0 then bits = bits | 1 end
      bitCount = bitCount + 1
      if bitCount == 8 then
        checksum = (checksum * 31 + bits) & 16777215
        bits = 0
        bitCount = 0
      end
      x = x + 1
    end
    if bitCount > 0 then
      bits = bits << (8 - bitCount)
      checksum = (checksum * 31 + bits) & 16777215
    end
    y = y + 1
  end
  return checksum
end

print(Mandelbrot.new():run(400))
