-- DeltaBlue: an incremental one-way constraint solver, a chain of 100
-- variables tied by equality constraints and a projection of 100 variables
-- through scale constraints, edited and re-planned, 50 times: prints the sum
-- of the values the tests check.
local function class(base)
  local c = {}
  c.__index = c
  if base then setmetatable(c, {__index = base}) end
  return c
end

local Vector = class()

function Vector.new()
  local storage = {}
  for i = 1, 8 do storage[i] = false end
  return setmetatable({storage = storage, capacity = 8, first = 0, last = 0}, Vector)
end

function Vector:add(elem)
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

function Vector:at(index)
  return self.storage[self.first + index + 1]
end

function Vector:size()
  return self.last - self.first
end

function Vector:removeFirst()
  local elem = self.storage[self.first + 1]
  self.storage[self.first + 1] = false
  self.first = self.first + 1
  return elem
end

function Vector:remove(elem)
  local kept = self.first
  local i = self.first
  while i < self.last do
    local value = self.storage[i + 1]
    if value ~= elem then
      self.storage[kept + 1] = value
      kept = kept + 1
    end
    i = i + 1
  end
  i = kept
  while i < self.last do
    self.storage[i + 1] = false
    i = i + 1
  end
  self.last = kept
end

local Strength = class()
local STRENGTHS = {}

function Strength.new(value)
  return setmetatable({value = value}, Strength)
end

function Strength:stronger(other) return self.value < other.value end
function Strength:weaker(other) return self.value > other.value end

function Strength:weakestOf(other)
  if self:weaker(other) then return self end
  return other
end

function Strength:nextWeaker()
  return STRENGTHS[self.value + 2]
end

for i = 0, 6 do STRENGTHS[i + 1] = Strength.new(i) end
local REQUIRED, PREFERRED, STRONG_DEFAULT, NORMAL, WEAKEST =
  STRENGTHS[1], STRENGTHS[3], STRENGTHS[4], STRENGTHS[5], STRENGTHS[7]

local NONE, FORWARD, BACKWARD = 0, 1, 2

local Constraint = class()

function Constraint:addConstraint(planner)
  self:addToGraph()
  planner:incrementalAdd(self)
end

function Constraint:satisfy(mark, planner)
  self:chooseMethod(mark)
  if not self:isSatisfied() then
    if self.strength == REQUIRED then error("could not satisfy a required constraint") end
    return nil
  end
  self:markInputs(mark)
  local out = self:output()
  local overridden = out.determinedBy
  if overridden ~= nil then overridden:markUnsatisfied() end
  out.determinedBy = self
  if not planner:addPropagate(self, mark) then error("cycle encountered") end
  out.mark = mark
  return overridden
end

function Constraint:destroyConstraint(planner)
  if self:isSatisfied() then
    planner:incrementalRemove(self)
  else
    self:removeFromGraph()
  end
end

function Constraint:isInput() return false end

local UnaryConstraint = class(Constraint)

function UnaryConstraint.init(self, v, strength, planner)
  self.strength = strength
  self.myOutput = v
  self.satisfied = false
  self:addConstraint(planner)
  return self
end

function UnaryConstraint:addToGraph()
  self.myOutput:addConstraint(self)
  self.satisfied = false
end

function UnaryConstraint:chooseMethod(mark)
  self.satisfied = self.myOutput.mark ~= mark and self.strength:stronger(self.myOutput.walkStrength)
end

function UnaryConstraint:isSatisfied() return self.satisfied end
function UnaryConstraint:markInputs(mark) end
function UnaryConstraint:output() return self.myOutput end

function UnaryConstraint:recalculate()
  self.myOutput.walkStrength = self.strength
  self.myOutput.stay = not self:isInput()
  if self.myOutput.stay then self:execute() end
end

function UnaryConstraint:markUnsatisfied() self.satisfied = false end
function UnaryConstraint:inputsKnown(mark) return true end

function UnaryConstraint:removeFromGraph()
  if self.myOutput ~= nil then self.myOutput:removeConstraint(self) end
  self.satisfied = false
end

local StayConstraint = class(UnaryConstraint)

function StayConstraint.new(v, strength, planner)
  return UnaryConstraint.init(setmetatable({}, StayConstraint), v, strength, planner)
end

function StayConstraint:execute() end

local EditConstraint = class(UnaryConstraint)

function EditConstraint.new(v, strength, planner)
  return UnaryConstraint.init(setmetatable({}, EditConstraint), v, strength, planner)
end

function EditConstraint:isInput() return true end
function EditConstraint:execute() end

local BinaryConstraint = class(Constraint)

function BinaryConstraint.init(self, var1, var2, strength)
  self.strength = strength
  self.v1 = var1
  self.v2 = var2
  self.direction = NONE
  return self
end

