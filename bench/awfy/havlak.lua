-- Havlak: loop recognition in a control flow graph of 5213 basic blocks
-- (union-find, depth-first numbering, blocks numbered through a hash
-- dictionary, sets as vectors), the loops found 2 + 3 times: prints the
-- loops and the blocks.
local UNVISITED = 2147483647
local MAX_NON_BACK_PREDS = 32 * 1024
local BB_NONHEADER, BB_REDUCIBLE, BB_SELF, BB_IRREDUCIBLE, BB_DEAD = 1, 2, 3, 4, 5

local function class()
  local c = {}
  c.__index = c
  return c
end

local function newArray(n, value)
  local a = {}
  for i = 1, n do a[i] = value end
  return a
end

local Vector = class()

function Vector.new()
  return setmetatable({storage = newArray(8, false), capacity = 8, first = 0, last = 0}, Vector)
end

function Vector:at(index)
  if index >= self.capacity then return nil end
  local v = self.storage[index + 1]
  if v == false then return nil end
  return v
end

function Vector:atPut(index, value)
  if index >= self.capacity then
    local newLength = self.capacity
    while newLength <= index do newLength = newLength * 2 end
    self:grow(newLength)
  end
  self.storage[index + 1] = value
  if self.last < index + 1 then self.last = index + 1 end
end

function Vector:grow(newLength)
  local grown = newArray(newLength, false)
  local i = 0
  while i < self.capacity do
    grown[i + 1] = self.storage[i + 1]
    i = i + 1
  end
  self.storage = grown
  self.capacity = newLength
end

function Vector:append(elem)
  if self.last >= self.capacity then self:grow(2 * self.capacity) end
  self.storage[self.last + 1] = elem
  self.last = self.last + 1
end

function Vector:isEmpty() return self.last == self.first end
function Vector:size() return self.last - self.first end

function Vector:removeFirst()
  if self:isEmpty() then return nil end
  self.first = self.first + 1
  return self.storage[self.first]
end

function Vector:removeAll()
  self.first = 0
  self.last = 0
  self.storage = newArray(self.capacity, false)
end

function Vector:contains(elem)
  local i = self.first
  while i < self.last do
    if self.storage[i + 1] == elem then return true end
    i = i + 1
  end
  return false
end

-- A set of ints kept in a vector.
local Set = class()
function Set.new() return setmetatable({items = Vector.new()}, Set) end
function Set:add(elem)
  if not self.items:contains(elem) then self.items:append(elem) end
end
function Set:size() return self.items:size() end

local Entry = class()
function Entry.new(hash, key, value, nextEntry)
  return setmetatable({hash = hash, key = key, value = value, next = nextEntry}, Entry)
end

-- A hash map of basic blocks, chained buckets, doubled when fuller than its buckets.
local IdentityDictionary = class()

function IdentityDictionary.new()
  return setmetatable({buckets = newArray(16, false), capacity = 16, size = 0}, IdentityDictionary)
end

function IdentityDictionary:at(key)
  local h = key:customHashcode()
  local e = self.buckets[(h & (self.capacity - 1)) + 1]
  while e do
    if e.hash == h and e.key == key then return e.value end
    e = e.next
  end
  return nil
end

function IdentityDictionary:atPut(key, value)
  local h = key:customHashcode()
  local i = (h & (self.capacity - 1)) + 1
  local e = self.buckets[i]
  while e do
    if e.hash == h and e.key == key then
      e.value = value
      return
    end
    e = e.next
  end
  self.buckets[i] = Entry.new(h, key, value, self.buckets[i])
  self.size = self.size + 1
  if self.size > self.capacity then self:resize() end
end

function IdentityDictionary:resize()
  local old = self.buckets
  local oldCapacity = self.capacity
  self.capacity = 2 * oldCapacity
  self.buckets = newArray(self.capacity, false)
  local i = 0
  while i < oldCapacity do
    local e = old[i + 1]
    while e do
      local following = e.next
      local j = (e.hash & (self.capacity - 1)) + 1
      e.next = self.buckets[j]
      self.buckets[j] = e
      e = following
    end
    i = i + 1
  end
end

function IdentityDictionary:removeAll()
  self.buckets = newArray(self.capacity, false)
  self.size = 0
end

local BasicBlock = class()
function BasicBlock.new(name)
  return setmetatable({name = name, inEdges = Vector.new(), outEdges = Vector.new()}, BasicBlock)
