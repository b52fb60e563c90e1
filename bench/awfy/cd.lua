-- CD: collision detection between aircraft moving over frames (a voxel map
-- of the motions kept in red-black trees, then each pair of motions in a
-- shared voxel tested for an intersection), 50 aircraft over 200 frames,
-- once: prints the total collisions found.
local MIN_X, MIN_Y, MAX_X, MAX_Y, MIN_Z, MAX_Z = 0.0, 0.0, 1000.0, 1000.0, 0.0, 10.0
local PROXIMITY_RADIUS = 1.0
local GOOD_VOXEL_SIZE = PROXIMITY_RADIUS * 2.0

local function class()
  local c = {}
  c.__index = c
  return c
end

local Vector = class()

function Vector.new()
  local storage = {}
  for i = 1, 8 do storage[i] = false end
  return setmetatable({storage = storage, capacity = 8, last = 0}, Vector)
end

function Vector:append(elem)
  if self.last == self.capacity then
    local grown = {}
    for i = 1, 2 * self.capacity do grown[i] = false end
    local i = 0
    while i < self.last do
      grown[i + 1] = self.storage[i + 1]
      i = i + 1
    end
    self.storage = grown
    self.capacity = 2 * self.capacity
  end
  self.storage[self.last + 1] = elem
  self.last = self.last + 1
end

function Vector:at(index) return self.storage[index + 1] end
function Vector:size() return self.last end

local function compareNumbers(a, b)
  if a == b then return 0 end
  if a < b then return -1 end
  if a > b then return 1 end
  if a == a then return 1 end -- NaN orders below the numbers
  return -1
end

local Vector2D = class()

function Vector2D.new(x, y) return setmetatable({x = x, y = y}, Vector2D) end
function Vector2D:plus(other) return Vector2D.new(self.x + other.x, self.y + other.y) end
function Vector2D:minus(other) return Vector2D.new(self.x - other.x, self.y - other.y) end

function Vector2D:compareTo(other)
  local result = compareNumbers(self.x, other.x)
  if result ~= 0 then return result end
  return compareNumbers(self.y, other.y)
end

local Vector3D = class()

function Vector3D.new(x, y, z) return setmetatable({x = x, y = y, z = z}, Vector3D) end
function Vector3D:plus(other) return Vector3D.new(self.x + other.x, self.y + other.y, self.z + other.z) end
function Vector3D:minus(other) return Vector3D.new(self.x - other.x, self.y - other.y, self.z - other.z) end
function Vector3D:dot(other) return self.x * other.x + self.y * other.y + self.z * other.z end
function Vector3D:squaredMagnitude() return self:dot(self) end
function Vector3D:magnitude() return math.sqrt(self:squaredMagnitude()) end
function Vector3D:times(amount) return Vector3D.new(self.x * amount, self.y * amount, self.z * amount) end

local CallSign = class()

function CallSign.new(value) return setmetatable({value = value}, CallSign) end

function CallSign:compareTo(other)
  if self.value == other.value then return 0 end
  if self.value < other.value then return -1 end
  return 1
end

local function treeMinimum(x)
  local current = x
  while current.left ~= nil do current = current.left end
  return current
end

local Node = class()

function Node.new(key, value)
  return setmetatable({key = key, value = value, left = nil, right = nil, parent = nil, red = true}, Node)
end

function Node:successor()
  local x = self
  if x.right ~= nil then return treeMinimum(x.right) end
  local y = x.parent
  while y ~= nil and x == y.right do
    x = y
    y = y.parent
  end
  return y
end

-- A map of keys with compareTo; put answers the value replaced.
local RedBlackTree = class()

function RedBlackTree.new() return setmetatable({root = nil}, RedBlackTree) end

