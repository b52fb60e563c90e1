-- Binary trees of depth 4 to 12 (a stretch tree of 13, a long-lived one of 12): prints the sum of every check.
local TreeNode = {}
TreeNode.__index = TreeNode

function TreeNode.new(left, right)
  return setmetatable({left = left, right = right}, TreeNode)
end

function TreeNode:check()
  if self.left == nil then return 1 end
  return 1 + self.left:check() + self.right:check()
end

local function bottomUpTree(depth)
  if depth > 0 then
    return TreeNode.new(bottomUpTree(depth - 1), bottomUpTree(depth - 1))
  end
  return TreeNode.new(nil, nil)
end

local function run(maxDepth)
  local minDepth = 4
  local total = bottomUpTree(maxDepth + 1):check()
  local longLived = bottomUpTree(maxDepth)
  local depth = minDepth
  while depth <= maxDepth do
    local iterations = 1 << (maxDepth - depth + minDepth)
    local check = 0
    for _ = 1, iterations do
      check = check + bottomUpTree(depth):check()
    end
    total = total + check
    depth = depth + 2
  end
  return total + longLived:check()
end

print(run(12))
