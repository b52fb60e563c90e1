-- The spectral norm of the infinite matrix A cut to 300 x 300, 10 power steps: prints it times 10^9, rounded.
local SpectralNorm = {}
SpectralNorm.__index = SpectralNorm

function SpectralNorm.new(n)
  return setmetatable({n = n}, SpectralNorm)
end

function SpectralNorm:a(i, j)
  return 1.0 / ((i + j) * (i + j + 1) // 2 + i + 1)
end

function SpectralNorm:multiplyAv(v, av)
  for i = 0, self.n - 1 do
    local s = 0.0
    for j = 0, self.n - 1 do
      s = s + self:a(i, j) * v[j]
    end
    av[i] = s
  end
end

function SpectralNorm:multiplyAtv(v, atv)
  for i = 0, self.n - 1 do
    local s = 0.0
    for j = 0, self.n - 1 do
      s = s + self:a(j, i) * v[j]
    end
    atv[i] = s
  end
end

function SpectralNorm:multiplyAtAv(v, tmp, atav)
  self:multiplyAv(v, tmp)
  self:multiplyAtv(tmp, atav)
end

function SpectralNorm:run()
  local n = self.n
  local u, v, tmp = {}, {}, {}
  for i = 0, n - 1 do
    u[i] = 1.0
    v[i] = 0.0
    tmp[i] = 0.0
  end
  for _ = 1, 10 do
    self:multiplyAtAv(u, tmp, v)
    self:multiplyAtAv(v, tmp, u)
  end
  local vbv = 0.0
  local vv = 0.0
  for i = 0, n - 1 do
    vbv = vbv + u[i] * v[i]
    vv = vv + v[i] * v[i]
  end
  return math.sqrt(vbv / vv)
end

print(math.floor(SpectralNorm.new(300):run() * 1e9 + 0.5))