function RedBlackTree:put(key, value)
  local y = nil
  local x = self.root
  while x ~= nil do
    y = x
    local comparison = key:compareTo(x.key)
    if comparison < 0 then
      x = x.left
    elseif comparison > 0 then
      x = x.right
    else
      local oldValue = x.value
      x.value = value
      return oldValue
    end
  end
  local z = Node.new(key, value)
  z.parent = y
  if y == nil then
    self.root = z
  elseif key:compareTo(y.key) < 0 then
    y.left = z
  else
    y.right = z
  end
  x = z
  while x ~= self.root and x.parent.red do
    if x.parent == x.parent.parent.left then
      y = x.parent.parent.right
      if y ~= nil and y.red then
        x.parent.red = false
        y.red = false
        x.parent.parent.red = true
        x = x.parent.parent
      else
        if x == x.parent.right then
          x = x.parent
          self:leftRotate(x)
        end
        x.parent.red = false
        x.parent.parent.red = true
        self:rightRotate(x.parent.parent)
      end
    else
      y = x.parent.parent.left
      if y ~= nil and y.red then
        x.parent.red = false
        y.red = false
        x.parent.parent.red = true
        x = x.parent.parent
      else
        if x == x.parent.left then
          x = x.parent
          self:rightRotate(x)
        end
        x.parent.red = false
        x.parent.parent.red = true
        self:leftRotate(x.parent.parent)
      end
    end
  end
  self.root.red = false
  return nil
end

function RedBlackTree:get(key)
  local current = self.root
  while current ~= nil do
    local comparison = key:compareTo(current.key)
    if comparison == 0 then return current.value end
    if comparison < 0 then
      current = current.left
    else
      current = current.right
    end
  end
  return nil
end

function RedBlackTree:first()
  if self.root == nil then return nil end
  return treeMinimum(self.root)
end

function RedBlackTree:leftRotate(x)
  local y = x.right
  x.right = y.left
  if y.left ~= nil then y.left.parent = x end
  y.parent = x.parent
  if x.parent == nil then
    self.root = y
  elseif x == x.parent.left then
    x.parent.left = y
  else
    x.parent.right = y
  end
  y.left = x
  x.parent = y
end

function RedBlackTree:rightRotate(y)
  local x = y.left
  y.left = x.right
  if x.right ~= nil then x.right.parent = y end
  x.parent = y.parent
  if y.parent == nil then
    self.root = x
  elseif y == y.parent.left then
    y.parent.left = x
  else
    y.parent.right = x
  end
  x.right = y
  y.parent = x
end

local Aircraft = class()
function Aircraft.new(callsign, position)
  return setmetatable({callsign = callsign, position = position}, Aircraft)
end

local Collision = class()
function Collision.new(aircraftA, aircraftB, position)
  return setmetatable({aircraftA = aircraftA, aircraftB = aircraftB, position = position}, Collision)
end

local Motion = class()

function Motion.new(callsign, posOne, posTwo)
  return setmetatable({callsign = callsign, posOne = posOne, posTwo = posTwo}, Motion)
end

function Motion:delta() return self.posTwo:minus(self.posOne) end