end
function BasicBlock:numPred() return self.inEdges:size() end
function BasicBlock:addOutEdge(to) self.outEdges:append(to) end
function BasicBlock:addInEdge(from) self.inEdges:append(from) end
function BasicBlock:customHashcode() return self.name end

local BasicBlockEdge = class()
function BasicBlockEdge.new(from, to) return setmetatable({from = from, to = to}, BasicBlockEdge) end

local ControlFlowGraph = class()

function ControlFlowGraph.new()
  return setmetatable({basicBlockMap = Vector.new(), startNode = nil, edgeList = Vector.new()}, ControlFlowGraph)
end

function ControlFlowGraph:createNode(name)
  local node = self.basicBlockMap:at(name)
  if node == nil then
    node = BasicBlock.new(name)
    self.basicBlockMap:atPut(name, node)
  end
  if self:numNodes() == 1 then self.startNode = node end
  return node
end

function ControlFlowGraph:addEdge(fromName, toName)
  local from = self:createNode(fromName)
  local to = self:createNode(toName)
  from:addOutEdge(to)
  to:addInEdge(from)
  self.edgeList:append(BasicBlockEdge.new(from, to))
end

function ControlFlowGraph:numNodes() return self.basicBlockMap:size() end

local SimpleLoop = class()

function SimpleLoop.new(bb, isReducible)
  local self = setmetatable({counter = 0, depthLevel = 0, parent = nil, isRoot = false, nestingLevel = 0,
                             header = bb, isReducible = isReducible, basicBlocks = Vector.new(),
                             children = Vector.new()}, SimpleLoop)
  if bb ~= nil then self.basicBlocks:append(bb) end
  return self
end

function SimpleLoop:addNode(bb)
  if not self.basicBlocks:contains(bb) then self.basicBlocks:append(bb) end
end

function SimpleLoop:addChildLoop(loop)
  if not self.children:contains(loop) then self.children:append(loop) end
end

function SimpleLoop:setParent(parent)
  self.parent = parent
  parent:addChildLoop(self)
end

function SimpleLoop:setNestingLevel(level)
  self.nestingLevel = level
  if level == 0 then self.isRoot = true end
end

local LoopStructureGraph = class()

function LoopStructureGraph.new()
  local self = setmetatable({loopCounter = 0, loops = Vector.new(), root = SimpleLoop.new(nil, true)},
                            LoopStructureGraph)
  self.root:setNestingLevel(0)
  self.root.counter = self.loopCounter
  self.loopCounter = self.loopCounter + 1
  self.loops:append(self.root)
  return self
end

function LoopStructureGraph:createNewLoop(bb, isReducible)
  local loop = SimpleLoop.new(bb, isReducible)
  loop.counter = self.loopCounter
  self.loopCounter = self.loopCounter + 1
  self.loops:append(loop)
  return loop
end

function LoopStructureGraph:calculateNestingLevel()
  local i = 0
  while i < self.loops:size() do
    local loop = self.loops:at(i)
    if not loop.isRoot and loop.parent == nil then loop:setParent(self.root) end
    i = i + 1
  end
  self:calculateNestingLevelRec(self.root, 0)
end

function LoopStructureGraph:calculateNestingLevelRec(loop, depth)
  loop.depthLevel = depth
  local i = 0
  while i < loop.children:size() do
    local child = loop.children:at(i)
    self:calculateNestingLevelRec(child, depth + 1)
    if 1 + child.nestingLevel > loop.nestingLevel then loop:setNestingLevel(1 + child.nestingLevel) end
    i = i + 1
  end
end

function LoopStructureGraph:numLoops() return self.loops:size() end

local UnionFindNode = class()

function UnionFindNode.new()
  return setmetatable({parent = nil, bb = nil, loop = nil, dfsNumber = 0}, UnionFindNode)
end

function UnionFindNode:initNode(bb, dfsNumber)
  self.parent = self
  self.bb = bb
  self.dfsNumber = dfsNumber
  self.loop = nil
end

function UnionFindNode:findSet()
  local nodeList = Vector.new()
  local node = self
  while node ~= node.parent do
    if node.parent ~= node.parent.parent then nodeList:append(node) end
    node = node.parent
  end
  local i = 0
  while i < nodeList:size() do
    nodeList:at(i):union(self.parent)
    i = i + 1
  end
  return node
end

function UnionFindNode:union(basicBlock) self.parent = basicBlock end

local HavlakLoopFinder = class()