function BinaryConstraint:chooseMethod(mark)
  if self.v1.mark == mark then
    if self.v2.mark ~= mark and self.strength:stronger(self.v2.walkStrength) then
      self.direction = FORWARD
    else
      self.direction = NONE
    end
  end
  if self.v2.mark == mark then
    if self.v1.mark ~= mark and self.strength:stronger(self.v1.walkStrength) then
      self.direction = BACKWARD
    else
      self.direction = NONE
    end
  end
  if self.v1.walkStrength:weaker(self.v2.walkStrength) then
    if self.strength:stronger(self.v1.walkStrength) then
      self.direction = BACKWARD
    else
      self.direction = NONE
    end
  else
    if self.strength:stronger(self.v2.walkStrength) then
      self.direction = FORWARD
    else
      self.direction = BACKWARD
    end
  end
end

function BinaryConstraint:addToGraph()
  self.v1:addConstraint(self)
  self.v2:addConstraint(self)
  self.direction = NONE
end

function BinaryConstraint:isSatisfied() return self.direction ~= NONE end
function BinaryConstraint:markInputs(mark) self:input().mark = mark end

function BinaryConstraint:input()
  if self.direction == FORWARD then return self.v1 end
  return self.v2
end

function BinaryConstraint:output()
  if self.direction == FORWARD then return self.v2 end
  return self.v1
end

function BinaryConstraint:recalculate()
  local ihn = self:input()
  local out = self:output()
  out.walkStrength = self.strength:weakestOf(ihn.walkStrength)
  out.stay = ihn.stay
  if out.stay then self:execute() end
end

function BinaryConstraint:markUnsatisfied() self.direction = NONE end

function BinaryConstraint:inputsKnown(mark)
  local i = self:input()
  return i.mark == mark or i.stay or i.determinedBy == nil
end

function BinaryConstraint:removeFromGraph()
  if self.v1 ~= nil then self.v1:removeConstraint(self) end
  if self.v2 ~= nil then self.v2:removeConstraint(self) end
  self.direction = NONE
end

local EqualityConstraint = class(BinaryConstraint)

function EqualityConstraint.new(var1, var2, strength, planner)
  local self = BinaryConstraint.init(setmetatable({}, EqualityConstraint), var1, var2, strength)
  self:addConstraint(planner)
  return self
end

function EqualityConstraint:execute()
  self:output().value = self:input().value
end

local ScaleConstraint = class(BinaryConstraint)

function ScaleConstraint.new(src, scale, offset, dest, strength, planner)
  local self = BinaryConstraint.init(setmetatable({}, ScaleConstraint), src, dest, strength)
  self.scale = scale
  self.offset = offset
  self:addConstraint(planner)
  return self
end

function ScaleConstraint:addToGraph()
  BinaryConstraint.addToGraph(self)
  self.scale:addConstraint(self)
  self.offset:addConstraint(self)
end

function ScaleConstraint:removeFromGraph()
  BinaryConstraint.removeFromGraph(self)
  if self.scale ~= nil then self.scale:removeConstraint(self) end
  if self.offset ~= nil then self.offset:removeConstraint(self) end
end

function ScaleConstraint:markInputs(mark)
  BinaryConstraint.markInputs(self, mark)
  self.scale.mark = mark
  self.offset.mark = mark
end

function ScaleConstraint:execute()
  if self.direction == FORWARD then
    self.v2.value = self.v1.value * self.scale.value + self.offset.value
  else
    self.v1.value = (self.v2.value - self.offset.value) // self.scale.value
  end
end

function ScaleConstraint:recalculate()
  local ihn = self:input()
  local out = self:output()
  out.walkStrength = self.strength:weakestOf(ihn.walkStrength)
  out.stay = ihn.stay and self.scale.stay and self.offset.stay
  if out.stay then self:execute() end
end

local Variable = class()

function Variable.new(value)
  return setmetatable({value = value, constraints = Vector.new(), determinedBy = nil,
                       mark = 0, walkStrength = WEAKEST, stay = true}, Variable)
end

function Variable:addConstraint(c) self.constraints:add(c) end

function Variable:removeConstraint(c)
  self.constraints:remove(c)
  if self.determinedBy == c then self.determinedBy = nil end
end

local Plan = class()

function Plan.new() return setmetatable({v = Vector.new()}, Plan) end
function Plan:addConstraint(c) self.v:add(c) end

function Plan:execute()
  local i = 0
  while i < self.v:size() do
    self.v:at(i):execute()
    i = i + 1
  end
end

local Planner = class()

function Planner.new() return setmetatable({currentMark = 0}, Planner) end

function Planner:incrementalAdd(c)
  local mark = self:newMark()
  local overridden = c:satisfy(mark, self)
  while overridden ~= nil do
    overridden = overridden:satisfy(mark, self)
  end
end