function Motion:findIntersection(other)
  local init1 = self.posOne
  local init2 = other.posOne
  local vec1 = self:delta()
  local vec2 = other:delta()
  local radius = PROXIMITY_RADIUS
  local a = vec2:minus(vec1):squaredMagnitude()
  if a ~= 0.0 then
    local b = 2.0 * (init1.x * vec1.x - init1.x * vec2.x - init2.x * vec1.x + init2.x * vec2.x
                     + init1.y * vec1.y - init1.y * vec2.y - init2.y * vec1.y + init2.y * vec2.y
                     + init1.z * vec1.z - init1.z * vec2.z - init2.z * vec1.z + init2.z * vec2.z)
    local c = -radius * radius + (init2.x - init1.x) * (init2.x - init1.x)
              + (init2.y - init1.y) * (init2.y - init1.y)
              + (init2.z - init1.z) * (init2.z - init1.z)
    local discr = b * b - 4.0 * a * c
    if discr < 0.0 then return nil end
    local v1 = (-b - math.sqrt(discr)) / (2.0 * a)
    local v2 = (-b + math.sqrt(discr)) / (2.0 * a)
    if v1 <= v2 and ((v1 <= 1.0 and 1.0 <= v2) or (v1 <= 0.0 and 0.0 <= v2)
                     or (0.0 <= v1 and v2 <= 1.0)) then
      local v
      if v1 <= 0.0 then v = 0.0 else v = v1 end
      local result1 = init1:plus(vec1:times(v))
      local result2 = init2:plus(vec2:times(v))
      local result = result1:plus(result2):times(0.5)
      if result.x >= MIN_X and result.x <= MAX_X and result.y >= MIN_Y and result.y <= MAX_Y
         and result.z >= MIN_Z and result.z <= MAX_Z then
        return result
      end
    end
    return nil
  end
  local dist = init2:minus(init1):magnitude()
  if dist <= radius then return init1:plus(init2):times(0.5) end
  return nil
end

local HORIZONTAL = Vector2D.new(GOOD_VOXEL_SIZE, 0.0)
local VERTICAL = Vector2D.new(0.0, GOOD_VOXEL_SIZE)

local CollisionDetector = class()

function CollisionDetector.new() return setmetatable({state = RedBlackTree.new()}, CollisionDetector) end

function CollisionDetector:handleNewFrame(frame)
  local motions = Vector.new()
  local seen = RedBlackTree.new()
  local i = 0
  while i < frame:size() do
    local aircraft = frame:at(i)
    local oldPosition = self.state:put(aircraft.callsign, aircraft.position)
    local newPosition = aircraft.position
    seen:put(aircraft.callsign, true)
    if oldPosition == nil then oldPosition = newPosition end
    motions:append(Motion.new(aircraft.callsign, oldPosition, newPosition))
    i = i + 1
  end
  local toRemove = Vector.new()
  local node = self.state:first()
  while node ~= nil do
    if seen:get(node.key) == nil then toRemove:append(node.key) end
    node = node:successor()
  end
  if toRemove:size() > 0 then error("an aircraft left: removal is not written") end
  local allReduced = self:reduceCollisionSet(motions)
  local collisions = Vector.new()
  local k = 0
  while k < allReduced:size() do
    local reduced = allReduced:at(k)
    i = 0
    while i < reduced:size() do
      local motion1 = reduced:at(i)
      local j = i + 1
      while j < reduced:size() do
        local motion2 = reduced:at(j)
        local collision = motion1:findIntersection(motion2)
        if collision ~= nil then
          collisions:append(Collision.new(motion1.callsign, motion2.callsign, collision))
        end
        j = j + 1
      end
      i = i + 1
    end
    k = k + 1
  end
  return collisions
end

