# Binary trees of depth 4 to 12 (a stretch tree of 13, a long-lived one of 12): prints the sum of every check.
class TreeNode:
    def __init__(self, left, right):
        self.left = left
        self.right = right

    def check(self):
        if self.left is None:
            return 1
        return 1 + self.left.check() + self.right.check()


def bottom_up_tree(depth):
    if depth > 0:
        return TreeNode(bottom_up_tree(depth - 1), bottom_up_tree(depth - 1))
    return TreeNode(None, None)


def run(max_depth):
    min_depth = 4
    total = bottom_up_tree(max_depth + 1).check()
    long_lived = bottom_up_tree(max_depth)
    depth = min_depth
    while depth <= max_depth:
        iterations = 1 << (max_depth - depth + min_depth)
        check = 0
        for _ in range(iterations):
            check += bottom_up_tree(depth).check()
        total += check
        depth += 2
    return total + long_lived.check()


print(run(12))