function HavlakLoopFinder.new(cfg, lsg)
  return setmetatable({cfg = cfg, lsg = lsg, nonBackPreds = Vector.new(), backPreds = Vector.new(),
                       number = IdentityDictionary.new(), maxSize = 0, header = nil, type = nil,
                       last = nil, nodes = nil}, HavlakLoopFinder)
end

function HavlakLoopFinder:isAncestor(w, v)
  return w <= v and v <= self.last[w + 1]
end

function HavlakLoopFinder:doDFS(currentNode, current)
  self.nodes[current + 1]:initNode(currentNode, current)
  self.number:atPut(currentNode, current)
  local lastId = current
  local outerBlocks = currentNode.outEdges
  local i = 0
  while i < outerBlocks:size() do
    local target = outerBlocks:at(i)
    if self.number:at(target) == UNVISITED then lastId = self:doDFS(target, lastId + 1) end
    i = i + 1
  end
  self.last[current + 1] = lastId
  return lastId
end

function HavlakLoopFinder:initAllNodes()
  local blocks = self.cfg.basicBlockMap
  local i = 0
  while i < blocks:size() do
    self.number:atPut(blocks:at(i), UNVISITED)
    i = i + 1
  end
  self:doDFS(self.cfg.startNode, 0)
end

function HavlakLoopFinder:identifyEdges(size)
  local w = 0
  while w < size do
    self.header[w + 1] = 0
    self.type[w + 1] = BB_NONHEADER
    local nodeW = self.nodes[w + 1].bb
    if nodeW == nil then
      self.type[w + 1] = BB_DEAD
    else
      self:processEdges(nodeW, w)
    end
    w = w + 1
  end
end

function HavlakLoopFinder:processEdges(nodeW, w)
  if nodeW:numPred() > 0 then
    local i = 0
    while i < nodeW.inEdges:size() do
      local nodeV = nodeW.inEdges:at(i)
      local v = self.number:at(nodeV)
      if v ~= UNVISITED then
        if self:isAncestor(w, v) then
          self.backPreds:at(w):append(v)
        else
          self.nonBackPreds:at(w):add(v)
        end
      end
      i = i + 1
    end
  end
end

function HavlakLoopFinder:findLoops()
  if self.cfg.startNode == nil then return end
  local size = self.cfg:numNodes()
  self.nonBackPreds:removeAll()
  self.backPreds:removeAll()
  self.number:removeAll()
  if size > self.maxSize then
    self.header = newArray(size, 0)
    self.type = newArray(size, 0)
    self.last = newArray(size, 0)
    self.nodes = newArray(size, false)
    self.maxSize = size
  end
  local i = 0
  while i < size do
    self.nonBackPreds:append(Set.new())
    self.backPreds:append(Vector.new())
    self.nodes[i + 1] = UnionFindNode.new()
    i = i + 1
  end
  self:initAllNodes()
  self:identifyEdges(size)
  self.header[1] = 0
  local w = size - 1
  while w >= 0 do
    local nodePool = Vector.new()
    local nodeW = self.nodes[w + 1].bb
    if nodeW ~= nil then
      self:stepD(w, nodePool)
      local workList = Vector.new()
      i = 0
      while i < nodePool:size() do
        workList:append(nodePool:at(i))
        i = i + 1
      end
      if nodePool:size() ~= 0 then self.type[w + 1] = BB_REDUCIBLE end
      while not workList:isEmpty() do
        local x = workList:removeFirst()
        local nonBackSize = self.nonBackPreds:at(x.dfsNumber):size()
        if nonBackSize > MAX_NON_BACK_PREDS then return end
        self:stepEProcessNonBackPreds(w, nodePool, workList, x)
      end
      if nodePool:size() > 0 or self.type[w + 1] == BB_SELF then
        local loop = self.lsg:createNewLoop(nodeW, self.type[w + 1] ~= BB_IRREDUCIBLE)
        self:setLoopAttributes(w, nodePool, loop)
      end
    end
    w = w - 1
  end
end

function HavlakLoopFinder:stepEProcessNonBackPreds(w, nodePool, workList, x)
  local preds = self.nonBackPreds:at(x.dfsNumber).items
  local i = 0
  while i < preds:size() do
    local y = self.nodes[preds:at(i) + 1]
    local ydash = y:findSet()
    if not self:isAncestor(w, ydash.dfsNumber) then
      self.type[w + 1] = BB_IRREDUCIBLE
      self.nonBackPreds:at(w):add(ydash.dfsNumber)
    elseif ydash.dfsNumber ~= w then
      if not nodePool:contains(ydash) then
        workList:append(ydash)
        nodePool:append(ydash)
      end
    end
    i = i + 1
  end