-- Whether the motion passes through the voxel; a coordinate that does not
-- change is tested as a point (the bounds' divisions would be by 0).
function CollisionDetector:isInVoxel(voxel, motion)
  if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y then return false end
  local init = motion.posOne
  local fin = motion.posTwo
  local vS = GOOD_VOXEL_SIZE
  local r = PROXIMITY_RADIUS / 2.0
  local vX = voxel.x
  local x0 = init.x
  local xv = fin.x - init.x
  local vY = voxel.y
  local y0 = init.y
  local yv = fin.y - init.y
  if xv == 0.0 then
    if not (vX <= x0 + r and x0 - r <= vX + vS) then return false end
  else
    local lowX = (vX - r - x0) / xv
    local highX = (vX + vS + r - x0) / xv
    if xv < 0.0 then
      local tmp = lowX
      lowX = highX
      highX = tmp
    end
    if not ((lowX <= 1.0 and 1.0 <= highX) or (lowX <= 0.0 and 0.0 <= highX)
            or (0.0 <= lowX and highX <= 1.0)) then
      return false
    end
  end
  if yv == 0.0 then return vY <= y0 + r and y0 - r <= vY + vS end
  local lowY = (vY - r - y0) / yv
  local highY = (vY + vS + r - y0) / yv
  if yv < 0.0 then
    local tmp = lowY
    lowY = highY
    highY = tmp
  end
  return (lowY <= 1.0 and 1.0 <= highY) or (lowY <= 0.0 and 0.0 <= highY)
         or (0.0 <= lowY and highY <= 1.0)
end

function CollisionDetector:putIntoMap(voxelMap, voxel, motion)
  local array = voxelMap:get(voxel)
  if array == nil then
    array = Vector.new()
    voxelMap:put(voxel, array)
  end
  array:append(motion)
end

function CollisionDetector:recurse(voxelMap, seen, nextVoxel, motion)
  if not self:isInVoxel(nextVoxel, motion) then return end
  if seen:put(nextVoxel, true) ~= nil then return end
  self:putIntoMap(voxelMap, nextVoxel, motion)
  self:recurse(voxelMap, seen, nextVoxel:minus(HORIZONTAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:plus(HORIZONTAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:minus(VERTICAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:plus(VERTICAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:minus(HORIZONTAL):minus(VERTICAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:minus(HORIZONTAL):plus(VERTICAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:plus(HORIZONTAL):minus(VERTICAL), motion)
  self:recurse(voxelMap, seen, nextVoxel:plus(HORIZONTAL):plus(VERTICAL), motion)
end

function CollisionDetector:reduceCollisionSet(motions)
  local voxelMap = RedBlackTree.new()
  local i = 0
  while i < motions:size() do
    self:drawMotionOnVoxelMap(voxelMap, motions:at(i))
    i = i + 1
  end
  local result = Vector.new()
  local node = voxelMap:first()
  while node ~= nil do
    if node.value:size() > 1 then result:append(node.value) end
    node = node:successor()
  end
  return result
end

function CollisionDetector:voxelHash(position)
  local xDiv = math.modf(position.x / GOOD_VOXEL_SIZE)
  local yDiv = math.modf(position.y / GOOD_VOXEL_SIZE)
  local x = GOOD_VOXEL_SIZE * xDiv
  local y = GOOD_VOXEL_SIZE * yDiv
  if position.x < 0 then x = x - GOOD_VOXEL_SIZE end
  if position.y < 0 then y = y - GOOD_VOXEL_SIZE end
  return Vector2D.new(x, y)
end

function CollisionDetector:drawMotionOnVoxelMap(voxelMap, motion)
  local seen = RedBlackTree.new()
  self:recurse(voxelMap, seen, self:voxelHash(motion.posOne), motion)
end

local Simulator = class()

function Simulator.new(numAircraft)
  local aircraft = Vector.new()
  local i = 0
  while i < numAircraft do
    aircraft:append(CallSign.new(i))
    i = i + 1
  end
  return setmetatable({aircraft = aircraft}, Simulator)
end

function Simulator:simulate(time)
  local frame = Vector.new()
  local i = 0
  while i < self.aircraft:size() do
    frame:append(Aircraft.new(self.aircraft:at(i), Vector3D.new(time, math.cos(time) * 2.0 + i * 3.0, 10.0)))
    frame:append(Aircraft.new(self.aircraft:at(i + 1), Vector3D.new(time, math.sin(time) * 2.0 + i * 3.0, 10.0)))
    i = i + 2
  end
  return frame
end

local function benchmark(numAircraft)
  local numFrames = 200
  local simulator = Simulator.new(numAircraft)
  local detector = CollisionDetector.new()
  local actualCollisions = 0
  local i = 0
  while i < numFrames do
    local time = i / 10.0
    local collisions = detector:handleNewFrame(simulator:simulate(time))
    actualCollisions = actualCollisions + collisions:size()
    i = i + 1
  end
  return actualCollisions
end

local total = 0
for _ = 1, 1 do total = total + benchmark(50) end
print(total)
