-- 100 balls bouncing in a 500 x 500 box for 50 steps, 500 times: prints the total bounces.
local seed
local function nextRandom()
  seed = (seed * 1309 + 13849) & 65535
  return seed
end
local function newBall()
  return {x = nextRandom() % 500, y = nextRandom() % 500,
          xVel = nextRandom() % 300 - 150, yVel = nextRandom() % 300 - 150}
end
local function bounce(b)
  local bounced = false
  b.x = b.x + b.xVel
  b.y = b.y + b.yVel
  if b.x > 500 then b.x = 500; b.xVel = 0 - math.abs(b.xVel); bounced = true end
  if b.x < 0 then b.x = 0; b.xVel = math.abs(b.xVel); bounced = true end
  if b.y > 500 then b.y = 500; b.yVel = 0 - math.abs(b.yVel); bounced = true end
  if b.y < 0 then b.y = 0; b.yVel = math.abs(b.yVel); bounced = true end
  return bounced
end
local function run()
  seed = 74755
  local balls = {}
  for i = 1, 100 do balls[i] = newBall() end
  local bounces = 0
  for _ = 1, 50 do
    for i = 1, 100 do
      if bounce(balls[i]) then bounces = bounces + 1 end
    end
  end
  return bounces
end
local total = 0
for _ = 1, 500 do total = total + run() end
print(total)
