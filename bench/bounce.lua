-- 100 balls bouncing in a 500 x 500 box for 50 steps, 500 times: prints the total bounces.
local Random = {}
Random.__index = Random

function Random.new()
  return setmetatable({seed = 74755}, Random)
end

function Random:next()
  self.seed = (self.seed * 1309 + 13849) & 65535
  return self.seed
end

local Ball = {}
Ball.__index = Ball

function Ball.new(random)
  local ball = setmetatable({}, Ball)
  ball.x = random:next() % 500
  ball.y = random:next() % 500
  ball.xVel = random:next() % 300 - 150
  ball.yVel = random:next() % 300 - 150
  return ball
end

function Ball:bounce()
  local bounced = false
  self.x = self.x + self.xVel
  self.y = self.y + self.yVel
  if self.x > 500 then self.x = 500; self.xVel = 0 - math.abs(self.xVel); bounced = true end
  if self.x < 0 then self.x = 0; self.xVel = math.abs(self.xVel); bounced = true end
  if self.y > 500 then self.y = 500; self.yVel = 0 - math.abs(self.yVel); bounced = true end
  if self.y < 0 then self.y = 0; self.yVel = math.abs(self.yVel); bounced = true end
  return bounced
end

local function run()
  local random = Random.new()
  local balls = {}
  for i = 1, 100 do balls[i] = Ball.new(random) end
  local bounces = 0
  for _ = 1, 50 do
    for i = 1, 100 do
      if balls[i]:bounce() then bounces = bounces + 1 end
    end
  end
  return bounces
end

local total = 0
for _ = 1, 500 do total = total + run() end
print(total)