function Planner:incrementalRemove(c)
  local out = c:output()
  c:markUnsatisfied()
  c:removeFromGraph()
  local unsatisfied = self:removePropagateFrom(out)
  local strength = REQUIRED
  repeat
    local i = 0
    while i < unsatisfied:size() do
      local u = unsatisfied:at(i)
      if u.strength == strength then self:incrementalAdd(u) end
      i = i + 1
    end
    strength = strength:nextWeaker()
  until strength == WEAKEST
end

function Planner:newMark()
  self.currentMark = self.currentMark + 1
  return self.currentMark
end

function Planner:makePlan(sources)
  local mark = self:newMark()
  local plan = Plan.new()
  local todo = sources
  while todo:size() > 0 do
    local c = todo:removeFirst()
    if c:output().mark ~= mark and c:inputsKnown(mark) then
      plan:addConstraint(c)
      c:output().mark = mark
      self:addConstraintsConsumingTo(c:output(), todo)
    end
  end
  return plan
end

function Planner:extractPlanFromConstraints(constraints)
  local sources = Vector.new()
  local i = 0
  while i < constraints:size() do
    local c = constraints:at(i)
    if c:isInput() and c:isSatisfied() then sources:add(c) end
    i = i + 1
  end
  return self:makePlan(sources)
end

function Planner:addPropagate(c, mark)
  local todo = Vector.new()
  todo:add(c)
  while todo:size() > 0 do
    local d = todo:removeFirst()
    if d:output().mark == mark then
      self:incrementalRemove(c)
      return false
    end
    d:recalculate()
    self:addConstraintsConsumingTo(d:output(), todo)
  end
  return true
end

function Planner:removePropagateFrom(out)
  out.determinedBy = nil
  out.walkStrength = WEAKEST
  out.stay = true
  local unsatisfied = Vector.new()
  local todo = Vector.new()
  todo:add(out)
  while todo:size() > 0 do
    local v = todo:removeFirst()
    local i = 0
    while i < v.constraints:size() do
      local c = v.constraints:at(i)
      if not c:isSatisfied() then unsatisfied:add(c) end
      i = i + 1
    end
    local determining = v.determinedBy
    i = 0
    while i < v.constraints:size() do
      local nextC = v.constraints:at(i)
      if nextC ~= determining and nextC:isSatisfied() then
        nextC:recalculate()
        todo:add(nextC:output())
      end
      i = i + 1
    end
  end
  return unsatisfied
end

function Planner:addConstraintsConsumingTo(v, coll)
  local determining = v.determinedBy
  local cc = v.constraints
  local i = 0
  while i < cc:size() do
    local c = cc:at(i)
    if c ~= determining and c:isSatisfied() then coll:add(c) end
    i = i + 1
  end
end

function Planner:change(v, newValue)
  local edit = EditConstraint.new(v, PREFERRED, self)
  local edits = Vector.new()
  edits:add(edit)
  local plan = self:extractPlanFromConstraints(edits)
  local i = 0
  while i < 10 do
    v.value = newValue
    plan:execute()
    i = i + 1
  end
  edit:destroyConstraint(self)
end

-- The sum of the last variable's values as the first is edited 0 .. 99.
local function chainTest(n)
  local planner = Planner.new()
  local prev, first, last = nil, nil, nil
  local i = 0
  while i <= n do
    local v = Variable.new(0)
    if prev ~= nil then EqualityConstraint.new(prev, v, REQUIRED, planner) end
    if i == 0 then first = v end
    if i == n then last = v end
    prev = v
    i = i + 1
  end
  StayConstraint.new(last, STRONG_DEFAULT, planner)
  local edit = EditConstraint.new(first, PREFERRED, planner)
  local edits = Vector.new()
  edits:add(edit)
  local plan = planner:extractPlanFromConstraints(edits)
  local total = 0
  i = 0
  while i < 100 do
    first.value = i
    plan:execute()
    total = total + last.value
    i = i + 1
  end
  return total
end

-- The sum of the values checked after four changes.
local function projectionTest(n)
  local planner = Planner.new()
  local scale = Variable.new(10)
  local offset = Variable.new(1000)
  local src, dst = nil, nil
  local dests = Vector.new()
  local i = 0
  while i < n do
    src = Variable.new(i)
    dst = Variable.new(i)
    dests:add(dst)
    StayConstraint.new(src, NORMAL, planner)
    ScaleConstraint.new(src, scale, offset, dst, REQUIRED, planner)
    i = i + 1
  end
  planner:change(src, 17)
  local total = dst.value
  planner:change(dst, 1050)
  total = total + src.value
  planner:change(scale, 5)
  i = 0
  while i < n - 1 do
    total = total + dests:at(i).value
    i = i + 1
  end
  planner:change(offset, 2000)
  i = 0
  while i < n - 1 do
    total = total + dests:at(i).value
    i = i + 1
  end
  return total
end

local total = 0
for _ = 1, 50 do
  total = total + chainTest(100)
  total = total + projectionTest(100)
end
print(total)