end

function HavlakLoopFinder:setLoopAttributes(w, nodePool, loop)
  self.nodes[w + 1].loop = loop
  local i = 0
  while i < nodePool:size() do
    local node = nodePool:at(i)
    self.header[node.dfsNumber + 1] = w
    node:union(self.nodes[w + 1])
    if node.loop ~= nil then
      node.loop:setParent(loop)
    else
      loop:addNode(node.bb)
    end
    i = i + 1
  end
end

function HavlakLoopFinder:stepD(w, nodePool)
  local preds = self.backPreds:at(w)
  local i = 0
  while i < preds:size() do
    local v = preds:at(i)
    if v ~= w then
      nodePool:append(self.nodes[v + 1]:findSet())
    else
      self.type[w + 1] = BB_SELF
    end
    i = i + 1
  end
end

local LoopTesterApp = class()

function LoopTesterApp.new()
  local self = setmetatable({cfg = ControlFlowGraph.new(), lsg = LoopStructureGraph.new()}, LoopTesterApp)
  self.cfg:createNode(0)
  return self
end

function LoopTesterApp:buildDiamond(start)
  local bb0 = start
  self.cfg:addEdge(bb0, bb0 + 1)
  self.cfg:addEdge(bb0, bb0 + 2)
  self.cfg:addEdge(bb0 + 1, bb0 + 3)
  self.cfg:addEdge(bb0 + 2, bb0 + 3)
  return bb0 + 3
end

function LoopTesterApp:buildConnect(start, finish) self.cfg:addEdge(start, finish) end

function LoopTesterApp:buildStraight(start, n)
  local i = 0
  while i < n do
    self:buildConnect(start + i, start + i + 1)
    i = i + 1
  end
  return start + n
end

function LoopTesterApp:buildBaseLoop(from)
  local header = self:buildStraight(from, 1)
  local diamond1 = self:buildDiamond(header)
  local d11 = self:buildStraight(diamond1, 1)
  local diamond2 = self:buildDiamond(d11)
  local footer = self:buildStraight(diamond2, 1)
  self:buildConnect(diamond2, d11)
  self:buildConnect(diamond1, header)
  self:buildConnect(footer, from)
  footer = self:buildStraight(footer, 1)
  return footer
end

function LoopTesterApp:main(numDummyLoops, findLoopIterations, parLoops, pparLoops, ppparLoops)
  self:constructSimpleCFG()
  self:addDummyLoops(numDummyLoops)
  self:constructCFG(parLoops, pparLoops, ppparLoops)
  self:findLoops(self.lsg)
  local i = 0
  while i < findLoopIterations do
    self:findLoops(LoopStructureGraph.new())
    i = i + 1
  end
  self.lsg:calculateNestingLevel()
  return self.lsg:numLoops()
end

function LoopTesterApp:constructCFG(parLoops, pparLoops, ppparLoops)
  local n = 2
  local parlooptrees = 0
  while parlooptrees < parLoops do
    self.cfg:createNode(n + 1)
    self:buildConnect(2, n + 1)
    n = n + 1
    local i = 0
    while i < pparLoops do
      local top = n
      n = self:buildStraight(n, 1)
      local j = 0
      while j < ppparLoops do
        n = self:buildBaseLoop(n)
        j = j + 1
      end
      local bottom = self:buildStraight(n, 1)
      self:buildConnect(n, top)
      n = bottom
      i = i + 1
    end
    self:buildConnect(n, 1)
    parlooptrees = parlooptrees + 1
  end
end

function LoopTesterApp:addDummyLoops(numDummyLoops)
  local i = 0
  while i < numDummyLoops do
    self:findLoops(self.lsg)
    i = i + 1
  end
end

function LoopTesterApp:findLoops(loopStructure)
  local finder = HavlakLoopFinder.new(self.cfg, loopStructure)
  finder:findLoops()
end

function LoopTesterApp:constructSimpleCFG()
  self.cfg:createNode(0)
  self:buildBaseLoop(0)
  self.cfg:createNode(1)
  self:buildConnect(0, 2)
end

local app = LoopTesterApp.new()
local loops = app:main(1, 3, 10, 10, 5)
print(loops .. " " .. app.cfg:numNodes())
